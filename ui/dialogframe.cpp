#include "dialogframe.h"

#include <QDialog>

namespace DialogFrame {

QRect centredGeometry(const QRect &parentGeometry, const QSize &size)
{
    return QRect(parentGeometry.x() + (parentGeometry.width() - size.width()) / 2,
                 parentGeometry.y() + (parentGeometry.height() - size.height()) / 2,
                 size.width(), size.height());
}

void centreOverParent(QWidget *dialog)
{
    const QWidget *parent = dialog->parentWidget();
    if (!parent)
        return;
    const QRect parentGeometry(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    dialog->setGeometry(centredGeometry(parentGeometry, dialog->size()));
}

void setUp(QDialog *dialog, const QSize &size, std::initializer_list<QWidget *> buttons)
{
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedSize(size);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    for (QWidget *button : buttons)
        button->setFocusPolicy(Qt::NoFocus);
    centreOverParent(dialog);
}

} // namespace DialogFrame
