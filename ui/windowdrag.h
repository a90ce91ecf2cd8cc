#pragma once

#include <QObject>
#include <QPoint>

class QMouseEvent;
class QWidget;

// Moves a borderless top-level widget while the left button drags one of
// its empty areas: presses that a child takes (a button) never reach it.
// Installs itself on the widget, which owns it.
class WindowDrag : public QObject
{
    Q_OBJECT
public:
    explicit WindowDrag(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void press(const QMouseEvent *event);
    void move(const QMouseEvent *event);

    QWidget *m_window;
    bool m_pressed = false;
    QPoint m_offset;
};
