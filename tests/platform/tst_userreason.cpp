// The reasons the system gives, as the person reads them.
#include "platform/directoryhandle.h"
#include "platform/userreason.h"

#include <QtTest>

class TestUserReason : public QObject
{
    Q_OBJECT

private slots:
    void mapsSystemReason_data();
    void mapsSystemReason();
    void qtFileReasonIsMapped();
};

void TestUserReason::mapsSystemReason_data()
{
    // The system's text is the input and the Chinese text the expected output. Inputs come from
    // errorText() where possible, so a row does not depend on one fixed wording of the system.
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");

    QTest::newRow("no space") << Platform::errorText(Platform::FileError::NoSpace) << "磁盘空间不足";
    QTest::newRow("quota") << Platform::errorText(Platform::FileError::QuotaExceeded) << "磁盘配额已用完";
    QTest::newRow("permission denied") << Platform::errorText(Platform::FileError::AccessDenied) << "权限不足";
    QTest::newRow("read-only file system")
        << Platform::errorText(Platform::FileError::ReadOnlyFileSystem) << "文件系统只读";
    QTest::newRow("file too large") << Platform::errorText(Platform::FileError::FileTooLarge) << "文件过大";
    QTest::newRow("name too long") << Platform::errorText(Platform::FileError::NameTooLong) << "文件名过长";
    QTest::newRow("no such file") << Platform::errorText(Platform::FileError::NotFound) << "文件或文件夹不存在";
    QTest::newRow("link in the way") << Platform::errorText(Platform::FileError::LinkInTheWay)
                                     << "路径中有符号链接，安装程序不经由链接写入";
    // A reason without a translation of its own passes through unchanged, so the person still sees
    // something.
    QTest::newRow("rarer reason, as the system says") << Platform::errorText(Platform::FileError::NotDirectory)
                                                      << Platform::errorText(Platform::FileError::NotDirectory);
    QTest::newRow("not a system reason") << "Truncated 7-Zip file body"
                                         << "Truncated 7-Zip file body";
    // Translation applies to a reason that is the whole text. One that stands after "cannot map: "
    // is left alone, as replacing part of it would mix two languages.
    QTest::newRow("a system reason inside a longer text")
        << "cannot map: " + Platform::errorText(Platform::FileError::NoSpace)
        << "cannot map: " + Platform::errorText(Platform::FileError::NoSpace);
    // No reason in means no reason out; an empty text must not turn into a general message.
    QTest::newRow("none") << QString() << QString();
}

void TestUserReason::mapsSystemReason()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QCOMPARE(Platform::userReason(reason), shown);
}

void TestUserReason::qtFileReasonIsMapped()
{
    // Qt's file classes put the same words to a failure as errorText().
    QFile file(QStringLiteral("/nonexistent-%1/file").arg(QCoreApplication::applicationPid()));
    // The parent folder is missing as well, and the pid in its name makes it unlikely that such a
    // folder exists. The failed open is what fills errorString() for the next check.
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(Platform::userReason(file.errorString()), QStringLiteral("文件或文件夹不存在"));
}

QTEST_GUILESS_MAIN(TestUserReason)
#include "tst_userreason.moc"
