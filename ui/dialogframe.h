#pragma once

#include <QRect>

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

// No button takes keyboard focus: a focused one draws a dotted box over its
// artwork.
void setUp(QDialog *dialog, const QSize &size);

} // namespace DialogFrame
