#include "wrappedtext.h"

#include <QFont>
#include <QRegularExpression>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QVector>

namespace WrappedText {

namespace {

// Marks that steer the line breaker and are taken out of the result again.
constexpr QChar kBreakHere(0x200B);    // zero-width space: a line may end here
constexpr QChar kKeepTogether(0x2060); // word joiner: no line ends here

bool isHan(QChar c)
{
    return c.script() == QChar::Script_Han;
}

// Characters of paragraph that the pattern matches.
QVector<bool> matched(const QString &paragraph, const QRegularExpression &pattern)
{
    QVector<bool> inside(paragraph.size(), false);
    for (auto it = pattern.globalMatch(paragraph); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        for (int i = match.capturedStart(); i < match.capturedEnd(); ++i)
            inside[i] = true;
    }
    return inside;
}

// Where the breaker may end a line, beyond spaces and punctuation: after a
// path separator (not after a hyphen inside a path) and anywhere inside a
// digest. Qt has no dictionary for Chinese words and would break between
// any two characters: a run of Chinese characters is kept whole unless it
// does not fit on a line at all.
QString markBreaks(const QString &paragraph)
{
    static const QRegularExpression path(QStringLiteral("[/\\\\][^\\s()（）]+"));
    static const QRegularExpression digest(QStringLiteral("[0-9A-Fa-f]{16,}"));
    const QVector<bool> inPath = matched(paragraph, path);
    const QVector<bool> inDigest = matched(paragraph, digest);
    QString marked;
    marked.reserve(paragraph.size() * 2);
    for (int i = 0; i < paragraph.size(); ++i) {
        const QChar c = paragraph.at(i);
        marked.append(c);
        if (i + 1 == paragraph.size())
            break;
        const QChar next = paragraph.at(i + 1);
        const bool separator = c == QLatin1Char('/') || c == QLatin1Char('\\');
        if (separator && next != c)
            marked.append(kBreakHere);
        else if (inDigest[i] && inDigest[i + 1])
            marked.append(kBreakHere);
        else if ((isHan(c) && isHan(next)) || (inPath[i] && c == QLatin1Char('-')))
            marked.append(kKeepTogether);
    }
    return marked;
}

QString unmarked(QString line)
{
    return line.remove(kBreakHere).remove(kKeepTogether);
}

QStringList wrapParagraph(const QString &paragraph, const QFont &font, int width)
{
    const QString marked = markBreaks(paragraph);
    QTextLayout layout(marked, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(unmarked(marked.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

} // namespace

QString wrap(const QString &text, const QFont &font, int width)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines;
    for (const QString &paragraph : text.split(lineEnd))
        lines += wrapParagraph(paragraph, font, width);
    return lines.join(QLatin1Char('\n'));
}

} // namespace WrappedText
