#pragma once

#include <QRect>

#include <initializer_list>

class QDialog;
class QWidget;

// What every dialog of the installer shares: borderless and translucent over
// its artwork, deleted once closed, fixed in size, centred over its parent.
namespace DialogFrame {

// Integer division truncates toward zero, also when the dialog is larger
// than the parent.
QRect centredGeometry(const QRect &parentGeometry, const QSize &size);

// Keeps the dialog where it is when it has no parent.
void centreOverParent(QWidget *dialog);

// The buttons given take no keyboard focus.
void setUp(QDialog *dialog, const QSize &size, std::initializer_list<QWidget *> buttons);

} // namespace DialogFrame
