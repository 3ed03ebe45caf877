#include "ui/editor/code_editor.h"

#include "ui/editor/current_theme.h"
#include "ui/editor/line_number_area.h"
#include "ui/editor/sql_highlighter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace corvane {

namespace {

const auto COMPLETER_ACTIVATED = qOverload<const QString &>(&QCompleter::activated);

} // namespace

CodeEditor::CodeEditor(QWidget *parent)
    : QPlainTextEdit(parent)
    , completer(nullptr)
{
    setStyleSheet(
        QStringLiteral("font-family: Consolas, 'Courier New', monospace; font-size: 11pt;"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    line_number_area = new LineNumberArea(this);

    connect(this, &QPlainTextEdit::blockCountChanged, this,
            &CodeEditor::update_line_number_area_width);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::update_line_number_area);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this,
            &CodeEditor::highlight_current_line);

    update_line_number_area_width(0);
    highlighter = new SqlHighlighter(document());
    highlight_current_line();
}

void CodeEditor::setCompleter(QCompleter *new_completer)
{
    if (completer)
        disconnect(completer, COMPLETER_ACTIVATED, this, &CodeEditor::insertCompletion);
    completer = new_completer;
    if (!completer)
        return;
    completer->setWidget(this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    connect(completer, COMPLETER_ACTIVATED, this, &CodeEditor::insertCompletion);
}

void CodeEditor::update_theme()
{
    highlighter->reapply_theme();
    update();
    viewport()->update();
    line_number_area->update();
}

int CodeEditor::line_number_area_width() const
{
    int digits = 1;
    for (int count = std::max(1, blockCount()); count >= 10; count /= 10)
        ++digits;
    return 3 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits + 15;
}

void CodeEditor::update_line_number_area_width(int /*newBlockCount*/)
{
    setViewportMargins(line_number_area_width(), 0, 0, 0);
}

void CodeEditor::update_line_number_area(const QRect &rect, int dy)
{
    if (dy != 0)
        line_number_area->scroll(0, dy);
    else
        line_number_area->update(0, rect.y(), line_number_area->width(), rect.height());
    // A full-viewport request follows a font or style change, which can change the digit width.
    if (rect.contains(viewport()->rect()))
        update_line_number_area_width(0);
}

void CodeEditor::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    line_number_area->setGeometry(
        QRect(area.left(), area.top(), line_number_area_width(), area.height()));
}

void CodeEditor::line_number_area_paint_event(QPaintEvent *event)
{
    QPainter painter(line_number_area);
    QColor background(QStringLiteral("#e0e0e0"));
    QColor number_colour(Qt::gray);
    if (const std::optional<ThemeColors> colors = current_theme_colors()) {
        background = QColor(colors->bg_secondary);
        number_colour = QColor(colors->text_muted);
    }
    const QRect dirty = event->rect();
    painter.fillRect(dirty, background);
    painter.setPen(number_colour);

    const int box_width = line_number_area->width() - 5;
    const int line_height = fontMetrics().height();
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    qreal bottom = top + blockBoundingRect(block).height();
    while (block.isValid() && top <= dirty.bottom()) {
        if (block.isVisible() && bottom >= dirty.top())
            painter.drawText(0, int(top), box_width, line_height, Qt::AlignRight,
                             QString::number(number + 1));
        block = block.next();
        top = bottom;
        bottom = top + blockBoundingRect(block).height();
        ++number;
    }
}

void CodeEditor::highlight_current_line()
{
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QColor colour = QColor(Qt::yellow).lighter(160);
        if (const std::optional<ThemeColors> colors = current_theme_colors()) {
            colour = QColor(colors->text_accent);
            colour.setAlpha(20);
        }
        QTextEdit::ExtraSelection selection;
        selection.format.setBackground(colour);
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selection.cursor = textCursor();
        selection.cursor.clearSelection();
        selections.append(selection);
    }
    setExtraSelections(selections);
}

QString CodeEditor::textUnderCursor() const
{
    QTextCursor cursor = textCursor();
    cursor.select(QTextCursor::WordUnderCursor);
    return cursor.selectedText();
}

void CodeEditor::insertCompletion(const QString &completion)
{
    if (!completer || completer->widget() != this)
        return;
    // Only the missing tail is inserted, so what the user typed keeps its letter case.
    const qsizetype extra = completion.length() - completer->completionPrefix().length();
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::Left);
    cursor.movePosition(QTextCursor::EndOfWord);
    if (extra > 0)
        cursor.insertText(completion.right(extra));
    setTextCursor(cursor);
}

void CodeEditor::focusInEvent(QFocusEvent *event)
{
    // Several editors may share one completer; it follows the one the user is in.
    if (completer)
        completer->setWidget(this);
    QPlainTextEdit::focusInEvent(event);
}

void CodeEditor::keyPressEvent(QKeyEvent *event)
{
    if (completer && completer->popup()->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Left to the completer, which chooses the current entry or closes the popup.
            event->ignore();
            return;
        default:
            break;
        }
    }

    const bool isShortcut
        = event->modifiers().testFlag(Qt::ControlModifier) && event->key() == Qt::Key_Space;
    const QString content = event->text();
    QPlainTextEdit::keyPressEvent(event);

    const bool ctrlOrShift = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    if (!completer)
        return;
    const bool hasModifier = event->modifiers() != Qt::NoModifier && !ctrlOrShift;
    if (content.isEmpty() && !isShortcut)
        return;

    const QString completionPrefix = textUnderCursor();
    if (!isShortcut
        && (hasModifier || (completionPrefix.isEmpty() && content != QLatin1String(".")))) {
        completer->popup()->hide();
        return;
    }
    if (completionPrefix != completer->completionPrefix()) {
        completer->setCompletionPrefix(completionPrefix);
        completer->popup()->setCurrentIndex(completer->completionModel()->index(0, 0));
    }
    QRect area = cursorRect();
    area.setWidth(completer->popup()->sizeHintForColumn(0)
                  + completer->popup()->verticalScrollBar()->sizeHint().width());
    completer->complete(area);
}

} // namespace corvane
