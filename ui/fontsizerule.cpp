/*
 * Converts design font sizes to points using the mean of both logical DPIs, and sets them on
 * widgets that carry one.
 */
#include "fontsizerule.h"

#include <QPushButton>
#include <QVariant>

namespace FontSizeRule {

int pointSize(int fontSize, int logicalDpiX, int logicalDpiY)
{
    // At 96 DPI the size is unchanged; at 144, 12 * 192 / 288 gives 8. Fractions are dropped.
    return fontSize * 192 / (logicalDpiX + logicalDpiY);
}

void apply(QWidget *widget, int logicalDpiX, int logicalDpiY)
{
    const QVariant fontSize = widget->property("fontSize");
    if (!fontSize.isValid())
        return;
    QFont font = widget->font();
    font.setPointSize(pointSize(fontSize.toInt(), logicalDpiX, logicalDpiY));
    widget->setFont(font);
}

void applyToButtons(QWidget *window)
{
    const auto buttons = window->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        apply(button, window->logicalDpiX(), window->logicalDpiY());
}

} // namespace FontSizeRule
