#include "filename.h"

#include <QDirIterator>
#include <QFile>

#include <dirent.h>

#include <memory>

namespace {

constexpr ushort kFirstStrayByte = 0xef80;
constexpr ushort kLastStrayByte = 0xefff;

// The length of the well-formed UTF-8 sequence at name[at], 0 when none
// starts there: no overlong form, no surrogate, nothing past U+10FFFF.
int sequenceLength(const QByteArray &name, int at)
{
    const auto byte = [&](int i) { return i < name.size() ? uchar(name.at(i)) : uchar(0); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    uint code = 0;
    uint smallest = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1fu, smallest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0fu, smallest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        const uchar next = byte(at + i);
        if ((next & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3fu);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code >= smallest && code <= 0x10ffff && !surrogate ? length : 0;
}

// The first name in dir that is not UTF-8, or empty; an unreadable dir is
// left to 7zz, which refuses it with its own reason.
QByteArray firstNotUtf8In(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    const std::unique_ptr<DIR, int (*)(DIR *)> stream(::opendir(path.constData()), ::closedir);
    if (!stream)
        return QByteArray();
    while (const dirent *entry = ::readdir(stream.get())) {
        const QByteArray name(entry->d_name);
        if (!FileName::isUtf8(name))
            return path + '/' + name;
    }
    return QByteArray();
}

} // namespace

namespace FileName {

bool isUtf8(const QByteArray &name)
{
    for (int at = 0; at < name.size();) {
        const int length = sequenceLength(name, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

QString escaped(const QByteArray &name)
{
    QString text;
    for (int at = 0; at < name.size();) {
        const int length = sequenceLength(name, at);
        if (length > 0) {
            text += QString::fromUtf8(name.constData() + at, length);
            at += length;
        } else {
            text += QStringLiteral("\\x%1").arg(uchar(name.at(at)), 2, 16, QLatin1Char('0'));
            ++at;
        }
    }
    return text;
}

// Qt lists no name that is not UTF-8, so each directory it does list is read
// again byte by byte; a directory with such a name is never entered.
QByteArray firstNotUtf8(const QString &dir)
{
    QByteArray found = firstNotUtf8In(dir);
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (found.isEmpty() && it.hasNext())
        found = firstNotUtf8In(it.next());
    return found;
}

QString strayBytes(const QString &storedName)
{
    QString text;
    bool found = false;
    for (const QChar c : storedName) {
        if (c.unicode() >= kFirstStrayByte && c.unicode() <= kLastStrayByte) {
            text += QStringLiteral("\\x%1").arg(c.unicode() - 0xef00, 2, 16, QLatin1Char('0'));
            found = true;
        } else {
            text += c;
        }
    }
    return found ? text : QString();
}

} // namespace FileName
