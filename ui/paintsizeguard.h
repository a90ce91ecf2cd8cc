#pragma once

#include <QSize>

class QWidget;

// Puts a window back to the size of its first paint when the platform
// changes it, for instance on a move to a screen with another scale factor.
// One guard serves every window of a class, so each class keeps one.
class PaintSizeGuard
{
public:
    // Call at the start of each paint event.
    void check(QWidget *widget);

private:
    bool m_taken = false;
    QSize m_size;
    qreal m_ratio = 1.0;
    bool m_restoreScheduled = false;
};
