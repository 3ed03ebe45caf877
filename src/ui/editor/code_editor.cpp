#include "ui/editor/code_editor.h"

#include "ui/editor/current_theme.h"
#include "ui/editor/line_number_area.h"
#include "ui/editor/sql_highlighter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QThreadPool>

#include <algorithm>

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
    connect(this, &QPlainTextEdit::textChanged, this, &CodeEditor::clear_error_mark);

    update_line_number_area_width(0);
    highlighter = new SqlHighlighter(document());
    // Owned by the editor rather than by the document it starts on: documents may be replaced.
    highlighter->setParent(this);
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

void CodeEditor::set_lazy_highlighting(bool lazy)
{
    if (lazy == lazy_highlighting_)
        return;
    lazy_highlighting_ = lazy;
    if (lazy) {
        // Detached, the highlighter no longer follows edits; it only lends its rules.
        highlighter->setDocument(nullptr);
        ++highlight_generation_;
        connect(document(), &QTextDocument::contentsChange, this, &CodeEditor::_forget_highlighting,
                Qt::UniqueConnection);
    } else {
        disconnect(document(), &QTextDocument::contentsChange, this,
                   &CodeEditor::_forget_highlighting);
        // Recolours every line, replacing what painting left.
        highlighter->setDocument(document());
    }
    viewport()->update();
}

void CodeEditor::reserve_line_numbers(int lines)
{
    reserved_lines_ = std::max(0, lines);
    update_line_number_area_width(0);
}

void CodeEditor::discard_text()
{
    clear_error_mark();
    QTextDocument *old = document();
    if (old->isEmpty()) {
        clear();
        return;
    }
    auto *fresh = new QTextDocument(this);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setUndoRedoEnabled(old->isUndoRedoEnabled());
    fresh->setMaximumBlockCount(old->maximumBlockCount());

    // Nothing outside the old document may point into it once it leaves this thread: the
    // highlighter, the lazy colouring and the extra selections let go of it here, and the text
    // control takes a cursor in the fresh one. The editor's own first document belongs to the
    // text control, which would delete it right here.
    if (lazy_highlighting_)
        disconnect(old, &QTextDocument::contentsChange, this, &CodeEditor::_forget_highlighting);
    setExtraSelections({});
    old->setParent(nullptr);
    setDocument(fresh);
    if (lazy_highlighting_)
        connect(fresh, &QTextDocument::contentsChange, this, &CodeEditor::_forget_highlighting);
    else
        highlighter->setDocument(fresh);
    update_line_number_area_width(0);
    highlight_current_line();

    // An editable editor may keep drag-and-drop or input-method cursors in its document, and a
    // double click leaves selection cursors there: such a document goes on this thread.
    if (!isReadOnly() || clicked_into_document_) {
        delete old;
    } else {
        // Without a thread, the document is just memory to free; the global pool is waited for
        // when the application object goes.
        old->moveToThread(nullptr);
        QThreadPool::globalInstance()->start([old] { delete old; });
    }
    clicked_into_document_ = false;
}

void CodeEditor::mouseDoubleClickEvent(QMouseEvent *event)
{
    clicked_into_document_ = true;
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void CodeEditor::_forget_highlighting(int from, int /*chars_removed*/, int chars_added)
{
    QTextBlock block = document()->findBlock(from);
    QTextBlock last = document()->findBlock(from + chars_added);
    if (!last.isValid())
        last = document()->lastBlock();
    for (; block.isValid(); block = block.next()) {
        block.setUserState(-1);
        if (block == last)
            break;
    }
}

void CodeEditor::_highlight_visible_lines()
{
    // A line is at least this tall, so this many blocks from the first visible one cover the
    // viewport, wrapped or not.
    const int lines = viewport()->height() / std::max(1, fontMetrics().height()) + 2;
    QTextBlock block = firstVisibleBlock();
    for (int i = 0; i < lines && block.isValid(); ++i, block = block.next()) {
        if (block.userState() == highlight_generation_)
            continue;
        const QList<QTextLayout::FormatRange> ranges = highlighter->format_ranges(block.text());
        QTextLayout *layout = block.layout();
        if (!ranges.isEmpty() || !layout->formats().isEmpty()) {
            layout->setFormats(ranges);
            // Lays the line out again (bold keywords shape differently) and settles the change
            // the new formats noted in the document. Left pending, it would join the next edit's
            // change, which would then reach from this line to the end of the text: its whole
            // layout revisited and all its colours forgotten, on every slice appended.
            document()->markContentsDirty(block.position(), block.length());
        }
        block.setUserState(highlight_generation_);
    }
}

void CodeEditor::paintEvent(QPaintEvent *event)
{
    if (lazy_highlighting_)
        _highlight_visible_lines();
    QPlainTextEdit::paintEvent(event);
}

void CodeEditor::update_theme()
{
    highlighter->reapply_theme();
    ++highlight_generation_;
    update();
    viewport()->update();
    line_number_area->update();
}

int CodeEditor::line_number_area_width() const
{
    int digits = 1;
    for (int count = std::max({1, blockCount(), reserved_lines_}); count >= 10; count /= 10)
        ++digits;
    return 3 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits + 15;
}

void CodeEditor::update_line_number_area_width(int /*newBlockCount*/)
{
    // Setting the margins lays out the scroll area again even when they stay the same, and
    // this runs on every full repaint and every change of the line count.
    const int width = line_number_area_width();
    if (viewportMargins() != QMargins(width, 0, 0, 0))
        setViewportMargins(width, 0, 0, 0);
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
    if (!error_mark_.isNull()) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = error_mark_;
        mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.format.setUnderlineColor(QColor(0xdc, 0x26, 0x26));
        QColor tint(0xdc, 0x26, 0x26);
        tint.setAlpha(60);
        mark.format.setBackground(tint);
        selections.append(mark);
    }
    setExtraSelections(selections);
}

void CodeEditor::mark_error_at(int position)
{
    QTextCursor cursor(document());
    const int last = std::max(0, document()->characterCount() - 1);
    cursor.setPosition(std::clamp(position, 0, last));
    if (last == 0)
        return; // nothing to mark in an empty text
    // The name or number from there on; any other character alone (the quote that opens a
    // literal, an operator). At the end of the text, the character before it.
    const QString text = toPlainText();
    const auto word = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    int end = cursor.position();
    if (end < text.size() && word(text[end])) {
        while (end < text.size() && word(text[end]))
            ++end;
    } else if (end < text.size()) {
        ++end;
    } else if (end > 0) {
        cursor.setPosition(end - 1);
    }
    cursor.setPosition(std::max(end, cursor.position() + 1), QTextCursor::KeepAnchor);
    error_mark_ = cursor;
    highlight_current_line();
    // A place out of sight brings the cursor there; one in sight leaves it where it is.
    if (!viewport()->rect().contains(cursorRect(cursor))) {
        QTextCursor at(document());
        at.setPosition(cursor.selectionStart());
        setTextCursor(at);
        ensureCursorVisible();
    }
}

void CodeEditor::clear_error_mark()
{
    if (error_mark_.isNull())
        return;
    error_mark_ = QTextCursor();
    highlight_current_line();
}

int CodeEditor::error_mark_position() const
{
    return error_mark_.isNull() ? -1 : error_mark_.selectionStart();
}

int CodeEditor::error_mark_length() const
{
    return error_mark_.isNull() ? 0 : error_mark_.selectionEnd() - error_mark_.selectionStart();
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
