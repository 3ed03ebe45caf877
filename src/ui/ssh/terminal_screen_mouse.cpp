// The full-screen terminal's mouse reports: clicks, drags, motion and the wheel go to the
// program that asked for them (mc, htop, vim with mouse=a, tmux), as xterm sends them. Shift
// keeps the mouse for the local selection, as in xterm; so does a view scrolled back. Nothing
// here selects or paints.
#include "ui/ssh/terminal_screen_widget.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace corvane {

namespace {

int button_code(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::MiddleButton:
        return 1;
    case Qt::RightButton:
        return 2;
    default:
        return -1;
    }
}

int held_button(Qt::MouseButtons buttons)
{
    if (buttons & Qt::LeftButton)
        return 0;
    if (buttons & Qt::MiddleButton)
        return 1;
    if (buttons & Qt::RightButton)
        return 2;
    return -1;
}

} // namespace

bool TerminalScreenWidget::mouse_goes_to_program(Qt::KeyboardModifiers modifiers) const
{
    return screen_->modes().mouse_tracking != 0 && !(modifiers & Qt::ShiftModifier)
           && scroll_back_ == 0;
}

QPoint TerminalScreenWidget::cell_at(QPointF point) const
{
    return {std::clamp(int(point.x()) / cell_width_, 0, screen_->columns() - 1),
            std::clamp(int(point.y()) / cell_height_, 0, screen_->rows() - 1)};
}

bool TerminalScreenWidget::report_mouse(QMouseEvent *event, MouseReport::Kind kind)
{
    if (!mouse_goes_to_program(event->modifiers()))
        return false;
    const QPoint cell = cell_at(event->position());
    MouseReport report;
    report.kind = kind;
    report.column = cell.x();
    report.row = cell.y();
    report.modifiers = event->modifiers();
    if (kind == MouseReport::Kind::Motion) {
        // One report per cell entered, not per pixel.
        if (cell == last_mouse_cell_)
            return true;
        report.button = held_button(event->buttons());
    } else {
        report.button = button_code(event->button());
        if (report.button < 0)
            return true; // a button xterm has no code for
    }
    last_mouse_cell_ = cell;
    if (const std::optional<QByteArray> bytes = xterm_mouse_report(report, screen_->modes()))
        send(*bytes);
    return true;
}

bool TerminalScreenWidget::report_wheel(QWheelEvent *event, int steps)
{
    if (!mouse_goes_to_program(event->modifiers()))
        return false;
    MouseReport report;
    report.kind = steps > 0 ? MouseReport::Kind::WheelUp : MouseReport::Kind::WheelDown;
    report.button = -1;
    const QPoint cell = cell_at(event->position());
    report.column = cell.x();
    report.row = cell.y();
    report.modifiers = event->modifiers();
    if (const std::optional<QByteArray> bytes = xterm_mouse_report(report, screen_->modes())) {
        QByteArray all;
        for (int i = 0; i < std::abs(steps); ++i)
            all += *bytes;
        send(all);
    }
    return true;
}

} // namespace corvane
