// Shared helpers for the widget tests: a private configuration store per test, a script that
// answers modal dialogs as they open, a driver for popup menus, and a compact picture of a
// tree. Header-only so that each test program stays one file.
#pragma once

#include "core/config/config_manager.h"
#include "core/config/json_text.h"
#include "core/ssh/ssh_config.h"
#include "ui/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <functional>

namespace corvane::test {

// A store in a temporary folder with an in-memory secret store, installed as the process's
// store together with a theme manager bound to it.
class AppFixture
{
public:
    explicit AppFixture(const QByteArray &initial_file = QByteArray())
    {
        if (!initial_file.isNull()) {
            QFile file(path());
            if (file.open(QIODevice::WriteOnly))
                file.write(initial_file);
        }
        auto secrets = std::make_unique<MemorySecretStore>();
        this->secrets = secrets.get();
        set_config_manager(std::make_unique<ConfigManager>(std::move(secrets), dir.path()));
        set_theme_manager(std::make_unique<ThemeManager>());
        // The account's own ~/.ssh/config must not change what a test connects to.
        SshConfig::set_default_path(dir.filePath(QStringLiteral("ssh_config")));
    }

    ~AppFixture()
    {
        SshConfig::set_default_path(QString());
        set_theme_manager(nullptr);
        set_config_manager(nullptr);
    }

    QString path() const { return dir.filePath(QStringLiteral("config.json")); }
    bool exists() const { return QFile::exists(path()); }

    // The file's bytes, or a null array when there is no file.
    QByteArray bytes() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

    // Removes the file so that the next check can tell whether an operation rewrote it.
    void forget_file() { QFile::remove(path()); }

    // The exact bytes a rewrite of this value produces.
    static QByteArray layout_of(const QByteArray &compact_json)
    {
        return QByteArray::fromStdString(to_config_text(Json::parse(compact_json.toStdString())));
    }

    QTemporaryDir dir;
    MemorySecretStore *secrets = nullptr;
};

// Answers modal dialogs in order as each one opens, and notes what each one showed.
class ModalScript : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;
    struct Seen
    {
        QString kind;  // class name
        QString title; // window title
        QString text;  // input label or message text
        QString value; // prefilled input text
    };

    ModalScript()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &ModalScript::poll);
        timer_.start();
    }

    ModalScript &then(Answer answer)
    {
        answers_.push_back(std::move(answer));
        return *this;
    }

    bool done() const { return answers_.empty(); }
    std::vector<Seen> seen;

    // Seen entries as "Title|text|value" lines for easy comparison.
    QStringList seen_lines() const
    {
        QStringList lines;
        for (const Seen &s : seen)
            lines << s.title + QLatin1Char('|') + s.text + QLatin1Char('|') + s.value;
        return lines;
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || answers_.empty() || !modal->isVisible())
            return;
        Seen s{QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), {}, {}};
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            s.text = input->labelText();
            s.value = input->textValue();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            s.text = box->text();
            // A box that would lay its text out as markup says so, so that a name such as
            // "<b>db</b>" shown in bold instead of as typed fails the comparison.
            const bool markup
                = box->textFormat() == Qt::RichText
                  || (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(s.text));
            if (markup)
                s.value = QStringLiteral("<rich text>");
        }
        seen.push_back(s);
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        answer(modal);
    }

    QTimer timer_;
    std::deque<Answer> answers_;
};

// Answers for ModalScript. Each closes the dialog whatever it is, so a wrong dialog never
// hangs the test; the Seen record shows what was there.
inline ModalScript::Answer type_text(const QString &text)
{
    return [text](QWidget *w) {
        if (auto *input = qobject_cast<QInputDialog *>(w)) {
            input->setTextValue(text);
            input->accept();
        } else {
            w->close();
        }
    };
}

inline ModalScript::Answer press(QMessageBox::StandardButton button)
{
    return [button](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->button(button))
            box->button(button)->click();
        else
            w->close();
    };
}

inline ModalScript::Answer accept_dialog()
{
    return [](QWidget *w) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->accept();
        else
            w->close();
    };
}

inline ModalScript::Answer reject_dialog()
{
    return [](QWidget *w) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    };
}

// Answers written as words in data tables: "ok:<text>", "cancel", "yes", "no", "accept",
// "reject".
inline ModalScript::Answer answer_from_word(const QString &word)
{
    if (word.startsWith(QLatin1String("ok:")))
        return type_text(word.mid(3));
    if (word == QLatin1String("yes"))
        return press(QMessageBox::Yes);
    if (word == QLatin1String("no"))
        return press(QMessageBox::No);
    if (word == QLatin1String("accept"))
        return accept_dialog();
    return reject_dialog(); // "cancel", "reject"
}

// A menu entry's or tab's text as the user sees it: "&x" shows as an underlined x, "&&" as "&".
inline QString shown_text(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// The entries of a menu as shown: texts, "-" for separators, submenus marked with " >".
inline QStringList menu_texts(const QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            texts << QStringLiteral("-");
        else if (action->menu())
            texts << shown_text(action->text()) + QStringLiteral(" >");
        else
            texts << shown_text(action->text());
    }
    return texts;
}

// Drives the next popup menu that opens: notes its entries (and those of the submenus along
// `path`), then triggers the entry at the end of `path`, or just closes it when the path is
// empty or leads nowhere.
class PopupDriver : public QObject
{
public:
    explicit PopupDriver(const QStringList &path)
        : path_(path)
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &PopupDriver::poll);
        timer_.start();
    }

    bool opened = false;
    QStringList entries;                // the top menu
    QList<QStringList> submenu_entries; // each submenu along the path
    bool triggered = false;

private:
    void poll()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer_.stop();
        opened = true;
        entries = menu_texts(menu);
        QMenu *current = menu;
        QAction *leaf = nullptr;
        for (int i = 0; i < path_.size() && current; ++i) {
            QAction *found = nullptr;
            for (QAction *action : current->actions())
                if (shown_text(action->text()) == path_[i])
                    found = action;
            if (!found)
                break;
            if (found->menu()) {
                current = found->menu();
                submenu_entries << menu_texts(current);
            } else if (i == path_.size() - 1) {
                leaf = found;
            } else {
                break;
            }
        }
        menu->hide();
        if (leaf) {
            triggered = true;
            leaf->trigger();
        }
    }

    QStringList path_;
    QTimer timer_;
};

// Collects every message Qt writes to the console while it lives.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        current_ = this;
        previous_ = qInstallMessageHandler(&MessageCatcher::handle);
    }
    ~MessageCatcher()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (current_)
            current_->lines << text;
    }
    static inline MessageCatcher *current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// "label{child,child}" for every item; expanded items with children are marked "+".
inline QString dump_item(const QTreeWidgetItem *item)
{
    QString text = item->text(0);
    if (item->childCount() == 0)
        return text;
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i)
        children << dump_item(item->child(i));
    return text + (item->isExpanded() ? QStringLiteral("+") : QString()) + QLatin1Char('{')
           + children.join(QLatin1Char(',')) + QLatin1Char('}');
}

inline QString dump_tree(const QTreeWidget *tree)
{
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << dump_item(tree->topLevelItem(i));
    return top.join(QLatin1Char(' '));
}

// The item at a path of labels from the top level, or null.
inline QTreeWidgetItem *find_item(const QTreeWidget *tree, const QStringList &path)
{
    QTreeWidgetItem *item = nullptr;
    for (const QString &label : path) {
        QTreeWidgetItem *next = nullptr;
        const int count = item ? item->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem *candidate = item ? item->child(i) : tree->topLevelItem(i);
            if (candidate->text(0) == label)
                next = candidate;
        }
        if (!next)
            return nullptr;
        item = next;
    }
    return item;
}

// Marks the current items so that was_rebuilt() can tell whether the tree was built anew
// since; unlike collapsing, this leaves every item where it is.
inline void mark_items(QTreeWidget *tree)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setData(0, Qt::UserRole + 1, true);
}

inline bool was_rebuilt(const QTreeWidget *tree)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->data(0, Qt::UserRole + 1).toBool())
            return false;
    return true;
}

inline const QString TOOLS_DUMP
    = QStringLiteral("Tools+{New API Request,New SSH Connection,New Database Connection}");

} // namespace corvane::test
