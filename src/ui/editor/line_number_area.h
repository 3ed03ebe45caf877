// The line-number gutter at the left edge of a CodeEditor. Holds no state: its width and its
// painting come from the editor. UI thread.
#pragma once

#include <QWidget>

namespace corvane {

class CodeEditor;

class LineNumberArea : public QWidget
{
    Q_OBJECT

public:
    explicit LineNumberArea(CodeEditor *editor);

    QSize sizeHint() const override;

    CodeEditor *editor;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvane
