#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QSize>

// A borderless main window whose empty background moves it and whose size
// stays fixed, also across screens with other scale factors.
class CFramelessWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CFramelessWindow(QWidget *parent = nullptr);

    // Call once before the window is first shown.
    void setFixedWindowSize(int width, int height);

    // A child that still drags the window (a page background). Null and
    // duplicates are ignored; the window keeps no ownership.
    void addCaptionWidget(QWidget *widget);
    const QList<QWidget *> &captionWidgets() const;

    // Whether a press at a physical screen point drags the window: true where
    // no child is (hidden and mouse-transparent children do not count) or
    // where the child found is a caption widget.
    bool isCaptionAt(const QPoint &physicalPos, qreal devicePixelRatio) const;

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void watchScreenChanges();
    void keepFixedSize();

    QList<QWidget *> m_captionWidgets;
    QSize m_fixedSize{-1, -1};
    bool m_dragging = false;
    QPoint m_dragOffset;
};
