#pragma once

#include "engine/qinstlthread.h"
#include "testenvironment.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

using Files = QMap<QString, QByteArray>;

// A payload made at test time: a source tree packed with 7zz, and a manifest
// with the right digest of every file unless a test says otherwise.
class PayloadFixture
{
public:
    explicit PayloadFixture(const QString &root);

    void addFile(const QString &name, const QByteArray &content);
    void addFiles(const Files &files);
    void addDirectory(const QString &name);
    // The source file's path, to set its permissions or time before packing.
    QString sourcePath(const QString &name) const;

    // Packs the source tree with "7zz a" and the given switches, writes the manifest.
    bool pack(const QStringList &switches = {});
    // An archive without entries, and an empty manifest.
    bool packEmpty();
    // Renames an entry in the packed archive ("7zz rn"); the manifest follows.
    bool renameEntry(const QString &from, const QString &to);
    // "7zz l -slt" of the archive.
    QString technicalListing() const;
    // Entry names in archive order.
    QStringList entryNames() const;

    QJsonObject manifest() const;
    void setManifest(const QJsonObject &manifest);
    void writeManifestText(const QByteArray &text);

    Files files() const;
    PayloadSource source() const;
    QString archivePath() const;

private:
    bool run7zz(const QStringList &arguments, QByteArray *output = nullptr) const;

    QString m_root;
    QString m_sourceDir;
    Files m_files;
    QJsonObject m_manifest;
};

// MD5 of data, lower-case hex.
QString md5Hex(const QByteArray &data);

// Every file and directory under dir, relative, directories with a trailing '/'.
QStringList treeOf(const QString &dir);

// What treeOf lists of the installer's own temporaries.
QStringList temporaries(const QString &dir);
