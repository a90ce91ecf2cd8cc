/*
 * Builds the main window once and compares its live widget tree, fonts, stacking order, caption
 * areas and images with expected values. The window is created and shown in initTestCase() and
 * shared by the tests; init() puts both tab widgets back on page 0 first, so a test may change
 * pages freely. Each table-driven test takes its rows from the slot of the same name ending in
 * _data. The painting test sends Qt's messages into a file-wide list, while the dialogs are
 * created anew for the two tests that need them.
 */
#include "agreementnotifydialog.h"
#include "core/installerinfo.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "isolatedcontext.h"
#include "mainwindow.h"
#include "processexistdialogex.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

// One widget of the main window's form. Pages name their tab widget and
// index instead of a geometry.
struct FormRow
{
    // The object name, by which widgetTree() finds the widget. It doubles as the name of the test
    // row.
    const char *name;
    // Compared with the exact name from the meta object, so a subclass with its own Q_OBJECT would
    // not pass for its base class.
    const char *className;
    // For a page this is the QTabWidget, although the page's direct parent is the stacked widget
    // inside it.
    const char *parent;
    int tab; // -1: not a page
    // In the parent's coordinates. Left empty for pages, which the tab widget lays out itself;
    // widgetTree() does not compare it there.
    QRect geometry;
    int fontSize; // 0: no "fontSize" property
    bool visible; // right after construction, with the window shown
};

// isVisible() depends on the ancestors as well, so what lies on page2, page3 or customInstl is
// listed as false whatever its own state. startuptText and checkStartUp are different: their page
// is showing, so they must be hidden themselves.
const FormRow kFormRows[] = {
    {"centralwidget", "QWidget", "MainWindow", -1, {0, 0, 700, 450}, 0, true},
    {"title", "QLabel", "centralwidget", -1, {20, 12, 120, 20}, 0, true},
    {"tabWidget", "QTabWidget", "centralwidget", -1, {0, 0, 700, 450}, 0, true},
    {"page1", "QWidget", "tabWidget", 0, {}, 0, true},
    {"tabWidgetCustomInstl", "QTabWidget", "page1", -1, {0, 310, 700, 140}, 0, true},
    {"instl", "QWidget", "tabWidgetCustomInstl", 0, {}, 0, true},
    {"btnCheckCustomInstl", "QPushButton", "instl", -1, {608, 94, 75, 20}, 11, true},
    {"customInstl", "QWidget", "tabWidgetCustomInstl", 1, {}, 0, false},
    {"btnCancel", "QPushButton", "customInstl", -1, {410, 80, 129, 42}, 12, false},
    {"instlPath", "QLineEdit", "customInstl", -1, {30, 35, 651, 36}, 10, false},
    {"btnBrowse", "QPushButton", "customInstl", -1, {622, 36, 58, 34}, 10, false},
    {"btnInstall2", "QPushButton", "customInstl", -1, {552, 80, 129, 42}, 12, false},
    {"btnChildrenAdreement", "QPushButton", "customInstl", -1, {400, 110, 140, 36}, 9, false},
    {"btnInstl", "QPushButton", "page1", -1, {260, 300, 188, 45}, 12, true},
    {"startuptText", "QLabel", "page1", -1, {410, 260, 101, 36}, 0, false},
    {"checkBoxAgreement", "QCheckBox", "page1", -1, {30, 410, 16, 16}, 0, true},
    {"agreementText_3", "QLabel", "page1", -1, {220, 400, 101, 36}, 0, true},
    {"checkStartUp", "QCheckBox", "page1", -1, {390, 271, 16, 16}, 0, false},
    {"agreementText", "QLabel", "page1", -1, {50, 400, 101, 36}, 0, true},
    {"btnPrivacyAgreement", "QPushButton", "page1", -1, {232, 400, 70, 36}, 9, true},
    {"btnUserAgreement", "QPushButton", "page1", -1, {150, 400, 70, 36}, 9, true},
    {"page2", "QWidget", "tabWidget", 1, {}, 0, false},
    {"labCarousel", "QLabel", "page2", -1, {0, 0, 670, 295}, 0, false},
    {"labProgressNotify", "QLabel", "page2", -1, {548, 370, 100, 20}, 0, false},
    {"progressBarInstl", "QProgressBar", "page2", -1, {51, 400, 598, 7}, 0, false},
    // Both help buttons lie below the 450-pixel page on purpose.
    {"btnInstlingHelp", "QPushButton", "page2", -1, {434, 538, 154, 30}, 10, false},
    {"labProgressNotify_2", "QLabel", "page2", -1, {51, 370, 181, 20}, 0, false},
    {"btnInstlingHelpNew", "QPushButton", "page2", -1, {460, 1365, 154, 30}, 10, false},
    {"page3", "QWidget", "tabWidget", 2, {}, 0, false},
    {"btnInstlFinished", "QPushButton", "page3", -1, {260, 280, 180, 50}, 12, false},
    {"btnClose", "QPushButton", "centralwidget", -1, {650, 8, 32, 32}, 0, true},
    {"btnMinimize", "QPushButton", "centralwidget", -1, {610, 8, 32, 32}, 0, true},
    // The overlay is a single pixel in the form.
    {"mask", "QWidget", "centralwidget", -1, {0, 0, 1, 1}, 0, false},
};

// Collects what Qt warns about while the windows are built and painted.
QStringList s_warnings;

// A free function, because qInstallMessageHandler() takes a plain function pointer with no room
// for an object. That is also why the list is not a member of the test class.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform cannot pass size limits on to a window system.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.contains(QLatin1String("propagateSizeHints")))
        s_warnings.append(message);
}

} // namespace

// Qt Test runs the private slots as tests, in the order of their declaration. The helpers child()
// and createDialogs() are ordinary methods and so are not taken for tests.
class TestMainWindowForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void widgetTree_data();
    void widgetTree();
    void fontRule_data();
    void fontRule();
    void stackingOrder();
    void pagesChangeOnlyFromCode();
    void titleButtonsFollowThePage_data();
    void titleButtonsFollowThePage();
    void captionAreas_data();
    void captionAreas();
    void artworkSizes_data();
    void artworkSizes();
    void everyImageTheFormsNameExists();
    void everythingPaintsWithoutWarnings();
    void chineseHasAFont();

private:
    // Gives null unless a descendant matches both the name and T. The search is recursive, so a
    // widget may move deeper into the tree without a change here.
    template<typename T = QWidget> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }

    QList<QDialog *> createDialogs() const;

    // Declared before the window, so that it is destroyed after it.
    std::unique_ptr<IsolatedContext> m_context;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowForm::initTestCase()
{
    m_context = std::make_unique<IsolatedContext>();
    m_window = std::make_unique<MainWindow>(*InstallerInfo::instance());
    // Away from the origin, window and global coordinates differ, so captionAreas() also covers
    // the conversion between them.
    m_window->move(40, 30);
    m_window->show();
    // show() only asks for the window; painting and visibility are meaningful once it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindowForm::init()
{
    // The state right after construction.
    child<QTabWidget>("tabWidgetCustomInstl")->setCurrentIndex(0);
    // Qt Test calls init() before each data row too, so one row cannot leave its page to the next.
    // The inner tab widget is reset first, while its page may still be hidden.
    child<QTabWidget>("tabWidget")->setCurrentIndex(0);
}

void TestMainWindowForm::cleanupTestCase()
{
    // The window goes first, while the context it was built under still exists.
    m_window.reset();
}

void TestMainWindowForm::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<bool>("visible");
    for (const FormRow &row : kFormRows) {
        // With the widget's name as row name, a failure points at the widget, and a single one can
        // be run as widgetTree:btnInstl.
        QTest::newRow(row.name) << row.name << row.className << row.parent << row.tab << row.geometry << row.fontSize
                                << row.visible;
    }
}

void TestMainWindowForm::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(int, tab);
    QFETCH(QRect, geometry);
    QFETCH(int, fontSize);
    QFETCH(bool, visible);

    // Looked up as a plain QWidget, so that a wrong class shows up in the comparison below with
    // both names instead of as a widget not found.
    auto *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    if (tab >= 0) {
        // The tab widget moves its pages into an inner stacked widget, so the parent comparison of
        // the other branch would fail for them. Asking for the page by index checks the page order
        // as well.
        QCOMPARE(m_window->findChild<QTabWidget *>(parent)->widget(tab), widget);
    } else {
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), geometry);
    }
    // A missing property gives an invalid QVariant, whose toInt() is 0, the table's value for
    // widgets without one.
    QCOMPARE(widget->property("fontSize").toInt(), fontSize);
    QCOMPARE(widget->isVisible(), visible);
}

void TestMainWindowForm::fontRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fontSize");

    // Widgets whose style sheets leave the font size to the rule.
    QTest::newRow("path field") << "instlPath" << 10;
    QTest::newRow("folder button") << "btnBrowse" << 10;
    QTest::newRow("feedback link") << "btnInstlingHelp" << 10;
}

void TestMainWindowForm::fontRule()
{
    QFETCH(QString, name);
    QFETCH(int, fontSize);

    const QWidget *widget = m_window->findChild<QWidget *>(name);
    // The sum of both DPI values is twice their average, so this is fontSize * 96 / DPI, cut to a
    // whole number. For size 10 at 96 DPI it is 1920 / 192 = 10, at 120 DPI 1920 / 240 = 8.
    const int expected = fontSize * 192 / (m_window->logicalDpiX() + m_window->logicalDpiY());
    QCOMPARE(widget->font().pointSize(), expected);
}

void TestMainWindowForm::stackingOrder()
{
    // Qt keeps sibling widgets in this list from bottom to top, so it is also the stacking order.
    // tabWidget fills the whole 700 by 450 pixels and has to stay at the bottom, or it would cover
    // the caption and the two title buttons.
    const QObjectList children = child("centralwidget")->children();
    QStringList order;
    for (const QObject *object : children)
        order.append(object->objectName());
    QCOMPARE(order, (QStringList{"tabWidget", "title", "btnClose", "btnMinimize", "mask"}));
}

void TestMainWindowForm::pagesChangeOnlyFromCode()
{
    for (const char *name : {"tabWidget", "tabWidgetCustomInstl"}) {
        auto *tabs = child<QTabWidget>(name);
        // After init() both tab widgets are showing, so a false here means that the bar itself is
        // hidden and not one of its ancestors. Without a bar the user has no tab to click.
        QVERIFY(!tabs->tabBar()->isVisible());
        QCOMPARE(tabs->currentIndex(), 0);
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(tabs->tabText(i), QString());
    }
}

void TestMainWindowForm::titleButtonsFollowThePage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("titleButtons");

    QTest::newRow("installing page hides them") << 1 << false;
    // Each row starts on page 0, so this one goes straight from 0 to 2 without passing the
    // installing page.
    QTest::newRow("finished page shows them") << 2 << true;
}

void TestMainWindowForm::titleButtonsFollowThePage()
{
    QFETCH(int, page);
    QFETCH(bool, titleButtons);

    // No event loop runs before the checks, so the buttons must have changed by the time
    // setCurrentIndex() returns.
    child<QTabWidget>("tabWidget")->setCurrentIndex(page);
    QCOMPARE(child("btnClose")->isVisible(), titleButtons);
    QCOMPARE(child("btnMinimize")->isVisible(), titleButtons);
}

void TestMainWindowForm::captionAreas_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("caption");

    // The points are in window coordinates and go with the geometries in kFormRows. This one lies
    // above the install strip, which begins at y = 310, and touches no button.
    QTest::newRow("empty welcome page") << QPoint(100, 200) << true;
    // Inside title, which spans x 20 to 139 and y 12 to 31: a label up here still counts as
    // caption.
    QTest::newRow("caption text") << QPoint(40, 20) << true;
    // Inside agreementText, a label too, but below y = 310, where the strip lies, so the answer is
    // the opposite of the row above.
    QTest::newRow("agreement text, over the install strip") << QPoint(80, 415) << false;
    QTest::newRow("install button") << QPoint(350, 320) << false;
    QTest::newRow("close button") << QPoint(665, 23) << false;
    QTest::newRow("quick install strip") << QPoint(100, 380) << false;
}

void TestMainWindowForm::captionAreas()
{
    QFETCH(QPoint, point);
    QFETCH(bool, caption);
    // isCaptionAt() gets a global position here, hence the mapping of the table's point.
    QCOMPARE(m_window->isCaptionAt(m_window->mapToGlobal(point), 1.0), caption);
}

void TestMainWindowForm::artworkSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    for (const char *name : {"background1", "background2", "background3"})
        QTest::newRow(name) << QStringLiteral(":/res/images/%1.png").arg(name) << QSize(2680, 1760);
    // Exactly twice the 58 by 34 pixels that btnBrowse has in the form.
    for (const char *name : {"folder_normal", "folder_hover"})
        QTest::newRow(name) << QStringLiteral(":/res/images/%1.png").arg(name) << QSize(116, 68);
    QTest::newRow("cb_check") << ":/res/images/cb_check.png" << QSize(28, 56);
    // Exactly twice the 32 by 32 pixels of btnClose and btnMinimize.
    for (const char *name : {"close_normal", "close_hover", "min_normal", "min_hover"})
        QTest::newRow(name) << QStringLiteral(":/res/images/%1.png").arg(name) << QSize(64, 64);
    // A default QSize is invalid (-1 by -1), which makes artworkSizes() skip the size; from here
    // on an image only has to be readable.
    QTest::newRow("toast") << ":/res/images/toast.png" << QSize();
    QTest::newRow("exitDialogIco") << ":/res/images/exitDialogIco.png" << QSize();
    QTest::newRow("icon") << ":/res/QTarvikInstaller.ico" << QSize();
}

void TestMainWindowForm::artworkSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QImageReader reader(path);
    // Checked before the size, so a missing file is reported with its path and not as a size that
    // differs.
    QVERIFY2(reader.canRead(), qPrintable(path));
    if (size.isValid())
        QCOMPARE(reader.size(), size);
}

// Builds a new set on each call and shows none of them. The window is passed as parent, as the
// dialogs are placed and owned relative to it.
QList<QDialog *> TestMainWindowForm::createDialogs() const
{
    return {new direxistdialog(m_window.get(), direxistdialog::Heading::HeaderBar),
            new direxistdialogex(m_window.get()), new processexistdialogex(m_window.get()),
            new ExitDialog(QStringLiteral("泽托加速器"), m_window.get()), new AgreementNotifyDialog(m_window.get())};
}

void TestMainWindowForm::everyImageTheFormsNameExists()
{
    // Qt draws nothing, silently, where a style sheet names a missing image.
    QList<QWidget *> roots{m_window.get()};
    // Added after the window, which therefore stays at index 0; the clean-up at the end relies on
    // that.
    for (QDialog *dialog : createDialogs())
        roots.append(dialog);
    // Captures what stands between the brackets if it starts with a colon:
    // url(:/res/images/toast.png) gives :/res/images/toast.png, the form QImageReader accepts.
    const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    QStringList named;
    for (QWidget *root : roots) {
        QVERIFY(!root->windowIcon().pixmap(32, 32).isNull());
        QList<QWidget *> widgets = root->findChildren<QWidget *>();
        // findChildren() leaves out the root, whose own style sheet counts too.
        widgets.append(root);
        for (const QWidget *widget : qAsConst(widgets)) {
            // styleSheet() returns only what was set on that very widget, not what it inherits, so
            // each widget has to be asked.
            auto matches = url.globalMatch(widget->styleSheet());
            while (matches.hasNext())
                named.append(matches.next().captured(1));
        }
        // The dialogs' logos are the labels that scale a picture.
        if (root != m_window.get()) {
            for (const QLabel *label : root->findChildren<QLabel *>()) {
                if (label->hasScaledContents())
                    QVERIFY2(!label->pixmap(Qt::ReturnByValue).isNull(), qPrintable(label->objectName()));
            }
        }
    }
    // Without a minimum the loop below would also pass on an empty list, for example if the
    // pattern no longer matched the style sheets.
    QVERIFY(named.size() >= 13);
    for (const QString &path : qAsConst(named))
        QVERIFY2(QImageReader(path).canRead(), qPrintable(path));
    // These dialogs were never shown or closed, so they are deleted by hand. mid(1) leaves out the
    // window, which belongs to m_window.
    qDeleteAll(roots.mid(1));
}

void TestMainWindowForm::everythingPaintsWithoutWarnings()
{
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (int page = 0; page < 3; ++page) {
        child<QTabWidget>("tabWidget")->setCurrentIndex(page);
        // grab() renders at once into a pixmap, so warnings from painting arrive here without
        // waiting for a paint event.
        m_window->grab();
    }
    // The loop painted page1 with its inner tab 0; this covers tab 1, the custom install page.
    child<QTabWidget>("tabWidgetCustomInstl")->setCurrentIndex(1);
    child<QTabWidget>("tabWidget")->setCurrentIndex(0);
    m_window->grab();

    for (QDialog *dialog : createDialogs()) {
        dialog->show();
        dialog->grab();
        // A dialog with WA_DeleteOnClose gives itself up for deletion here, so the pointer must
        // not be used afterwards.
        dialog->close();
    }
    // Put back before the comparison, because QCOMPARE returns from the function on failure and
    // would leave the collecting handler installed for later tests.
    qInstallMessageHandler(previous);
    QCOMPARE(s_warnings, QStringList());
}

void TestMainWindowForm::chineseHasAFont()
{
    // Without one every text of the interface turns into boxes.
    QVERIFY(!QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty());
}

// Creates the QApplication before the test object. The .moc file has to be included below because
// a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
