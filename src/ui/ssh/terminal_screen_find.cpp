// The full-screen terminal's find: Ctrl+Shift+F (or "Find..." in the context menu) opens a field
// over the top right corner; Enter finds the text further up in the scrollback and screen,
// Shift+Enter further down, Escape closes. A match is selected (so it is highlighted and can be
// copied) and scrolled into view. Case is ignored. Nothing here talks to the session.
#include "ui/ssh/terminal_screen_widget.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

namespace corvane {

namespace {

// The line as text with, for each character, the column it came from.
QString line_text(const TerminalLine &line, std::vector<int> &columns)
{
    QString text;
    columns.clear();
    for (int column = 0; column < int(line.cells.size()); ++column) {
        const QString cell = line.text(column);
        for (qsizetype i = 0; i < cell.size(); ++i)
            columns.push_back(column);
        text += cell;
    }
    columns.push_back(int(line.cells.size()));
    return text;
}

} // namespace

std::optional<std::pair<TerminalScreenWidget::Position, TerminalScreenWidget::Position>>
TerminalScreenWidget::find_text(const QString &needle, Position from, bool upwards) const
{
    if (needle.isEmpty())
        return std::nullopt;
    const int last_line = screen_->scrollback_size() + screen_->rows() - 1;
    std::vector<int> columns;
    for (int number = std::clamp(from.line, 0, last_line); number >= 0 && number <= last_line;
         number += upwards ? -1 : 1) {
        const QString text = line_text(*line_at(number), columns);
        qsizetype at = -1;
        if (upwards) {
            // Before `from` on its own line, anywhere on the lines above.
            qsizetype limit = text.size();
            if (number == from.line)
                limit
                    = std::find(columns.begin(), columns.end(), from.column) - columns.begin() - 1;
            if (limit >= 0)
                at = text.lastIndexOf(needle, limit, Qt::CaseInsensitive);
        } else {
            qsizetype start = 0;
            if (number == from.line)
                start = std::find_if(columns.begin(), columns.end(),
                                     [&](int c) { return c > from.column; })
                        - columns.begin();
            at = text.indexOf(needle, start, Qt::CaseInsensitive);
        }
        if (at >= 0) {
            const Position begin{number, columns[std::size_t(at)]};
            const Position end{number, columns[std::size_t(at + needle.size())]};
            return std::pair(begin, end);
        }
    }
    return std::nullopt;
}

bool TerminalScreenWidget::find_next(const QString &needle, bool upwards)
{
    // From the current match on, or from the bottom (up) or the top (down) of what is shown.
    Position from;
    if (has_selection())
        from = std::min(selection_start_, selection_end_);
    else
        from = upwards ? Position{first_shown_line() + screen_->rows(), 0}
                       : Position{first_shown_line(), -1};
    const auto found = find_text(needle, from, upwards);
    if (!found)
        return false;
    select(found->first, found->second);
    // Into view: the match's line among the shown ones.
    const int first = first_shown_line();
    const int line = found->first.line;
    if (line < first)
        scroll_lines(first - line);
    else if (line >= first + screen_->rows())
        scroll_lines(-(line - first - screen_->rows() + 1));
    return true;
}

void TerminalScreenWidget::show_find()
{
    if (!find_input) {
        find_input = new QLineEdit(this);
        find_input->setPlaceholderText(QStringLiteral("Find"));
        find_input->installEventFilter(this);
    }
    find_input->resize(std::min(width() / 2, 320), find_input->sizeHint().height());
    find_input->move(width() - find_input->width() - verticalScrollBar()->width() - 4, 4);
    find_input->show();
    find_input->raise();
    find_input->setFocus();
    find_input->selectAll();
}

bool TerminalScreenWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == find_input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            find_input->hide();
            setFocus();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            find_next(find_input->text(), !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace corvane
