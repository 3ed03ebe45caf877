#include "ui/app_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <array>

namespace corvane {

namespace {

// The built-in renderings, each read from the resources the first time a size near it is
// drawn. QIcon::addFile decodes every file at once (and looks up the image plug-ins for it),
// which held up every start for a picture a Wayland compositor never asks the window for.
class BuiltinIconEngine : public QIconEngine
{
public:
    QIconEngine *clone() const override { return new BuiltinIconEngine(*this); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : SIDES)
            sizes << QSize(side, side);
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = SIDES[_closest(size)];
        return QSize(side, side).scaled(size.boundedTo(QSize(side, side)), Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const size_t index = _closest(size);
        QPixmap &loaded = loaded_[index];
        if (loaded.isNull())
            loaded.load(QStringLiteral(":/app-icon/%1/org.corvane.Corvane.png").arg(SIDES[index]),
                        "PNG");
        QPixmap out = loaded;
        if (!out.isNull() && (out.width() > size.width() || out.height() > size.height()))
            out = out.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal && !out.isNull() && qApp) {
            QStyleOption option;
            option.palette = QApplication::palette();
            out = QApplication::style()->generatedIconPixmap(mode, out, &option);
        }
        return out;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap picture = pixmap(rect.size(), mode, state);
        QRect target(QPoint(), picture.size());
        target.moveCenter(rect.center());
        painter->drawPixmap(target, picture);
    }

private:
    static constexpr std::array<int, 3> SIDES{48, 128, 256};

    // The smallest rendering at least as large as asked for, else the largest.
    static size_t _closest(const QSize &size)
    {
        const int wanted = std::max(size.width(), size.height());
        for (size_t i = 0; i < SIDES.size(); ++i)
            if (SIDES[i] >= wanted)
                return i;
        return SIDES.size() - 1;
    }

    std::array<QPixmap, 3> loaded_;
};

} // namespace

QIcon builtin_app_icon()
{
    return QIcon(new BuiltinIconEngine);
}

QIcon app_icon()
{
    return QIcon::fromTheme(QLatin1String(APP_ID), builtin_app_icon());
}

} // namespace corvane
