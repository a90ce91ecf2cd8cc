// Qt's own dialogs speak the interface's language once the embedded
// translation is installed.
#include "app/qttranslation.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

class TestQtTranslation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void directoryChooserTexts_data();
    void directoryChooserTexts();
    void directoryChooserButtons();
    void defaultLocaleIsChinese();
    void messageBoxButtons_data();
    void messageBoxButtons();
};

void TestQtTranslation::initTestCase()
{
    // Runs once before the other tests, which all rely on the translation. If it fails, QTest
    // skips them.
    QVERIFY(installQtTranslation(*qApp));
}

void TestQtTranslation::directoryChooserTexts_data()
{
    // The names are the ones Qt gives the labels inside its own file dialog.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    QTest::newRow("look in") << QStringLiteral("lookInLabel") << QStringLiteral("查找范围：");
    QTest::newRow("file name") << QStringLiteral("fileNameLabel") << QStringLiteral("目录：");
    QTest::newRow("file type") << QStringLiteral("fileTypeLabel") << QStringLiteral("文件类型：");
}

// The chooser the install path's browse button opens.
void TestQtTranslation::directoryChooserTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QFileDialog chooser(nullptr, QStringLiteral("选择安装文件夹"));
    // A native dialog would have no Qt labels for findChild to return.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // Directory mode is what turns the file name label into "目录：", as the table expects.
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    auto *label = chooser.findChild<QLabel *>(objectName);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
}

void TestQtTranslation::directoryChooserButtons()
{
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    auto *buttons = chooser.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    // In directory mode the Open button reads "choose" instead of "open"; &C marks its shortcut
    // key.
    QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("选择(&C)"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

void TestQtTranslation::defaultLocaleIsChinese()
{
    // A default-constructed QLocale follows the application's default, not the test's own choice.
    // Day 17 cannot be taken for a month, so the order of the fields is unmistakable.
    QCOMPARE(QLocale().toString(QDate(2026, 12, 17), QLocale::ShortFormat), QStringLiteral("2026/12/17"));
    QVERIFY(QLocale().monthName(12).contains(QStringLiteral("月")));
}

void TestQtTranslation::messageBoxButtons_data()
{
    // Stored as int, so the enum needs no metatype registration; the test casts it back.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");

    QTest::newRow("ok") << int(QMessageBox::Ok) << QStringLiteral("确定");
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << QStringLiteral("取消");
    QTest::newRow("yes") << int(QMessageBox::Yes) << QStringLiteral("是(&Y)");
    QTest::newRow("no") << int(QMessageBox::No) << QStringLiteral("否(&N)");
}

void TestQtTranslation::messageBoxButtons()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    QMessageBox box;
    // One standard button for each row, so the button looked up is the one just created.
    box.setStandardButtons(QMessageBox::StandardButton(button));
    QAbstractButton *shown = box.button(QMessageBox::StandardButton(button));
    QVERIFY(shown);
    QCOMPARE(shown->text(), text);
}

// Creates the QApplication that the widgets and qApp need.
QTEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
