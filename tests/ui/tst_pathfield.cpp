// The path field as a person reads and types it: with the system's own
// separators (backslashes on Windows), read back into the installer's form.
#include "core/installerinfo.h"
#include "isolatedcontext.h"
#include "mainwindow.h"
#include "modaldriver.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

class TestPathField : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void shownWithNativeSeparators_data();
    void shownWithNativeSeparators();
    void typedPathIsReadBack_data();
    void typedPathIsReadBack();

private:
    std::unique_ptr<MainWindow> window(InstallerInfo &info) const;

    std::unique_ptr<IsolatedContext> m_context;
};

void TestPathField::initTestCase()
{
    m_context = std::make_unique<IsolatedContext>();
    QVERIFY(m_context->isValid());
}

std::unique_ptr<MainWindow> TestPathField::window(InstallerInfo &info) const
{
    // Nothing here gets as far as reading the payload.
    const PayloadSource nowhere{m_context->path("missing.7z"), m_context->path("missing.json")};
    auto window = std::make_unique<MainWindow>(info, nowhere);
    window->show();
    return window;
}

void TestPathField::shownWithNativeSeparators_data()
{
    QTest::addColumn<QString>("path"); // in the test's tree
    QTest::newRow("program files") << "Program Files (x86)/Zelto";
    QTest::newRow("chinese, spaces, deeper") << "游戏 目录/a/b/泽托";
}

void TestPathField::shownWithNativeSeparators()
{
    QFETCH(QString, path);
    InstallerInfo info;
    info.setInstallPath(m_context->path(path));
    const auto shown = window(info);

    const QString text = shown->findChild<QLineEdit *>(QStringLiteral("instlPath"))->text();
    QCOMPARE(text, QDir::toNativeSeparators(m_context->path(path)));
    // A mixed path would show either separator, whatever the system.
    QVERIFY2(!text.contains(QLatin1Char(QDir::separator() == QLatin1Char('/') ? '\\' : '/')), qPrintable(text));
}

void TestPathField::typedPathIsReadBack_data()
{
    QTest::addColumn<bool>("native");
    QTest::newRow("native separators") << true;
    QTest::newRow("forward slashes") << false;
}

void TestPathField::typedPathIsReadBack()
{
    QFETCH(bool, native);
    // An existing folder: the question that follows is declined, so nothing is installed.
    // Typed key by key, so ASCII only.
    const QString folder = m_context->path(QStringLiteral("existing/Zelto"));
    QVERIFY(QDir().mkpath(folder));
    InstallerInfo info;
    const auto shown = window(info);
    shown->findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"))->setChecked(true);
    shown->findChild<QPushButton *>(QStringLiteral("btnCheckCustomInstl"))->click();
    auto *field = shown->findChild<QLineEdit *>(QStringLiteral("instlPath"));
    field->clear();
    QTest::keyClicks(field, native ? QDir::toNativeSeparators(folder) : folder);

    ModalDriver driver({false});
    shown->findChild<QPushButton *>(QStringLiteral("btnInstall2"))->click();

    QCOMPARE(driver.kinds(), QStringList{QStringLiteral("direxistdialogex")});
    QCOMPARE(info.installPath(), folder);
}

QTEST_MAIN(TestPathField)
#include "tst_pathfield.moc"
