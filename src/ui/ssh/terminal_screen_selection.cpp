// The full-screen terminal's local selection: positions under the mouse, word and line
// selection, the selected text and copying it. Mouse events that a program asked for go to it
// first (terminal_screen_mouse); what is left drives only the selection here.
#include "ui/ssh/terminal_screen_widget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>

namespace corvane {

namespace {

// A left press that is not reported to the program starts a selection by character, word or line;
// moves extend it in that unit while selecting_ is set, and the release ends it. Positions are
// boundaries between cells, paired with a line number that counts through scrollback and screen,
// so a selection keeps its line numbers while the view scrolls. The two ends may be in either
// order, and readers sort them first. Changes go through select(), which also has the affected
// lines updated.
bool is_word_character(char32_t c)
{
    if (c == 0 || c == U' ')
        return false;
    // Beyond ASCII, letters and digits of other scripts count, while punctuation and symbols end a
    // word.
    if (c >= 0x80)
        return QChar::isLetterOrNumber(c);
    // The extra signs keep paths and addresses whole: a double click in user@host:/var/log takes
    // all of it.
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')
           || c == U'_' || c == U'-' || c == U'.' || c == U'/' || c == U'~' || c == U'+'
           || c == U':' || c == U'@' || c == U'%' || c == U'=';
}

} // namespace

TerminalScreenWidget::Position TerminalScreenWidget::position_at(QPoint point) const
{
    const int row = std::clamp(point.y() / cell_height_, 0, screen_->rows() - 1);
    // A click in the right half of a cell puts the boundary after it.
    const int column
        = std::clamp((point.x() + cell_width_ / 2) / cell_width_, 0, screen_->columns());
    return {first_shown_line() + row, column};
}

TerminalScreenWidget::Position TerminalScreenWidget::word_start(Position at) const
{
    const TerminalLine *line = line_at(at.line);
    if (!line)
        return at;
    int column = std::min(at.column, int(line->cells.size()) - 1);
    // Off a word the position stays at this cell, and word_end() returns the boundary after it, so
    // a double click on a blank selects that one cell.
    if (column < 0 || !is_word_character(line->cells[std::size_t(column)].ch))
        return {at.line, std::max(column, 0)};
    // Zero-width cells are stepped over, so a wide character does not split a word. In "ls
    // /var/log" a click on cell 5 goes back to 3, and word_end() gives 11.
    while (column > 0) {
        const TerminalCell &before = line->cells[std::size_t(column - 1)];
        if (!(before.width == 0 || is_word_character(before.ch)))
            break;
        --column;
    }
    return {at.line, column};
}

TerminalScreenWidget::Position TerminalScreenWidget::word_end(Position at) const
{
    const TerminalLine *line = line_at(at.line);
    if (!line)
        return at;
    const int size = int(line->cells.size());
    int column = std::min(at.column, size - 1);
    // On a line without cells column is -1, and the result is boundary 0.
    if (column < 0 || !is_word_character(line->cells[std::size_t(column)].ch))
        return {at.line, std::min(column + 1, size)};
    while (column < size) {
        const TerminalCell &cell = line->cells[std::size_t(column)];
        if (!(cell.width == 0 || is_word_character(cell.ch)))
            break;
        ++column;
    }
    return {at.line, column};
}

void TerminalScreenWidget::select(Position from, Position to)
{
    // The old range is read before it is overwritten, since lines that lose the highlight need
    // updating as well as those that gain it.
    const int first_old = std::min(selection_start_, selection_end_).line;
    const int last_old = std::max(selection_start_, selection_end_).line;
    const bool had = has_selection();
    selection_start_ = from;
    selection_end_ = to;
    if (had)
        update_lines(first_old, last_old);
    update_lines(std::min(from, to).line, std::max(from, to).line);
}

void TerminalScreenWidget::clear_selection()
{
    if (!has_selection())
        return;
    // Two equal positions cover no cell, and select() still updates the lines that were
    // highlighted.
    select({}, {});
}

void TerminalScreenWidget::select_all()
{
    const int last = screen_->scrollback_size() + screen_->rows() - 1;
    select({0, 0}, {last, screen_->columns()});
}

QString TerminalScreenWidget::selected_text() const
{
    if (!has_selection())
        return {};
    const Position from = std::min(selection_start_, selection_end_);
    const Position to = std::max(selection_start_, selection_end_);
    QString text;
    for (int number = from.line; number <= to.line; ++number) {
        const TerminalLine *line = line_at(number);
        if (!line)
            break;
        const int begin = number == from.line ? from.column : 0;
        // The selection can end past the line's cells, as select_all() uses the screen's column
        // count, so the end is limited to the cells there are.
        const int end = number == to.line ? std::min(to.column, int(line->cells.size()))
                                          : int(line->cells.size());
        QString part;
        for (int column = begin; column < end; ++column)
            part += line->text(column);
        // A wrapped line continues in the next one, so it keeps its trailing blanks and gets no
        // line break; a long command split over two rows is copied as one line.
        const bool goes_on = line->wrapped && number != to.line;
        if (!goes_on) {
            // Blanks that only fill the line up are not part of the text.
            while (part.endsWith(u' '))
                part.chop(1);
        }
        text += part;
        if (number != to.line && !goes_on)
            text += u'\n';
    }
    return text;
}

void TerminalScreenWidget::copy()
{
    const QString text = selected_text();
    // With nothing selected the clipboard keeps its content.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TerminalScreenWidget::mousePressEvent(QMouseEvent *event)
{
    if (report_mouse(event, MouseReport::Kind::Press))
        return;
    if (event->button() == Qt::MiddleButton) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Where the platform has a separate mouse selection, as X11 does, the middle button pastes
        // that; elsewhere it pastes the ordinary clipboard.
        paste_text(clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection)
                                                  : clipboard->text());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = position_at(event->position().toPoint());
    // The third click arrives as a plain press, so it is recognised by its time and distance from
    // the last double click.
    const bool triple = last_double_click_.isValid()
                        && last_double_click_.elapsed()
                               < QGuiApplication::styleHints()->mouseDoubleClickInterval()
                        && (event->position().toPoint() - double_click_at_).manhattanLength()
                               < QGuiApplication::styleHints()->startDragDistance();
    selecting_ = true;
    if (triple) {
        // Without this, a quick fourth press would count as a triple click again.
        last_double_click_.invalidate();
        selection_unit_ = Unit::Line;
        select({at.line, 0}, {at.line, screen_->columns()});
        return;
    }
    selection_unit_ = Unit::Character;
    // The selection starts empty, so a click without a drag removes the earlier highlight.
    select(at, at);
}

void TerminalScreenWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // For the program the second click of a double click is one more press.
    if (report_mouse(event, MouseReport::Kind::Press))
        return;
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    last_double_click_.start();
    double_click_at_ = event->position().toPoint();
    QPoint inside = event->position().toPoint();
    const int row = std::clamp(inside.y() / cell_height_, 0, screen_->rows() - 1);
    // Takes the cell under the pointer, not the nearest boundary as position_at() does; otherwise
    // a click on the right half of a word's last letter would land on the cell after the word.
    const Position cell{first_shown_line() + row,
                        std::clamp(inside.x() / cell_width_, 0, screen_->columns() - 1)};
    selecting_ = true;
    selection_unit_ = Unit::Word;
    select(word_start(cell), word_end(cell));
}

void TerminalScreenWidget::mouseMoveEvent(QMouseEvent *event)
{
    // During a local drag motion is not reported, even if Shift is let go halfway.
    if (!selecting_ && report_mouse(event, MouseReport::Kind::Motion))
        return;
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls the scrollback.
    if (point.y() < 0)
        scroll_lines(1);
    else if (point.y() >= viewport()->height())
        scroll_lines(-1);
    // Computed after the scroll, because the result depends on the first line shown. A point
    // outside the view is clamped to its edge row.
    Position at = position_at(point);
    Position anchor = selection_start_;
    switch (selection_unit_) {
    case Unit::Character:
        break;
    case Unit::Word: {
        const Position start = std::min(selection_start_, selection_end_);
        const Position end = std::max(selection_start_, selection_end_);
        if (at < start) {
            anchor = end;
            at = word_start(at);
        } else {
            anchor = start;
            // The position is a boundary, but word_end() expects a cell, so the cell before it is
            // used. At boundary 11, just after "ls /var/log", that is cell 10 and the end stays
            // 11; cell 11, a blank, would give 12.
            at = word_end({at.line, std::max(0, at.column - 1)});
        }
        break;
    }
    case Unit::Line:
        if (at.line < selection_start_.line) {
            anchor = {std::max(selection_start_, selection_end_).line, screen_->columns()};
            at = {at.line, 0};
        } else {
            anchor = {std::min(selection_start_, selection_end_).line, 0};
            at = {at.line, screen_->columns()};
        }
        break;
    }
    select(anchor, at);
}

void TerminalScreenWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release that ends a local drag is kept from the program, which was not sent the press
    // either.
    if (!selecting_ && report_mouse(event, MouseReport::Kind::Release))
        return;
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Selecting alone fills just the mouse selection, where there is one; the ordinary clipboard
    // is left to copy().
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setText(selected_text(), QClipboard::Selection);
}
} // namespace corvane
