// A tab widget whose bar remembers the size of each tab's label. Qt lays the whole bar out again
// for every tab added (its close button is placed by a full layout), measuring every label by
// shaping its text each time; a window that opens with many tabs spent most of its start-up
// there. UI thread.
#pragma once

#include <QHash>
#include <QSize>
#include <QTabBar>
#include <QTabWidget>

#include <functional>

namespace corvane {

class SizeCachingTabBar : public QTabBar
{
public:
    explicit SizeCachingTabBar(QWidget *parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void changeEvent(QEvent *event) override;

private:
    // Everything a tab's size depends on here: its label, icon and buttons, the states a
    // style sheet can select on, and the bar's own settings. Font and style changes empty
    // the cache instead.
    struct Key
    {
        QString text;
        qint64 icon = 0;
        QSize icon_size;
        QSize left_button;
        QSize right_button;
        int states = 0;
        bool minimum = false;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) noexcept;

    Key _key_of(int index, bool minimum) const;
    // The size stored under `key`, or `measure`'s, stored.
    QSize _remembered(const Key &key, const std::function<QSize()> &measure) const;

    mutable QHash<Key, QSize> sizes_;
    // Set while Qt measures a tab's minimum, which it does by shortening the label for a moment
    // and asking for the full size of that; such a size is never stored as the label's own.
    mutable bool measuring_minimum_ = false;
};

class TabArea : public QTabWidget
{
public:
    explicit TabArea(QWidget *parent = nullptr);

    // Adds many tabs at once, as a restored window does. Qt places each tab's close button by a
    // layout of the whole bar, in which every tab with a button has its label shaped again;
    // here the tabs come first, then the buttons while the labels are still empty, then the
    // labels, so the bar's cost no longer grows with the square of the tabs.
    void add_tabs(const QList<std::pair<QWidget *, QString>> &views);
};

} // namespace corvane
