/*
 * Forwards the gutter's width query and its paint events to the editor, which does all the
 * measuring and drawing of line numbers.
 */
#include "ui/editor/line_number_area.h"

#include "ui/editor/code_editor.h"

namespace corvane {

LineNumberArea::LineNumberArea(CodeEditor *editor)
    : QWidget(editor)
    , editor(editor)
{}

QSize LineNumberArea::sizeHint() const
{
    return QSize(editor->line_number_area_width(), 0);
}

void LineNumberArea::paintEvent(QPaintEvent *event)
{
    editor->line_number_area_paint_event(event);
}

} // namespace corvane
