/*
 * Sets up a disposable machine for the registration tests and reads back what an installation left
 * in it. The constructor redirects the environment first, and the path methods then derive every
 * location from the same temporary root, with privilege choosing between system and user folders.
 * Unreadable files give empty results instead of errors. The checks use QtTest macros, which on
 * failure leave only the helper: the test is marked as failed, but its caller carries on.
 */
#include "installationtree.h"

#include "platform/systemfolders.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {

const QString kShortcutFile = QStringLiteral("/泽托加速器.desktop");

} // namespace

InstallationTree::InstallationTree()
{
    pointEnvironmentAt(m_dir.path());
    // Only the desktop folder is made in advance; the menu and autostart folders do not exist
    // until something is written there.
    QDir().mkpath(desktopDir());
}

void InstallationTree::pointEnvironmentAt(const QString &dir)
{
    TestEnvironment::isolate(dir);
}

QString InstallationTree::path(const QString &relative) const
{
    return m_dir.path() + QLatin1Char('/') + relative;
}

QString InstallationTree::desktopDir() const
{
    return path(QStringLiteral("home/Desktop"));
}

QString InstallationTree::menuDir() const
{
    return Platform::isPrivileged() ? path(QStringLiteral("usr/share/applications"))
                                    : path(QStringLiteral("home/.local/share/applications"));
}

QString InstallationTree::autoStartDir() const
{
    return Platform::isPrivileged() ? path(QStringLiteral("etc/xdg/autostart"))
                                    : path(QStringLiteral("home/.config/autostart"));
}

QString InstallationTree::desktopShortcut() const
{
    return desktopDir() + kShortcutFile;
}
QString InstallationTree::menuShortcut() const
{
    return menuDir() + kShortcutFile;
}

QString InstallationTree::autoStartEntry() const
{
    return autoStartDir() + QStringLiteral("/electron.app.lanmo.desktop");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QMap<QString, QString> desktopEntryValues(const QString &path)
{
    QMap<QString, QString> values;
    const QList<QByteArray> lines = readAll(path).split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        // Splits at the first equals sign, so a value may contain more of them. Group headers have
        // none and drop out; of a repeated key the last value stays.
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

void verifyKeyValues(const Platform::RegistryKey &key, const QMap<QString, QVariant> &expected)
{
    QStringList names = key.valueNames();
    // The keys of a QMap come in ascending order, so the names must be sorted to match. Comparing
    // the whole lists also catches a surplus value.
    names.sort();
    QCOMPARE(names, expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant value = key.value(it.key());
        // Comparing variants may convert between types, so a number stored with another type could
        // pass without this check.
        QVERIFY2(value.userType() == it.value().userType(), qPrintable(it.key()));
        QCOMPARE(value, it.value());
    }
}

void verifyValidDesktopEntry(const QString &path)
{
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY2(validator.waitForFinished(30000), "desktop-file-validate did not run");
    const QByteArray output = validator.readAll();
    // Warnings count as failures: they may come with exit code 0, but then the output is not
    // empty.
    QVERIFY2(validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0 && output.isEmpty(),
             output.constData());
}

QStringList desktopFilesIn(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.desktop")}, QDir::Files);
}

QStringList logMessages(const QString &logFile, qint64 offset)
{
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    QStringList messages;
    const QString marker = QStringLiteral(" Info:");
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        const int at = text.indexOf(marker);
        // Keeps what follows the marker: in "x Info:done" it is found at 1, has 6 characters, and
        // the text from 7 on is "done".
        if (at >= 0)
            messages << text.mid(at + marker.size());
    }
    return messages;
}
