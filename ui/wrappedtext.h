#pragma once

#include <QString>

class QFont;

namespace WrappedText {

// text with a line feed wherever a line would pass width pixels in font:
// at a space, after punctuation, after a path separator or inside a hex
// digest, keeping runs of Chinese characters whole; a run or word wider than
// a line is broken anywhere, so nothing is cut off. Line ends of the text
// ("\r\n", "\n") are kept as line feeds; nothing else changes.
QString wrap(const QString &text, const QFont &font, int width);

} // namespace WrappedText
