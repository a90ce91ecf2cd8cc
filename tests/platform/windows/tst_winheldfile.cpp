// A file another program holds open without sharing delete, as a scanner
// or a program still running does: replacing it waits for that program to
// let go, for a few seconds, then fails saying so.
#include "platform/directoryhandle.h"
#include "platform/userreason.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using Platform::DirectoryHandle;

namespace {

bool writeText(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Starts the holder on path; it says "held" once the file is open.
bool hold(QProcess *holder, const QString &path, int milliseconds)
{
    holder->start(QCoreApplication::applicationDirPath() + QStringLiteral("/holdfile.exe"),
                  {QDir::toNativeSeparators(path), QString::number(milliseconds)});
    while (holder->waitForReadyRead(30000)) {
        if (holder->readAllStandardOutput().contains("held"))
            return true;
    }
    return false;
}

} // namespace

class TestWinHeldFile : public QObject
{
    Q_OBJECT
private slots:
    void replaceWaitsForHolder_data();
    void replaceWaitsForHolder();
    void folderInTheWayIsNotHeld();
};

void TestWinHeldFile::replaceWaitsForHolder_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("letsGo");
    QTest::newRow("installed file, let go") << QStringLiteral("app.dll") << true;
    QTest::newRow("installed file, never let go") << QStringLiteral("app.dll") << false;
    QTest::newRow("new file, let go") << QStringLiteral("staged") << true;
    QTest::newRow("new file, never let go") << QStringLiteral("staged") << false;
}

void TestWinHeldFile::replaceWaitsForHolder()
{
    QFETCH(QString, held);
    QFETCH(bool, letsGo);
    QTemporaryDir dir;
    QVERIFY(writeText(dir.filePath(QStringLiteral("app.dll")), "old"));
    QVERIFY(writeText(dir.filePath(QStringLiteral("staged")), "new"));
    const DirectoryHandle handle = DirectoryHandle::open(dir.path());
    QVERIFY(handle.isValid());

    QProcess holder;
    QVERIFY2(hold(&holder, dir.filePath(held), letsGo ? 1000 : -1), holder.readAllStandardError().constData());
    QString error;
    QElapsedTimer elapsed;
    elapsed.start();
    const bool renamed = handle.rename(QStringLiteral("staged"), handle, QStringLiteral("app.dll"), &error);
    if (!letsGo)
        holder.kill();
    QVERIFY(holder.waitForFinished(30000));

    if (letsGo) {
        QVERIFY2(renamed, qPrintable(error));
        QCOMPARE(readText(dir.filePath(QStringLiteral("app.dll"))), QByteArray("new"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("staged"))));
        return;
    }
    QVERIFY(!renamed);
    QCOMPARE(Platform::userReason(error), QStringLiteral("文件正被其他程序使用"));
    QCOMPARE(readText(dir.filePath(QStringLiteral("app.dll"))), QByteArray("old"));
    QCOMPARE(readText(dir.filePath(QStringLiteral("staged"))), QByteArray("new"));
    // A holder that never lets go ends the wait, however slow the machine.
    QVERIFY2(elapsed.elapsed() < 60000, qPrintable(QString::number(elapsed.elapsed())));
}

// A real refusal is not mistaken for a held file.
void TestWinHeldFile::folderInTheWayIsNotHeld()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("app.dll")));
    QVERIFY(writeText(dir.filePath(QStringLiteral("staged")), "new"));
    const DirectoryHandle handle = DirectoryHandle::open(dir.path());
    QString error;
    QVERIFY(!handle.rename(QStringLiteral("staged"), handle, QStringLiteral("app.dll"), &error));
    QVERIFY2(Platform::userReason(error) != QStringLiteral("文件正被其他程序使用"), qPrintable(error));
    QCOMPARE(readText(dir.filePath(QStringLiteral("staged"))), QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestWinHeldFile)
#include "tst_winheldfile.moc"
