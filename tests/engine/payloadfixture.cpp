/*
 * Builds a payload on disk by running the external 7zz program over a source tree. Two records go
 * along with it: file contents by name with '/', and MD5 digests by the same name with
 * backslashes. Files are added first, then pack() creates the archive and writes the manifest;
 * renaming and listing need that archive. Afterwards a test can replace the manifest to make it
 * disagree with the files.
 */
#include "payloadfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

PayloadFixture::PayloadFixture(const QString &root)
    : m_root(root)
    , m_sourceDir(root + QStringLiteral("/source"))
{
    QDir().mkpath(m_sourceDir);
}

void PayloadFixture::addFile(const QString &name, const QByteArray &content)
{
    const QString path = sourcePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    m_files.insert(name, content);
    // replace() changes the string in place, hence the copy. "d/a.txt" gets the key "d\a.txt".
    m_manifest.insert(QString(name).replace(QLatin1Char('/'), QLatin1Char('\\')), md5Hex(content));
}

void PayloadFixture::addFiles(const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        addFile(it.key(), it.value());
}

void PayloadFixture::addDirectory(const QString &name)
{
    QDir().mkpath(sourcePath(name));
}

QString PayloadFixture::sourcePath(const QString &name) const
{
    return m_sourceDir + QLatin1Char('/') + name;
}

bool PayloadFixture::pack(const QStringList &switches)
{
    // "7zz a" adds to an existing archive, so entries from an earlier call would survive.
    QFile::remove(archivePath());
    // Only the top level is listed, as 7zz descends into folders itself. Without Hidden, names
    // with a leading dot would be missing.
    const QStringList entries = QDir(m_sourceDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!run7zz(QStringList{"a", "-snl", archivePath()} + switches + entries))
        return false;
    setManifest(m_manifest);
    return true;
}

bool PayloadFixture::packEmpty()
{
    // 7zz makes no empty archive directly; one without its only file is one.
    const QString placeholder = QStringLiteral("placeholder");
    QFile(sourcePath(placeholder)).open(QIODevice::WriteOnly);
    const bool packed = run7zz({"a", archivePath(), placeholder}) && run7zz({"d", archivePath(), placeholder});
    QFile::remove(sourcePath(placeholder));
    // This also drops the digests recorded so far, while files() keeps its contents.
    setManifest(QJsonObject());
    return packed;
}

// If 7zz fails, the listing is empty and so is the result.
QStringList PayloadFixture::entryNames() const
{
    QStringList names;
    const QStringList lines = technicalListing().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Path = ")))
            names << line.mid(7);
    }
    // The first path is the archive's own.
    return names.mid(1);
}

bool PayloadFixture::renameEntry(const QString &from, const QString &to)
{
    if (!run7zz({"rn", archivePath(), from, to}))
        return false;
    // take() removes the old name and hands over its value, so both records move together. The
    // source tree keeps the old name, so another pack() would bring it back into the archive.
    m_files.insert(to, m_files.take(from));
    m_manifest.insert(QString(to).replace(QLatin1Char('/'), QLatin1Char('\\')),
                      m_manifest.take(QString(from).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    setManifest(m_manifest);
    return true;
}

QString PayloadFixture::technicalListing() const
{
    QByteArray output;
    run7zz({"l", "-slt", archivePath()}, &output);
    return QString::fromUtf8(output);
}

QJsonObject PayloadFixture::manifest() const
{
    return m_manifest;
}

void PayloadFixture::setManifest(const QJsonObject &manifest)
{
    m_manifest = manifest;
    writeManifestText(QJsonDocument(manifest).toJson());
}

// Writes the text as given, valid JSON or not, and leaves the record behind manifest() unchanged.
void PayloadFixture::writeManifestText(const QByteArray &text)
{
    QFile file(source().manifestPath);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

Files PayloadFixture::files() const
{
    return m_files;
}

PayloadSource PayloadFixture::source() const
{
    PayloadSource source;
    source.archivePath = archivePath();
    source.manifestPath = m_root + QStringLiteral("/fileMd5.json");
    return source;
}

QString PayloadFixture::archivePath() const
{
    return m_root + QStringLiteral("/payload.7z");
}

bool PayloadFixture::run7zz(const QStringList &arguments, QByteArray *output) const
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (program.isEmpty())
        return false;
    QProcess process;
    // Entry names are relative to the source folder. The root must be an absolute path, or 7zz
    // would look for the archive below this folder.
    process.setWorkingDirectory(m_sourceDir);
    process.start(program, QStringList{"-bd"} + arguments);
    // Waits without a time limit. A program that could not start also ends up here.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "7zz" << arguments << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QStringList treeOf(const QString &dir)
{
    QStringList tree;
    // System makes links without a target show up too.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(dir).relativeFilePath(path);
        // A link to a folder is listed like a file, without the slash.
        tree << (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    // The order of a directory listing is not defined, so sorting makes results comparable.
    tree.sort();
    return tree;
}

QStringList temporaries(const QString &dir)
{
    // The text is searched in the whole relative path, so entries inside a matching folder are
    // listed too.
    return treeOf(dir).filter(QStringLiteral(".tarvik-"));
}
