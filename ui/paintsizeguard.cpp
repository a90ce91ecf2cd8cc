#include "paintsizeguard.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

qreal windowRatio(const QWidget *widget)
{
    const QWindow *window = widget->window()->windowHandle();
    return window ? window->devicePixelRatio() : widget->devicePixelRatioF();
}

} // namespace

void PaintSizeGuard::check(QWidget *widget)
{
    const qreal ratio = windowRatio(widget);
    if (!m_taken) {
        m_size = widget->size();
        m_ratio = ratio;
        m_taken = true;
    }
    if (widget->size() != m_size) {
        if (m_restoreScheduled) {
            widget->setFixedSize(m_size);
        } else {
            // The first correction waits until the platform has finished its own resizing.
            const QSize size = m_size;
            QTimer::singleShot(10, widget, [widget, size] { widget->setFixedSize(size); });
            m_restoreScheduled = true;
        }
    }
    if (ratio != m_ratio) {
        // A one-pixel nudge makes the platform lay the window out again at the
        // new ratio; the next paint restores the size.
        widget->setFixedSize(m_size.width(), m_size.height() + 1);
        m_ratio = ratio;
    }
}
