/*
 * Filters the window's mouse events: a left press stores the cursor's offset from the window's
 * position, and moves keep that offset until a button is released.
 */
#include "windowdrag.h"

#include <QMouseEvent>
#include <QWidget>

WindowDrag::WindowDrag(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

bool WindowDrag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            press(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            move(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            break;
        default:
            break;
        }
    }
    // The window's own handlers still see the event.
    return false;
}

void WindowDrag::press(const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // Pressing at (500, 300) with the window at (400, 250) stores (100, 50); moving to (520, 310)
    // requests (420, 260).
    m_offset = event->globalPos() - m_window->pos();
}

void WindowDrag::move(const QMouseEvent *event)
{
    // The held buttons are checked too, since a release delivered elsewhere leaves m_pressed set.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    m_window->move(event->globalPos() - m_offset);
    // Measured again because the window may not land exactly where requested.
    m_offset = event->globalPos() - m_window->pos();
}
