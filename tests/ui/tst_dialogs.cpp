/*
 * Checks a set of modal dialogs through Qt Test: their form layout, results, message text,
 * placement, focus policy, links and dragging. The factories map turns a row's dialog key into a
 * new dialog, and most tests reach it through create(), while a few construct the dialog directly.
 * Data functions fill the tables and the test of the same name fetches one row per run. Each run
 * gets a fresh parent widget that owns the dialogs, so one that is still open when a check fails
 * goes away with it in cleanup(). The isolated context is made once, before the first dialog, and
 * stays for the whole run.
 */
#include "agreementnotifydialog.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "isolatedcontext.h"
#include "processexistdialogex.h"
#include "settings.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

// headerBar_data() stores this type in a test column and headerBar() fetches it, which needs a
// registered metatype. The macro has to stand at global scope, ahead of both uses.
Q_DECLARE_METATYPE(direxistdialog::Heading)

namespace {

using DialogFactory = std::function<QDialog *(QWidget *parent)>;

// Row keys name the dialog as the main window creates it.
const QMap<QString, DialogFactory> &factories()
{
    // Built once, on the first call. The lambdas only run when a test asks for a dialog, and each
    // hands its dialog to the parent passed in. The keys must match the dialog column of the test
    // tables exactly, including the mode suffix of direxistdialog.
    static const QMap<QString, DialogFactory> map{
        {QStringLiteral("direxistdialog 0"), [](QWidget *p) { return new direxistdialog(p); }},
        {QStringLiteral("direxistdialog 1"),
         [](QWidget *p) { return new direxistdialog(p, direxistdialog::Heading::HeaderBar); }},
        {QStringLiteral("direxistdialogex"), [](QWidget *p) { return new direxistdialogex(p); }},
        {QStringLiteral("processexistdialogex"), [](QWidget *p) { return new processexistdialogex(p); }},
        {QStringLiteral("ExitDialog"), [](QWidget *p) { return new ExitDialog(QStringLiteral("泽托加速器"), p); }},
        {QStringLiteral("AgreementNotifyDialog"), [](QWidget *p) { return new AgreementNotifyDialog(p); }},
    };
    return map;
}

// One widget of a dialog's form, as the form tables give it.
struct FormRow
{
    // A key of factories(), which may differ from the dialog's object name: key "direxistdialog 0"
    // belongs to the object "direxistdialogue".
    const char *dialog;
    const char *name;
    const char *className;
    // Object name of the direct parent, not its class. Children of the header strip give "widget"
    // here.
    const char *parent;
    // Relative to the parent named above, so a btnClose at (362, 5) is measured from the corner of
    // "widget".
    QRect geometry;
    int fontSize; // 0: no "fontSize" property
    // UTF-8 bytes. Empty also stands for widgets that have no text property, such as a plain
    // QWidget.
    const char *text;
    // Visibility once the dialog is shown, not the state straight after construction.
    bool visible;
};

// The same words as the lbNotify row of "direxistdialog 0" below. notifyText() expects them when
// only empty text has been set, so the two must change together.
const QString kFolderQuestion = QStringLiteral("文件夹：，已存在，您想继续安装吗？");

// One row a line: the table reads as the forms do.
// clang-format off
const FormRow kFormRows[] = {
    {"direxistdialog 0", "btnCancel", "QPushButton", "direxistdialogue", {210, 190, 173, 40}, 12, "取消", true},
    {"direxistdialog 0", "lbNotify", "QLabel", "direxistdialogue", {60, 90, 281, 71}, 0, "文件夹：，已存在，您想继续安装吗？", true},
    {"direxistdialog 0", "btnOK", "QPushButton", "direxistdialogue", {20, 190, 173, 40}, 12, "确认", true},
    {"direxistdialog 0", "title", "QLabel", "direxistdialogue", {150, 50, 100, 20}, 0, "温馨提示", true},
    {"direxistdialog 0", "widget", "QWidget", "direxistdialogue", {0, 0, 400, 248}, 0, "", true},
    {"direxistdialog 0", "headtitle", "QLabel", "widget", {15, 10, 141, 20}, 0, "安装路径提示", false},
    {"direxistdialog 0", "btnClose", "QPushButton", "widget", {362, 5, 32, 32}, 0, "", false},
    {"direxistdialog 0", "headlogo", "QLabel", "direxistdialogue", {180, 40, 40, 40}, 0, "", false},

    {"direxistdialogex", "btnCancel", "QPushButton", "direxistdialoguex", {210, 230, 173, 40}, 12, "取消", true},
    {"direxistdialogex", "lbNotify", "QLabel", "direxistdialoguex", {100, 130, 281, 71}, 0, "1、覆盖当前文件夹内同名文件 \n2、卸载时删除文件夹内所有文件", true},
    {"direxistdialogex", "btnOK", "QPushButton", "direxistdialoguex", {20, 230, 173, 40}, 12, "继续", true},
    {"direxistdialogex", "title", "QLabel", "direxistdialoguex", {54, 100, 300, 20}, 0, "当前安装路径文件夹已存在，继续安装会：", true},
    {"direxistdialogex", "widget", "QWidget", "direxistdialoguex", {0, 0, 400, 292}, 0, "", true},
    {"direxistdialogex", "headtitle", "QLabel", "widget", {15, 10, 141, 20}, 0, "安装路径提示", true},
    {"direxistdialogex", "btnClose", "QPushButton", "widget", {362, 5, 32, 32}, 0, "", true},
    {"direxistdialogex", "headlogo", "QLabel", "direxistdialoguex", {180, 40, 40, 40}, 0, "", true},

    {"processexistdialogex", "btnCancel", "QPushButton", "processexistdialogue", {210, 210, 173, 40}, 12, "取消", true},
    {"processexistdialogex", "lbNotify", "QLabel", "processexistdialogue", {606, 90, 281, 71}, 0, "文件夹：，已存在，您想继续安装吗？", true},
    {"processexistdialogex", "btnOK", "QPushButton", "processexistdialogue", {20, 210, 173, 40}, 12, "确认", true},
    {"processexistdialogex", "title", "QLabel", "processexistdialogue", {59, 110, 291, 51}, 0, "泽托加速器已经在运行，是否强制关闭后\n继续安装？", true},
    {"processexistdialogex", "widget", "QWidget", "processexistdialogue", {0, 0, 400, 272}, 0, "", true},
    {"processexistdialogex", "headtitle", "QLabel", "widget", {15, 10, 141, 20}, 0, "安装过程提示", true},
    {"processexistdialogex", "btnClose", "QPushButton", "widget", {362, 5, 32, 32}, 0, "", true},
    {"processexistdialogex", "headlogo", "QLabel", "processexistdialogue", {180, 40, 40, 40}, 0, "", true},

    {"ExitDialog", "btnOK", "QPushButton", "ExitDialog", {210, 180, 173, 40}, 12, "确认退出", true},
    {"ExitDialog", "btnCancel", "QPushButton", "ExitDialog", {20, 180, 173, 40}, 12, "取消", true},
    {"ExitDialog", "label", "QLabel", "ExitDialog", {170, 50, 60, 60}, 0, "", true},
    {"ExitDialog", "labExitNotify", "QLabel", "ExitDialog", {30, 130, 340, 20}, 0, "是否确认退出泽托加速器安装程序？", true},
    {"ExitDialog", "widget", "QWidget", "ExitDialog", {0, 0, 400, 260}, 0, "", true},

    {"AgreementNotifyDialog", "title", "QLabel", "AgreementNotifyDialog", {150, 50, 100, 20}, 0, "温馨提示", true},
    {"AgreementNotifyDialog", "btnUserAgreement", "QPushButton", "AgreementNotifyDialog", {130, 120, 70, 16}, 9, "《用户协议》", true},
    {"AgreementNotifyDialog", "btnPrivacyAgreement", "QPushButton", "AgreementNotifyDialog", {200, 120, 70, 16}, 9, "《隐私协议》", true},
    {"AgreementNotifyDialog", "label", "QLabel", "AgreementNotifyDialog", {100, 90, 200, 16}, 0, "点击确认表示您已阅读并同意", true},
    {"AgreementNotifyDialog", "btnCancel", "QPushButton", "AgreementNotifyDialog", {210, 170, 173, 40}, 12, "取消", true},
    {"AgreementNotifyDialog", "btnOK", "QPushButton", "AgreementNotifyDialog", {20, 170, 173, 40}, 12, "确认", true},
    {"AgreementNotifyDialog", "widget", "QWidget", "AgreementNotifyDialog", {0, 0, 400, 260}, 0, "", true},
};
// clang-format on

// Stands in for the browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // In order of arrival and with duplicates kept, so a link that opened twice would fail the
    // comparison with a one-element list.
    QList<QUrl> urls;
public slots:
    // Called by name through the string given to setUrlHandler(), so it has to remain a slot with
    // this name and a single QUrl argument.
    void open(const QUrl &url) { urls.append(url); }
};

// Delivers a mouse event straight to the receiver, without the window system. Callers give global
// positions; the local one is worked out at the moment of the call, so it stays right after the
// dialog has moved.
void sendMouse(QWidget *receiver, QEvent::Type type, const QPoint &globalPos, Qt::MouseButtons buttons)
{
    // A move is caused by no button; the ones held down travel in buttons. A release is the
    // reverse case: the left button causes it, and the caller passes NoButton as held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, receiver->mapFromGlobal(globalPos), globalPos, button, buttons, Qt::NoModifier);
    // Handled before the call returns, so the event can live on the stack. QApplication passes a
    // mouse event that a child widget ignores on to its parent, which is how a press on a label
    // can reach the dialog.
    QApplication::sendEvent(receiver, &event);
}

} // namespace

// Qt Test runs the private slots as tests and pairs each with its _data function by name. init()
// and cleanup() run around every data row, not just once per function.
class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form_data();
    void form();
    void result_data();
    void result();
    void notifyText_data();
    void notifyText();
    void longNotifyTextIsReadable_data();
    void longNotifyTextIsReadable();
    void headerBar_data();
    void headerBar();
    void sizeAndPlacement_data();
    void sizeAndPlacement();
    void buttonsTakeNoFocus_data();
    void buttonsTakeNoFocus();
    void linksOpenAndKeepTheQuestion_data();
    void linksOpenAndKeepTheQuestion();
    void dragging_data();
    void dragging();

private:
    // The caller does not own the result: m_parent does, until the dialog closes or cleanup()
    // runs. The key must be in factories().
    QDialog *create(const QString &key);

    std::unique_ptr<IsolatedContext> m_context;
    // Declared after the context, so it is destroyed first should it still exist at the end.
    std::unique_ptr<QWidget> m_parent;
};

void TestDialogs::initTestCase()
{
    // The QApplication already exists at this point, and init() has not run yet, so no dialog is
    // constructed ahead of the context.
    m_context = std::make_unique<IsolatedContext>();
}

void TestDialogs::init()
{
    m_parent = std::make_unique<QWidget>();
    // The position away from the origin lets sizeAndPlacement() tell a dialog centred on its
    // parent from one placed at (0, 0). The parent itself is never shown.
    m_parent->setGeometry(101, 51, 701, 451);
}

void TestDialogs::cleanup()
{
    // A failed QCOMPARE returns early and skips the close() at the end of a test. Deleting the
    // parent removes such a dialog too; one that already deleted itself has left the list of
    // children.
    m_parent.reset();
}

QDialog *TestDialogs::create(const QString &key)
{
    // An unknown key yields an empty std::function, and calling that throws
    // std::bad_function_call.
    return factories().value(key)(m_parent.get());
}

void TestDialogs::form_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    // Tags such as "ExitDialog btnOK" are unique because an object name occurs once per dialog.
    // The char pointers are stored as QString, matching the column types.
    for (const FormRow &row : kFormRows) {
        QTest::addRow("%s %s", row.dialog, row.name)
            << row.dialog << row.name << row.className << row.parent << row.geometry << row.fontSize
            << QString::fromUtf8(row.text) << row.visible;
    }
}

void TestDialogs::form()
{
    QFETCH(QString, dialog);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, fontSize);
    QFETCH(QString, text);
    QFETCH(bool, visible);

    // A QPointer, as the dialog may delete itself on close(); it then turns null instead of
    // dangling.
    QPointer<QDialog> window = create(dialog);
    window->show();
    // isVisible() is true only when the ancestors are shown as well, so the dialog has to be up
    // before the visible column can be checked.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const auto *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Compares the exact class, so a subclass of QPushButton would fail a "QPushButton" row.
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    // A missing property gives an invalid QVariant, whose toInt() is 0. That is what the rows with
    // font size 0 match.
    QCOMPARE(widget->property("fontSize").toInt(), fontSize);
    // Read as a property so that labels and buttons go through the same line. A widget without one
    // gives an empty string.
    QCOMPARE(widget->property("text").toString(), text);
    QCOMPARE(widget->isVisible(), visible);
    window->close();
}

void TestDialogs::result_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");

    const QString esc = QStringLiteral("Esc");
    // Three rows for each of the six keys, 18 in all. The action is either a button's object name
    // or the word Esc.
    for (const char *dialog : {"direxistdialog 0", "direxistdialog 1", "direxistdialogex", "processexistdialogex",
                               "ExitDialog", "AgreementNotifyDialog"}) {
        QTest::addRow("%s confirm", dialog) << dialog << "btnOK" << int(QDialog::Accepted);
        QTest::addRow("%s cancel", dialog) << dialog << "btnCancel" << int(QDialog::Rejected);
        QTest::addRow("%s Esc", dialog) << dialog << esc << int(QDialog::Rejected);
    }
    // Only dialogs that show a btnClose: "direxistdialog 0" has one but hides it, and the tables
    // list none for ExitDialog and AgreementNotifyDialog. These add three rows, making 21.
    for (const char *dialog : {"direxistdialog 1", "direxistdialogex", "processexistdialogex"})
        QTest::addRow("%s close button", dialog) << dialog << "btnClose" << int(QDialog::Rejected);
}

void TestDialogs::result()
{
    QFETCH(QString, dialog);
    QFETCH(QString, action);
    QFETCH(int, result);

    QPointer<QDialog> window = create(dialog);
    // exec() blocks, so the input has to be queued beforehand; the zero timer fires once the
    // dialog's own event loop runs. Naming the window as context drops the call if the dialog is
    // gone by then.
    QTimer::singleShot(0, window, [window, action] {
        if (action == QLatin1String("Esc")) {
            QTest::keyClick(window, Qt::Key_Escape);
            return;
        }
        auto *button = window->findChild<QPushButton *>(action);
        // Finding the button is not enough, since a form can contain it hidden, as the plain
        // direxistdialog does with btnClose.
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    });
    QCOMPARE(window->exec(), result);
    // The QPointer is the means of the check: it becomes null when the dialog is destroyed. For
    // the same reason nothing may use the window after exec().
    QVERIFY2(window.isNull(), "the dialog deletes itself when it closes");
}

void TestDialogs::notifyText_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("shown");

    QTest::newRow("text replaces the form's")
        << QStringList{QStringLiteral("安装路径无效")} << QStringLiteral("安装路径无效");
    // The texts are applied in list order, so "一" is set first and then replaced by "二".
    QTest::newRow("the latest wins") << QStringList{QStringLiteral("一"), QStringLiteral("二")} << QStringLiteral("二");
    QTest::newRow("empty keeps the previous message")
        << QStringList{QStringLiteral("安装路径无效"), QString()} << QStringLiteral("安装路径无效");
    // No earlier message was set here, so what remains is the text the form came with.
    QTest::newRow("empty keeps the form's message") << QStringList{QString()} << kFolderQuestion;
}

void TestDialogs::notifyText()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, shown);

    // The dialog is never shown or closed in this test, so it stays alive until cleanup() deletes
    // the parent.
    auto *dialog = new direxistdialog(m_parent.get());
    for (const QString &text : texts)
        dialog->setNotifyText(text);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lbNotify"))->text(), shown);
}

void TestDialogs::longNotifyTextIsReadable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("grows");
    QTest::addColumn<bool>("scrolls");

    // Mixes Chinese characters, a space and a long name without spaces, so breaking at spaces
    // alone cannot make it fit the label.
    const QString longPath = QStringLiteral("/home/user/.local/share/Zelto/resources/皮肤/深色 主题/"
                                            "a_very_long_file_name_without_any_space_in_it_at_all.png");
    QTest::newRow("short text keeps the form's size")
        << QStringLiteral("当前安装失败，是否重新选择路径安装？") << false << false;
    QTest::newRow("MD5 text with both digests")
        << QStringLiteral("资源文件(resources/app.asar)md5不符:\n1.资源md5:00000000000000000000000000000000\n"
                          "2.实际md5:0123456789abcdef0123456789abcdef\n")
        << true << false;
    QTest::newRow("write failure with a long path")
        << QStringLiteral("释放后的文件(%1)写入失败: No space left on device").arg(longPath) << true << false;
    // The CR LF pair has to come out as one plain line feed; the two short lines still fit the
    // form's original size.
    QTest::newRow("line ends of both kinds")
        << QStringLiteral("禁止将泽托加速器安装到根目录\r\n请重新选择一个路径") << false << false;
    // Twelve copies, each on lines of its own, are more than the height limit can hold, so this is
    // the one row that expects a scroll area.
    QTest::newRow("longer than the window") << QStringLiteral("%1\n").arg(longPath).repeated(12) << true << true;
}

void TestDialogs::longNotifyTextIsReadable()
{
    QFETCH(QString, text);
    QFETCH(bool, grows);
    QFETCH(bool, scrolls);

    auto *dialog = new direxistdialog(m_parent.get(), direxistdialog::Heading::HeaderBar);
    dialog->setNotifyText(text);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("lbNotify"));

    // Every character is there, in order; only line feeds were added.
    QString shown = label->text();
    // Carriage returns are removed only from the given text. For "a\r\nb" the expectation is "ab";
    // a label holding "a\nb" passes, while one that kept the carriage return fails.
    QString given = text;
    shown.remove(QLatin1Char('\n'));
    given.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    QCOMPARE(shown, given);

    // No line is wider than the label, and the label is as tall as its lines.
    const QFontMetrics metrics(label->font());
    // The dialog puts its breaks into the text itself, so each piece can be measured alone.
    // Trimming leaves out spaces at a break, which take width but show nothing.
    for (const QString &line : label->text().split(QLatin1Char('\n')))
        QVERIFY2(metrics.horizontalAdvance(line.trimmed()) <= label->width(), qPrintable(line));
    // heightForWidth() counts wrapped lines at the current width, so a label that cut off its last
    // line would fail here.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));

    // 248 is the form's own height; a row that does not grow must not exceed it.
    QCOMPARE(dialog->height() > 248, grows);
    // The limit is one pixel below the 451 of the parent set in init().
    QVERIFY(dialog->height() <= 450);
    // Once there is a scroll area, the label's geometry is relative to the area's content and not
    // to the dialog. The button check below therefore measures against the area in that case.
    QCOMPARE(dialog->findChild<QScrollArea *>() != nullptr, scrolls);
    // The buttons stay below the message, inside the box.
    const QWidget *message = scrolls ? static_cast<QWidget *>(dialog->findChild<QScrollArea *>()) : label;
    for (const char *name : {"btnOK", "btnCancel"}) {
        const QWidget *button = dialog->findChild<QWidget *>(QLatin1String(name));
        QVERIFY(button->y() >= message->geometry().bottom());
        // The form's buttons start at y 190 and are 40 high, ending at 230 of 248, which leaves a
        // gap of 18. The extra 1 is there because QRect::bottom() is the last row inside. At
        // height 248 this gives 229, at height 300 it gives 281.
        QCOMPARE(button->geometry().bottom(), dialog->height() - 1 - (248 - 230));
    }
    dialog->close();
}

void TestDialogs::headerBar_data()
{
    QTest::addColumn<direxistdialog::Heading>("heading");
    QTest::addColumn<bool>("headerBar");

    QTest::newRow("plain heading") << direxistdialog::Heading::Plain << false;
    QTest::newRow("header bar with close button") << direxistdialog::Heading::HeaderBar << true;
    // Numbers outside the two named headings must fall back to the plain one, on either side of
    // the range.
    QTest::newRow("unknown value 2 is plain") << static_cast<direxistdialog::Heading>(2) << false;
    QTest::newRow("unknown value -1 is plain") << static_cast<direxistdialog::Heading>(-1) << false;
}

void TestDialogs::headerBar()
{
    QFETCH(direxistdialog::Heading, heading);
    QFETCH(bool, headerBar);

    auto *dialog = new direxistdialog(m_parent.get(), heading);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The title and the header bar exclude each other: exactly one of them shows for a given
    // heading.
    QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("title"))->isVisible(), !headerBar);
    for (const char *name : {"headtitle", "headlogo", "btnClose"})
        QCOMPARE(dialog->findChild<QWidget *>(name)->isVisible(), headerBar);
    dialog->close();
}

void TestDialogs::sizeAndPlacement_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QSize>("size");

    // The width is 400 in each row; only the height differs, and it decides the vertical position
    // computed in the test.
    QTest::newRow("direxistdialog") << "direxistdialog 0" << QSize(400, 248);
    QTest::newRow("direxistdialogex") << "direxistdialogex" << QSize(400, 292);
    QTest::newRow("processexistdialogex") << "processexistdialogex" << QSize(400, 272);
    QTest::newRow("ExitDialog") << "ExitDialog" << QSize(400, 260);
    QTest::newRow("AgreementNotifyDialog") << "AgreementNotifyDialog" << QSize(400, 260);
}

void TestDialogs::sizeAndPlacement()
{
    QFETCH(QString, dialog);
    QFETCH(QSize, size);

    // The dialog is not shown here, so size and position have to be in place when its constructor
    // returns. For the 248 high dialog the expected rectangle starts at x = 101 + 150 = 251 and y
    // = 51 + 101 = 152.
    QPointer<QDialog> window = create(dialog);
    // Parent 701 x 451 at (101, 51); the odd halves truncate.
    QCOMPARE(window->geometry(), QRect(101 + (701 - 400) / 2, 51 + (451 - size.height()) / 2, 400, size.height()));
    // Equal minimum and maximum sizes are what makes the dialog impossible to resize.
    QCOMPARE(window->minimumSize(), size);
    QCOMPARE(window->maximumSize(), size);
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("btnOK"))->focusPolicy(), Qt::NoFocus);
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("btnCancel"))->focusPolicy(), Qt::NoFocus);
}

void TestDialogs::buttonsTakeNoFocus_data()
{
    QTest::addColumn<QString>("dialog");
    // Taken from the map, so a dialog added to factories() is covered without another row here.
    // result_data() and sizeAndPlacement_data() list theirs by hand.
    for (const QString &dialog : factories().keys())
        QTest::newRow(qPrintable(dialog)) << dialog;
}

// A focused button draws a dotted box over its artwork, the close button's too.
void TestDialogs::buttonsTakeNoFocus()
{
    QFETCH(QString, dialog);
    QPointer<QDialog> window = create(dialog);
    // Searches the whole tree, so buttons inside "widget" and hidden ones count too.
    const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    // Without this, a dialog with no buttons found would pass the loop below unchecked.
    QVERIFY(!buttons.isEmpty());
    for (const QPushButton *button : buttons)
        QVERIFY2(button->focusPolicy() == Qt::NoFocus, qPrintable(button->objectName()));
    window->close();
}

void TestDialogs::linksOpenAndKeepTheQuestion_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QUrl>("url");

    // The expected address comes from the Settings constant, so the test follows it when it
    // changes.
    QTest::newRow("user agreement") << "btnUserAgreement" << QUrl(QString::fromUtf8(Settings::userAgreementUrl));
    QTest::newRow("privacy policy") << "btnPrivacyAgreement" << QUrl(QString::fromUtf8(Settings::privacyPolicyUrl));
}

void TestDialogs::linksOpenAndKeepTheQuestion()
{
    QFETCH(QString, link);
    QFETCH(QUrl, url);

    UrlRecorder browser;
    // Handlers are registered per scheme, so only https links arrive at the recorder.
    // QDesktopServices calls the slot by the name given here.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QPointer<QDialog> dialog = new AgreementNotifyDialog(m_parent.get());
    bool openAfterLink = false;
    // Capturing by reference works because exec() below keeps this stack frame alive while the
    // lambda runs.
    QTimer::singleShot(0, dialog, [&] {
        QTest::mouseClick(dialog->findChild<QPushButton *>(link), Qt::LeftButton);
        // Has to be read between the two clicks: after btnOK the dialog is closed whatever the
        // link did.
        openAfterLink = dialog->isVisible();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    const int result = dialog->exec();
    // Comes before the checks because a failing one returns at once, and the handler would then
    // point to a recorder that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    // Requires exactly one address, so no call, a second call and a wrong address each fail.
    QCOMPARE(browser.urls, QList<QUrl>{url});
    QVERIFY(openAfterLink);
    QCOMPARE(result, int(QDialog::Accepted));
}

void TestDialogs::dragging_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("pressedWidget");
    QTest::addColumn<bool>("moves");

    // In the rows that move, the press lands on a child and not on the dialog itself, so the child
    // has to let it through.
    QTest::newRow("ExitDialog, background") << "ExitDialog"
                                            << "widget" << true;
    QTest::newRow("ExitDialog, text") << "ExitDialog"
                                      << "labExitNotify" << true;
    // A button keeps the press for itself, so the dialog never starts a drag even though it
    // receives the moves that follow.
    QTest::newRow("ExitDialog, button") << "ExitDialog"
                                        << "btnOK" << false;
    QTest::newRow("AgreementNotifyDialog, background") << "AgreementNotifyDialog"
                                                       << "widget" << true;
    QTest::newRow("AgreementNotifyDialog, link") << "AgreementNotifyDialog"
                                                 << "btnUserAgreement" << false;
    // This dialog and the next two do not follow the mouse, even when pressed on the background.
    QTest::newRow("direxistdialog stays") << "direxistdialog 0"
                                          << "widget" << false;
    QTest::newRow("direxistdialogex stays") << "direxistdialogex"
                                            << "widget" << false;
    QTest::newRow("processexistdialogex stays") << "processexistdialogex"
                                                << "widget" << false;
}

void TestDialogs::dragging()
{
    QFETCH(QString, dialog);
    QFETCH(QString, pressedWidget);
    QFETCH(bool, moves);

    QPointer<QDialog> window = create(dialog);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QPoint start = window->pos();
    auto *target = window->findChild<QWidget *>(pressedWidget);
    // A point just inside the pressed widget, in global coordinates. It is taken once, before the
    // dialog moves, and later positions are offsets from it.
    const QPoint grip = target->mapToGlobal(QPoint(5, 5));

    // Presses go to the widget under the cursor and reach the dialog only when it ignores them.
    sendMouse(target, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    // Moves go directly to the dialog in each row, so the ones that stay put do so although the
    // dialog sees the moves.
    sendMouse(window, QEvent::MouseMove, grip + QPoint(30, 20), Qt::LeftButton);
    // Retries for a while, because the window system may apply a move with a delay.
    QTRY_COMPARE(window->pos(), moves ? start + QPoint(30, 20) : start);
    // The offset is again from the grip, not from the last position: the total is (50, 25), and a
    // dialog that added up both moves would end at (80, 45).
    sendMouse(window, QEvent::MouseMove, grip + QPoint(50, 25), Qt::LeftButton);
    QTRY_COMPARE(window->pos(), moves ? start + QPoint(50, 25) : start);
    sendMouse(window, QEvent::MouseButtonRelease, grip + QPoint(50, 25), Qt::NoButton);
    // With the button released, a further move must leave the dialog where it was dropped.
    sendMouse(window, QEvent::MouseMove, grip + QPoint(90, 90), Qt::NoButton);
    // The expected position already holds, so a retrying check would pass at once. The wait gives
    // a late, unwanted move time to show up.
    QTest::qWait(20);
    QCOMPARE(window->pos(), moves ? start + QPoint(50, 25) : start);
    window->close();
}

// Creates the QApplication that widgets need and runs the test object. The moc include that
// follows is needed because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
