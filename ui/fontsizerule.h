#pragma once

class QWidget;

// Widgets carry their design font size in the dynamic property "fontSize";
// the point size shrinks as the display's logical DPI grows, so text keeps
// its size in pixels.
namespace FontSizeRule {

// fontSize * 192 / (dpiX + dpiY), in integer arithmetic.
int pointSize(int fontSize, int logicalDpiX, int logicalDpiY);

// Leaves widgets without a valid "fontSize" untouched.
void apply(QWidget *widget, int logicalDpiX, int logicalDpiY);

// Every QPushButton below window, at the window's logical DPI.
void applyToButtons(QWidget *window);

} // namespace FontSizeRule
