#include "dialogframe.h"

#include "platform/windowcomposition.h"

#include <QDialog>
#include <QEvent>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QRegion>

namespace {

// The panel of the dialogs' artwork: its colour, and the radius of its
// corners once stretched over a dialog.
const QColor kPanelColour(0x1C, 0x22, 0x32);
constexpr qreal kCornerRadius = 12;

// Cuts an opaque dialog's corners round like its artwork, at every size it
// takes (a notice grows with its text).
class RoundedOutline : public QObject
{
public:
    using QObject::QObject;

    static void apply(QWidget *widget)
    {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(widget->rect()), kCornerRadius, kCornerRadius);
        widget->setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            apply(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }
};

// Where translucent dialogs would not reach the screen: opaque in the
// artwork's colour, corners cut by a window shape.
void makeOpaque(QDialog *dialog)
{
    QPalette panel = dialog->palette();
    panel.setColor(QPalette::Window, kPanelColour);
    dialog->setPalette(panel);
    dialog->setAutoFillBackground(true);
    dialog->installEventFilter(new RoundedOutline(dialog));
    RoundedOutline::apply(dialog);
}

} // namespace

namespace DialogFrame {

QRect centredGeometry(const QRect &parentGeometry, const QSize &size)
{
    return QRect(parentGeometry.x() + (parentGeometry.width() - size.width()) / 2,
                 parentGeometry.y() + (parentGeometry.height() - size.height()) / 2, size.width(), size.height());
}

void centreOverParent(QWidget *dialog)
{
    const QWidget *parent = dialog->parentWidget();
    if (!parent)
        return;
    const QRect parentGeometry(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    dialog->setGeometry(centredGeometry(parentGeometry, dialog->size()));
}

void setUp(QDialog *dialog, const QSize &size)
{
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedSize(size);
    if (Platform::translucentWindowsStack())
        dialog->setAttribute(Qt::WA_TranslucentBackground);
    else
        makeOpaque(dialog);
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::NoFocus);
    centreOverParent(dialog);
}

} // namespace DialogFrame
