/*
 * Replaces the title bar and border that a frameless window lacks. A left press goes through
 * isCaptionAt; on a caption spot the window system is asked to do the move, and only if it
 * declines do the move and release handlers drag the window by hand. Separately, the size given to
 * setFixedWindowSize is restored after moves and screen changes.
 */
#include "cframelesswindow.h"

#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QWindow>

CFramelessWindow::CFramelessWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowFlag(Qt::Window, true);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowSystemMenuHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // An alpha visual must be chosen before the native window exists.
    setAttribute(Qt::WA_TranslucentBackground);
    // Asking for the id creates the native window at once, so the flags and the attribute have to
    // be set above this line.
    winId();

    QPalette transparent = palette();
    transparent.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(0, 0, 0, 0), Qt::SolidPattern));
    setPalette(transparent);
}

void CFramelessWindow::setFixedWindowSize(int width, int height)
{
    m_fixedSize = QSize(width, height);
    setFixedSize(m_fixedSize);
}

void CFramelessWindow::addCaptionWidget(QWidget *widget)
{
    if (widget && !m_captionWidgets.contains(widget))
        m_captionWidgets.append(widget);
}

const QList<QWidget *> &CFramelessWindow::captionWidgets() const
{
    return m_captionWidgets;
}

bool CFramelessWindow::isCaptionAt(const QPoint &physicalPos, qreal devicePixelRatio) const
{
    // int() truncates toward zero, as the native hit-test does.
    const QPoint logicalPos(int(physicalPos.x() / devicePixelRatio), int(physicalPos.y() / devicePixelRatio));
    // At a ratio of 1.5, physical x 301 becomes logical 200. childAt finds the innermost child, so
    // a label lying on a caption widget blocks dragging unless it is registered too.
    QWidget *child = childAt(mapFromGlobal(logicalPos));
    return !child || m_captionWidgets.contains(child);
}

bool CFramelessWindow::event(QEvent *event)
{
    // Changing window flags replaces the native window; follow the new one.
    if (event->type() == QEvent::WinIdChange)
        watchScreenChanges();
    return QMainWindow::event(event);
}

void CFramelessWindow::mousePressEvent(QMouseEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    // Qt reports logical positions while isCaptionAt expects physical ones: logical 200 at ratio
    // 1.5 is passed as 300.
    const QPoint physicalPos = (event->screenPos() * ratio).toPoint();
    if (event->button() == Qt::LeftButton && isCaptionAt(physicalPos, ratio)) {
        // Some window managers refuse the system move; then the window follows the mouse itself.
        m_dragging = !windowHandle() || !windowHandle()->startSystemMove();
        // Where the window was gripped: a press at (150, 120) on a window at (100, 100) gives (50,
        // 20), and moving the mouse to (160, 120) then puts the window at (110, 100).
        m_dragOffset = event->globalPos() - pos();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void CFramelessWindow::mouseMoveEvent(QMouseEvent *event)
{
    // The button is tested besides the flag, so a release that never arrived here does not leave
    // the window following the pointer.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - m_dragOffset);
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void CFramelessWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void CFramelessWindow::moveEvent(QMoveEvent *event)
{
    keepFixedSize();
    QMainWindow::moveEvent(event);
}

// Runs for each new native window, whose QWindow may be another object. The unique connection
// keeps a repeated call on the same one from connecting twice.
void CFramelessWindow::watchScreenChanges()
{
    if (QWindow *window = windowHandle())
        connect(window, &QWindow::screenChanged, this, &CFramelessWindow::keepFixedSize, Qt::UniqueConnection);
}

// Compares first, so the many calls during a drag normally change nothing.
void CFramelessWindow::keepFixedSize()
{
    // Before setFixedWindowSize there is no size to keep.
    if (m_fixedSize.isValid() && size() != m_fixedSize)
        setFixedSize(m_fixedSize);
}
