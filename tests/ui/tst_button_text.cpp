// Buttons of fixed width show their whole text in every theme: the application style sheet's
// padding and bold font leave enough room inside the width each button is given.
#include "ui/api/api_tester.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/theme_manager.h"
#include "ui/ui_fixture.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The part of the button its text is drawn in, as the style computes it.
QRect text_room(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

} // namespace

class TstButtonText : public QObject
{
    Q_OBJECT

private slots:
    void text_fits_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("button");
        for (const char *theme : {"Dark Slate", "Midnight Zinc", "Light Slate"})
            for (const char *button : {"Copy Body", "Send", "..."})
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(theme, button)))
                    << QString::fromLatin1(theme) << QString::fromLatin1(button);
    }

    void text_fits()
    {
        QFETCH(QString, theme);
        QFETCH(QString, button);
        AppFixture fx;
        get_theme_manager().set_theme(theme);

        ApiTesterWidget api;
        SSHTerminalWidget ssh;
        QPushButton *target = nullptr;
        for (QWidget *view : {static_cast<QWidget *>(&api), static_cast<QWidget *>(&ssh)})
            for (QPushButton *b : view->findChildren<QPushButton *>())
                if (b->text() == button)
                    target = b;
        QVERIFY(target);
        QWidget *view = target->window();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));

        const int needed = QFontMetrics(target->font()).horizontalAdvance(target->text());
        const QRect room = text_room(target);
        QVERIFY2(room.width() >= needed,
                 qPrintable(QStringLiteral("%1 px of room for %2 px of text in a %3 px button")
                                .arg(room.width())
                                .arg(needed)
                                .arg(target->width())));
        QVERIFY(target->font().bold());
    }
};

QTEST_MAIN(TstButtonText)
#include "tst_button_text.moc"
