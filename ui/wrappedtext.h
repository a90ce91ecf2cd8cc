#pragma once

#include <QString>

class QFont;

namespace WrappedText {

// text with a line feed wherever a line would pass width pixels in font:
// at a word boundary where there is one, else anywhere, so a long path or
// digest is broken instead of cut off. Line ends of the text ("\r\n", "\n")
// are kept as line feeds; nothing else changes.
QString wrap(const QString &text, const QFont &font, int width);

} // namespace WrappedText
