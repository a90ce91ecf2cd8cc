// Prints every file of a 7z archive with its MD5, then the size of the
// installer's icon read through the ICO plugin, then shows a window and says
// once it is exposed. Under wine an exit code proves little: the printed lines
// are what the check compares.
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>

namespace {

// Writes UTF-8 bytes directly, so file names outside ASCII do not depend on the local code page.
void printLine(const QString &line)
{
    const QByteArray utf8 = line.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    // Flushed line by line, so what was printed survives if the process later hangs or is killed.
    std::fflush(stdout);
}

// Hashes the entry whose header was read last, block by block, so a large file is not held in
// memory as a whole. It uses up the entry's data and can run only once per header.
QByteArray entryMd5(archive *reader)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK)
        hash.addData(static_cast<const char *>(block), int(size));
    return hash.result().toHex();
}

bool listArchive(const QString &path)
{
    archive *reader = archive_read_new();
    archive_read_support_format_7zip(reader);
    // The wide variant takes paths that the Windows code page cannot express.
    bool ok = archive_read_open_filename_w(reader, path.toStdWString().c_str(), 64 * 1024) == ARCHIVE_OK;
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    // If opening failed, no header is asked for. Otherwise the loop ends with ARCHIVE_EOF after
    // the last entry or with an error, and status tells the two apart below.
    while (ok && (status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        // Directories and links have no content to hash.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const QString name = QString::fromWCharArray(archive_entry_pathname_w(entry));
        printLine(QString::fromLatin1(entryMd5(reader)) + QStringLiteral("  ") + name);
    }
    if (!ok || status != ARCHIVE_EOF)
        printLine(QStringLiteral("archive error: ") + QString::fromUtf8(archive_error_string(reader)));
    // Must follow the error output, since the error text belongs to the reader.
    archive_read_free(reader);
    return ok && status == ARCHIVE_EOF;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The program's own name is the first argument, so 2 means exactly one archive.
    if (args.size() != 2) {
        printLine(QStringLiteral("usage: tarvik-windows-smoke <archive.7z>"));
        return 2;
    }
    printLine(QStringLiteral("platform ") + QGuiApplication::platformName());
    if (!listArchive(args.at(1)))
        return 1;

    const QPixmap icon(QStringLiteral(":/smoke/icon.ico"));
    // An icon that cannot be decoded gives a null pixmap and prints as 0x0.
    printLine(QStringLiteral("icon %1x%2").arg(icon.width()).arg(icon.height()));

    QLabel window;
    window.setPixmap(icon);
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // windowHandle() is null until the native window has been created.
        if (window.windowHandle() && window.windowHandle()->isExposed()) {
            printLine(QStringLiteral("window exposed"));
            app.quit();
        }
    });
    poll.start(20);
    return app.exec();
}
