#include "ui/common_widgets/tab_area.h"

#include <QEvent>
#include <QHashFunctions>

namespace corvane {

namespace {

// A bar with more distinct labels than this has them renamed often; starting over is cheaper
// than keeping every label ever shown.
constexpr qsizetype MAX_REMEMBERED = 512;

QSize button_size(const QWidget *button)
{
    return button && !button->isHidden() ? button->sizeHint() : QSize();
}

} // namespace

size_t qHash(const SizeCachingTabBar::Key &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.text, key.icon, key.icon_size.width(), key.icon_size.height(),
                      key.left_button.width(), key.left_button.height(), key.right_button.width(),
                      key.right_button.height(), key.states, key.minimum);
}

SizeCachingTabBar::SizeCachingTabBar(QWidget *parent)
    : QTabBar(parent)
{}

SizeCachingTabBar::Key SizeCachingTabBar::_key_of(int index, bool minimum) const
{
    Key key;
    key.text = tabText(index);
    const QIcon icon = tabIcon(index);
    key.icon = icon.isNull() ? 0 : icon.cacheKey();
    key.icon_size = iconSize();
    key.left_button = button_size(tabButton(index, LeftSide));
    key.right_button = button_size(tabButton(index, RightSide));
    const int current = currentIndex();
    const int last = count() - 1;
    // Selection and position are what a style sheet's tab rules can tell apart
    // (:selected, :first, :last, :only-one, :previous-selected, :next-selected).
    key.states = (index == current) | (index == 0) << 1 | (index == last) << 2
                 | (index - 1 == current) << 3 | (index + 1 == current) << 4 | int(shape()) << 5
                 | int(documentMode()) << 10 | int(elideMode()) << 11 | int(drawBase()) << 14;
    key.minimum = minimum;
    return key;
}

QSize SizeCachingTabBar::tabSizeHint(int index) const
{
    if (measuring_minimum_ || index < 0 || index >= count())
        return QTabBar::tabSizeHint(index);
    return _remembered(_key_of(index, false), [&] { return QTabBar::tabSizeHint(index); });
}

QSize SizeCachingTabBar::minimumTabSizeHint(int index) const
{
    if (index < 0 || index >= count())
        return QTabBar::minimumTabSizeHint(index);
    return _remembered(_key_of(index, true), [&] {
        measuring_minimum_ = true;
        const QSize size = QTabBar::minimumTabSizeHint(index);
        measuring_minimum_ = false;
        return size;
    });
}

QSize SizeCachingTabBar::_remembered(const Key &key, const std::function<QSize()> &measure) const
{
    if (const auto found = sizes_.constFind(key); found != sizes_.cend())
        return *found;
    const QSize size = measure();
    if (sizes_.size() >= MAX_REMEMBERED)
        sizes_.clear();
    sizes_.insert(key, size);
    return size;
}

void SizeCachingTabBar::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
        sizes_.clear();
        break;
    default:
        break;
    }
    QTabBar::changeEvent(event);
}

TabArea::TabArea(QWidget *parent)
    : QTabWidget(parent)
{
    // What QTabWidget does for the bar it makes itself; a replaced bar would draw its base
    // line and miss the style sheet rules written for the tab widget's bar.
    auto *bar = new SizeCachingTabBar(this);
    bar->setObjectName(QStringLiteral("qt_tabwidget_tabbar"));
    bar->setDrawBase(false);
    setTabBar(bar);
}

void TabArea::add_tabs(const QList<std::pair<QWidget *, QString>> &views)
{
    const bool closable = tabsClosable();
    setTabsClosable(false);
    const int first = count();
    for (const auto &[view, title] : views)
        addTab(view, QString());
    setTabsClosable(closable);
    // The titles last: until then every tab measures as the same empty label. On a bar not yet
    // shown a new title only marks the bar for one layout when it is shown.
    for (int i = 0; i < views.size(); ++i)
        setTabText(first + i, views[i].second);
}

} // namespace corvane
