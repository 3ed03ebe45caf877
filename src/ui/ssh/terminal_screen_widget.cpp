// The full-screen terminal widget itself: its set-up, the output it feeds to the screen model and
// the damage that becomes repaints, its size in cells, scrolling through the scrollback and the
// context menu. Painting, keyboard input and the local selection are in terminal_screen_paint,
// terminal_screen_input and terminal_screen_selection; none of them talks to the session.
#include "ui/ssh/terminal_screen_widget.h"

#include "ui/ssh/terminal_emulator.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace corvane {

const QKeySequence TerminalScreenWidget::FIND_SHORTCUT(Qt::CTRL | Qt::SHIFT | Qt::Key_F);
const QKeySequence TerminalScreenWidget::ZOOM_IN_SHORTCUT(Qt::CTRL | Qt::Key_Plus);
const QKeySequence TerminalScreenWidget::ZOOM_OUT_SHORTCUT(Qt::CTRL | Qt::Key_Minus);
const QKeySequence TerminalScreenWidget::ZOOM_RESET_SHORTCUT(Qt::CTRL | Qt::Key_0);

const QColor TerminalScreenWidget::DEFAULT_FOREGROUND(0xcc, 0xcc, 0xcc);
const QColor TerminalScreenWidget::DEFAULT_BACKGROUND(0x0c, 0x0c, 0x0c);

// screen_ is created before _setup_ui() runs, because attach_screen() and update_scroll_bar()
// dereference it there.
TerminalScreenWidget::TerminalScreenWidget(QWidget *parent)
    : QAbstractScrollArea(parent)
    , screen_(std::make_unique<TerminalScreen>())
{
    _setup_ui();
}

void TerminalScreenWidget::_setup_ui()
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    // Motion without a button is reported to programs that ask for every move (1003).
    viewport()->setMouseTracking(true);
    // Every pixel is painted by us: no erase before each paint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette colors = viewport()->palette();
    colors.setColor(QPalette::Base, DEFAULT_BACKGROUND);
    colors.setColor(QPalette::Window, DEFAULT_BACKGROUND);
    viewport()->setPalette(colors);
    viewport()->setAutoFillBackground(false);

    font_ = QFont();
    font_.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font_.setStyleHint(QFont::Monospace);
    font_.setFixedPitch(true);
    font_.setPointSize(DEFAULT_FONT_SIZE);
    font_.setKerning(false);
    apply_font();

    // The copy handler reads copy_from_programs_action when a program copies, not when it is
    // installed, so the action may be created just after this.
    attach_screen();

    copy_from_programs_action
        = new QAction(QStringLiteral("Programs May Copy to the Clipboard"), this);
    copy_from_programs_action->setCheckable(true);

    resize_timer_.setSingleShot(true);
    resize_timer_.setInterval(RESIZE_SETTLE_MS);
    // Runs once no resize has come for RESIZE_SETTLE_MS. A drag from 80 to 90 columns and back to
    // 80 within that time emits nothing, since the size equals the one announced last.
    // announced_size_ starts as an invalid QSize, so the first timeout does emit.
    connect(&resize_timer_, &QTimer::timeout, this, [this] {
        const QSize cells(screen_->columns(), screen_->rows());
        if (cells == announced_size_)
            return;
        announced_size_ = cells;
        emit size_changed(cells.width(), cells.height());
    });
    update_scroll_bar();
}

// Derives the cell size and the four variants from font_. It must follow a change of font_, and
// the grid has to be fitted again afterwards because size_in_cells() divides by the cell size.
void TerminalScreenWidget::apply_font()
{
    // Cells are whole pixels; a font whose advance is fractional gets the difference as
    // letter spacing, so that a run drawn in one piece keeps to the grid.
    const QFontMetricsF metrics(font_);
    // One character stands for the whole font, which holds only for fixed-pitch fonts. An advance
    // of 7.2 gives cells 8 pixels wide; the max keeps the later divisions away from zero.
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    cell_width_ = std::max(1, int(std::ceil(advance)));
    cell_height_ = std::max(1, int(std::ceil(metrics.height())));
    ascent_ = int(std::round(metrics.ascent()));
    // The index is a bit set, bit 0 for bold and bit 1 for italic, which gives the order plain,
    // bold, italic, bold italic that fonts_ has.
    for (int i = 0; i < 4; ++i) {
        QFont variant = font_;
        variant.setBold(i & 1);
        variant.setItalic(i & 2);
        // Each variant is measured by itself, since bold may be wider than plain. With 8-pixel
        // cells an advance of 7.2 gets 0.8 of spacing, and one of 8.5 gets -0.5.
        const qreal own = QFontMetricsF(variant).horizontalAdvance(QLatin1Char('M'));
        variant.setLetterSpacing(QFont::AbsoluteSpacing, cell_width_ - own);
        fonts_[std::size_t(i)] = variant;
    }
}

void TerminalScreenWidget::set_font_size(int points)
{
    // Clamping comes before the comparison, so zooming out at the smallest size ends here without
    // a new layout.
    points = std::clamp(points, MIN_FONT_SIZE, MAX_FONT_SIZE);
    if (points == font_.pointSize())
        return;
    font_.setPointSize(points);
    apply_font();
    // The grid follows the new cells, and the shell hears of it as of any resize.
    fit_grid();
    // fit_grid() repaints only when the number of cells changed; the glyphs have a new size even
    // when it did not.
    viewport()->update();
}

// Connects the current screen_ to this widget. The handlers belong to the screen object, so this
// has to be called again whenever screen_ is replaced, as reset_screen() does.
void TerminalScreenWidget::attach_screen()
{
    screen_->set_reply_handler([this](const QByteArray &reply) { send(reply); });
    // A program on the server may fill the local clipboard only when the user allowed it.
    screen_->set_copy_handler([this](const QString &text) {
        if (copy_from_programs_action->isChecked())
            QGuiApplication::clipboard()->setText(text);
    });
}

QColor TerminalScreenWidget::color_of(TerminalColor color, bool foreground)
{
    switch (color.kind) {
    case TerminalColor::Kind::Default:
        return foreground ? DEFAULT_FOREGROUND : DEFAULT_BACKGROUND;
    case TerminalColor::Kind::Palette:
        // The mask keeps the palette index within 0..255. A QColor made from a QRgb ignores the
        // alpha byte, so both this and the direct colour below come out opaque.
        return QColor(QRgb(xterm_palette_rgb(int(color.value & 0xff))));
    case TerminalColor::Kind::Rgb:
        return QColor(QRgb(color.value & 0xffffff));
    }
    // Reached only by a kind outside the enumeration.
    return DEFAULT_FOREGROUND;
}

// The way out for the screen's replies and the wheel's arrow keys. The bytes must be UTF-8, as the
// signal carries text; empty input emits nothing.
void TerminalScreenWidget::send(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        emit key_pressed(QString::fromUtf8(bytes));
}

// ---------------------------------------------------------------- output and damage

void TerminalScreenWidget::feed(QByteArrayView bytes)
{
    screen_->feed(bytes);
    apply_damage();
}

void TerminalScreenWidget::append_text(const QString &text)
{
    feed(text.toUtf8());
}

void TerminalScreenWidget::reset_screen()
{
    // The size comes from the viewport rather than from the old screen, so a grid not yet fitted
    // is put right as well.
    const QSize cells = size_in_cells();
    screen_ = std::make_unique<TerminalScreen>(cells.width(), cells.height());
    attach_screen();
    scroll_back_ = 0;
    // The selection and the painted cursor are line numbers into the scrollback that has just
    // gone, so they would point at unrelated lines in the new screen.
    selection_start_ = selection_end_ = {};
    painted_cursor_line_ = -1;
    update_scroll_bar();
    viewport()->update();
}

void TerminalScreenWidget::start_below_what_was_shown()
{
    // Back to the main screen without margins, then the lines up to the last one with text
    // scroll into the scrollback: a fresh screen with everything before it above.
    feed("\x1b[?1049l\x1b[r");
    // Finds the last row with text; blank rows below it are not worth keeping, and -1 means that
    // the whole screen is blank.
    int last = -1;
    for (int row = 0; row < screen_->rows(); ++row)
        if (!screen_->line(row).to_string().isEmpty())
            last = row;
    // A line feed scrolls only on the bottom row, so the cursor goes there first. On 24 rows with
    // text down to row 2, three line feeds push rows 0 to 2 into the scrollback, and the last
    // sequence puts the cursor at the top left.
    if (last >= 0)
        feed("\x1b[" + QByteArray::number(screen_->rows()) + "H" + QByteArray(last + 1, '\n')
             + "\x1b[H");
    scroll_to_bottom();
}

int TerminalScreenWidget::first_shown_line() const
{
    return screen_->scrollback_size() - scroll_back_;
}

const TerminalLine *TerminalScreenWidget::line_at(int line) const
{
    const int history = screen_->scrollback_size();
    if (line < 0)
        return nullptr;
    if (line < history)
        return &screen_->scrollback_line(line);
    if (line - history < screen_->rows())
        return &screen_->line(line - history);
    return nullptr;
}

void TerminalScreenWidget::update_lines(int first, int last)
{
    const int top = first_shown_line();
    const int from = std::max(first, top) - top;
    const int to = std::min(last, top + screen_->rows() - 1) - top;
    if (from > to)
        return;
    viewport()->update(
        QRect(0, from * cell_height_, viewport()->width(), (to - from + 1) * cell_height_));
}

// Repaints both the line where the cursor was last drawn and the one where it is now; without the
// first, a moved cursor would leave its old image behind.
void TerminalScreenWidget::update_cursor_cell()
{
    if (painted_cursor_line_ >= 0)
        update_lines(painted_cursor_line_, painted_cursor_line_);
    const TerminalCursor cursor = screen_->cursor();
    const int line = screen_->scrollback_size() + cursor.row;
    update_lines(line, line);
}

// Turns what the last feed changed into repaints. The scroll position is corrected first, because
// update_lines() and the scroll bar are computed from it.
void TerminalScreenWidget::apply_damage()
{
    if (!screen_->has_damage())
        return;
    const TerminalDamage damage = screen_->take_damage();
    const int history = screen_->scrollback_size();
    // With 100 lines of history and the view 10 back, 3 new lines give 103 - 13 = 90, the same top
    // line as 100 - 10 before. The min stops the view at the oldest line.
    if (damage.history_added > 0) {
        // The lines scrolled off are now in the scrollback: a view scrolled back keeps
        // showing the same lines, and what was selected moved with them.
        if (scroll_back_ > 0)
            scroll_back_ = std::min(scroll_back_ + damage.history_added, history);
        update_scroll_bar();
    }
    // A selection is dropped as soon as one of its lines changes, so that it does not cover text
    // the user never selected. Whole lines count, whatever the columns, and so does an end that
    // lies below the grid.
    if (has_selection()) {
        const int first = std::min(selection_start_, selection_end_).line;
        const int last = std::max(selection_start_, selection_end_).line;
        bool touched = damage.all || last >= history + screen_->rows();
        for (int row = 0; !touched && row < int(damage.rows.size()); ++row)
            touched
                = damage.rows[std::size_t(row)] && history + row >= first && history + row <= last;
        if (touched)
            clear_selection();
    }
    // Lines that scrolled off shift the others up, so single rows would not do; a view scrolled
    // back is simply repainted whole.
    if (damage.all || damage.history_added > 0 || scroll_back_ > 0) {
        viewport()->update();
        return;
    }
    int run_start = -1;
    const int rows = int(damage.rows.size());
    // Joins neighbouring changed rows into one repaint. The loop goes one step past the last row,
    // where changed is false, so that a run reaching the bottom is closed too. If rows 3 and 4
    // changed, the run opens at 3 and is repainted at row 5.
    for (int row = 0; row <= rows; ++row) {
        const bool changed = row < rows && damage.rows[std::size_t(row)];
        if (changed && run_start < 0)
            run_start = row;
        if (!changed && run_start >= 0) {
            update_lines(history + run_start, history + row - 1);
            run_start = -1;
        }
    }
    if (damage.cursor || damage.any())
        update_cursor_cell();
}

// ---------------------------------------------------------------- size and scrolling

QSize TerminalScreenWidget::size_in_cells() const
{
    // The division drops a partly visible cell: 805 pixels at 8 per cell are 100 columns. The
    // lower bound gives a widget without any area a grid of one cell.
    const QSize area = viewport()->size();
    return {std::clamp(area.width() / cell_width_, MIN_CELLS, MAX_CELLS),
            std::clamp(area.height() / cell_height_, MIN_CELLS, MAX_CELLS)};
}

// Brings the grid in line with the viewport at once but leaves the announcement to the timer,
// which each call restarts.
void TerminalScreenWidget::fit_grid()
{
    const QSize cells = size_in_cells();
    if (cells.width() != screen_->columns() || cells.height() != screen_->rows()) {
        screen_->resize(cells.width(), cells.height());
        // The damage of the resize is discarded because the whole viewport is repainted below.
        screen_->take_damage();
        // The resize may leave fewer lines in the scrollback, and the view must not start before
        // the oldest one.
        scroll_back_ = std::min(scroll_back_, screen_->scrollback_size());
        update_scroll_bar();
        viewport()->update();
    }
    resize_timer_.start();
}

void TerminalScreenWidget::announce_size()
{
    fit_grid();
    // fit_grid() has just started the timer; stopping it and recording the size here keeps the
    // same size from being emitted a second time.
    resize_timer_.stop();
    announced_size_ = QSize(screen_->columns(), screen_->rows());
    emit size_changed(announced_size_.width(), announced_size_.height());
}

void TerminalScreenWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    fit_grid();
}

// Sets the bar from scroll_back_, which counts the other way: with 100 lines of history and the
// view 30 back the value is 70, and the maximum is the live screen. The range goes first because
// setValue() clamps to it.
void TerminalScreenWidget::update_scroll_bar()
{
    // Changing the range or value makes Qt call scrollContentsBy(), which would otherwise
    // overwrite scroll_back_ from a bar that is only half updated.
    updating_scroll_bar_ = true;
    QScrollBar *bar = verticalScrollBar();
    const int history = screen_->scrollback_size();
    bar->setRange(0, history);
    bar->setPageStep(screen_->rows());
    bar->setSingleStep(1);
    bar->setValue(history - scroll_back_);
    updating_scroll_bar_ = false;
}

// Handles moves of the bar that did not come from update_scroll_bar(). The offsets are ignored, as
// the position is read from the bar and everything is repainted.
void TerminalScreenWidget::scrollContentsBy(int, int)
{
    if (updating_scroll_bar_)
        return;
    scroll_back_ = screen_->scrollback_size() - verticalScrollBar()->value();
    viewport()->update();
}

void TerminalScreenWidget::scroll_lines(int lines)
{
    // Stops at both ends: from 5 lines back, a move of -8 ends at 0, the live screen.
    const int target = std::clamp(scroll_back_ + lines, 0, screen_->scrollback_size());
    if (target == scroll_back_)
        return;
    scroll_back_ = target;
    update_scroll_bar();
    viewport()->update();
}

void TerminalScreenWidget::scroll_to_bottom()
{
    scroll_lines(-scroll_back_);
}

void TerminalScreenWidget::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 for one notch of an ordinary wheel, so 240 gives two steps; positive steps
    // turn away from the user and go back.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->accept();
        return;
    }
    // The program gets the first chance at the wheel; only an event it does not claim moves the
    // view or becomes arrow keys.
    if (report_wheel(event, steps)) {
        event->accept();
        return;
    }
    const TerminalModes &modes = screen_->modes();
    if (modes.alternate_screen && modes.mouse_tracking == 0) {
        // A full-screen program has no scrollback here: the wheel moves its view by lines,
        // as the arrow keys would (as xterm's alternateScroll does).
        const QByteArray key = QByteArray(1, '\x1b') + (modes.application_cursor_keys ? 'O' : '[')
                               + (steps > 0 ? 'A' : 'B');
        QByteArray keys;
        // Two steps up give six copies of ESC [ A, or of ESC O A in application cursor mode, sent
        // in one piece.
        for (int i = 0; i < std::abs(steps) * WHEEL_LINES; ++i)
            keys += key;
        send(keys);
    } else {
        scroll_lines(steps * WHEEL_LINES);
    }
    event->accept();
}

// ---------------------------------------------------------------- context menu

QMenu *TerminalScreenWidget::_build_context_menu()
{
    // Built anew for each use, since the enabled states below are fixed at this moment. The caller
    // deletes the menu.
    auto *menu = new QMenu(this);
    QAction *copy_action = menu->addAction(tr("&Copy"), TerminalEmulator::COPY_SHORTCUT, this,
                                           &TerminalScreenWidget::copy);
    copy_action->setEnabled(has_selection());
    QAction *paste_action
        = menu->addAction(tr("&Paste"), TerminalEmulator::PASTE_SHORTCUT, this,
                          [this] { paste_text(QGuiApplication::clipboard()->text()); });
    paste_action->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu->addSeparator();
    menu->addAction(tr("Select All"), this, &TerminalScreenWidget::select_all);
    // The widget owns this action and the menu only shows it, so its check mark outlives the menu
    // and stays readable for the copy handler.
    menu->addAction(copy_from_programs_action);
    menu->addSeparator();
    menu->addAction(tr("Find..."), FIND_SHORTCUT, this, &TerminalScreenWidget::show_find);
    menu->addAction(tr("Zoom In"), ZOOM_IN_SHORTCUT, this,
                    [this] { set_font_size(font_size() + 1); });
    menu->addAction(tr("Zoom Out"), ZOOM_OUT_SHORTCUT, this,
                    [this] { set_font_size(font_size() - 1); });
    menu->addAction(tr("Reset Zoom"), ZOOM_RESET_SHORTCUT, this,
                    [this] { set_font_size(DEFAULT_FONT_SIZE); });
    if (!extra_menu_actions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extra_menu_actions);
    }
    return menu;
}

void TerminalScreenWidget::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = _build_context_menu();
    // exec() returns once the menu has closed, so the menu can be deleted right after it.
    menu->exec(event->globalPos());
    delete menu;
}

} // namespace corvane
