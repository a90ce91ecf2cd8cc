/*
 * Checks the borderless window: which points count as caption, how a drag moves it when the system
 * move is refused, and how a fixed size is restored after something changed it. CaptionFixture
 * builds the layout that the hit-test and drag rows aim at, so their coordinates depend on its
 * numbers. These tests move and show the window, wait until it is exposed and has arrived, then
 * send events or ask isCaptionAt().
 */
#include "cframelesswindow.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <memory>

// A registered page holding a button, a mouse-transparent label, a hidden
// button and an unregistered sub-page, in a 400 x 300 window.
class CaptionFixture
{
public:
    CaptionFixture()
        : window(std::make_unique<CFramelessWindow>())
        , page(new QWidget)
    {
        window->setCentralWidget(page);
        window->setFixedWindowSize(400, 300);
        // Only the page itself is registered, not its children, so the outcome of a row turns on
        // which child lies at its point.
        window->addCaptionWidget(page);
        // Covers x 120..200 and y 70..100: logical (200, 100) is its last pixel.
        (new QPushButton(page))->setGeometry(120, 70, 81, 31);
        auto *label = new QLabel(QStringLiteral("文字"), page);
        label->setGeometry(220, 70, 80, 30);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *hidden = new QPushButton(page);
        hidden->setGeometry(10, 10, 80, 30);
        hidden->hide();
        (new QWidget(page))->setGeometry(0, 200, 400, 100);
    }

    std::unique_ptr<CFramelessWindow> window;
    QWidget *page;
};

class TestFramelessWindow : public QObject
{
    Q_OBJECT
private slots:
    void borderless();
    void captionHitTest_data();
    void captionHitTest();
    void captionWidgetsIgnoreNullAndDuplicates();
    void fixedSizeComesBack_data();
    void fixedSizeComesBack();
    void moveBeforeFixedSizeKeepsSize();
    void dragWithoutSystemMove_data();
    void dragWithoutSystemMove();
};

namespace {

void sendMouse(QWidget *receiver, QEvent::Type type, const QPoint &globalPos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, receiver->mapFromGlobal(globalPos), globalPos, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(receiver, &event);
}

} // namespace

void TestFramelessWindow::dragWithoutSystemMove_data()
{
    QTest::addColumn<QPoint>("pressAt"); // in the window
    QTest::addColumn<bool>("moves");

    QTest::newRow("page") << QPoint(300, 150) << true;
    QTest::newRow("mouse-transparent label") << QPoint(260, 85) << true;
    QTest::newRow("button") << QPoint(160, 85) << false;
}

void TestFramelessWindow::dragWithoutSystemMove()
{
    QFETCH(QPoint, pressAt);
    QFETCH(bool, moves);

    // The offscreen platform refuses the system move, as some window managers do.
    CaptionFixture fixture;
    const QPoint start(100, 100);
    fixture.window->move(start);
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    QTRY_COMPARE(fixture.window->pos(), start);
    // childAt() skips widgets that are transparent for mouse events, so a point on the label
    // yields the page below it, as a real press would.
    QWidget *target = fixture.window->childAt(pressAt);
    QVERIFY(target);

    // Without a frame the window's position is also the origin of its contents: the button row
    // presses at (100, 100) + (160, 85) = (260, 185).
    const QPoint global = start + pressAt;
    sendMouse(target, QEvent::MouseButtonPress, global, Qt::LeftButton);
    sendMouse(target, QEvent::MouseMove, global + QPoint(40, 25), Qt::LeftButton);
    // Offsets count from the press, so the window should end at (100, 100) + (70, -30) = (170,
    // 70), not at the sum of both moves.
    sendMouse(target, QEvent::MouseMove, global + QPoint(70, -30), Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, global + QPoint(70, -30), Qt::NoButton);
    sendMouse(target, QEvent::MouseMove, global + QPoint(200, 200), Qt::NoButton);
    QCOMPARE(fixture.window->pos(), moves ? start + QPoint(70, -30) : start);
}

void TestFramelessWindow::borderless()
{
    CFramelessWindow window;
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    // windowHandle() is null until the native window exists, so the constructor has to create it
    // without waiting for show().
    QVERIFY(window.windowHandle());
    QCOMPARE(window.palette().color(QPalette::Window).alpha(), 0);
}

void TestFramelessWindow::captionHitTest_data()
{
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<QPoint>("physicalPos");
    // Physical pixels per logical one. (301, 151) / 1.5 is cut to (200, 100), still on the button.
    // (-421, -330) / 1.5 is cut to (-280, -220); taking off the window's (-400, -300) leaves (120,
    // 80), in the button's first column.
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("caption");

    const QPoint pos(100, 100);
    QTest::newRow("registered page") << pos << pos + QPoint(300, 150) << 1.0 << true;
    QTest::newRow("button") << pos << pos + QPoint(160, 85) << 1.0 << false;
    QTest::newRow("mouse-transparent label") << pos << pos + QPoint(260, 85) << 1.0 << true;
    QTest::newRow("hidden button") << pos << pos + QPoint(50, 20) << 1.0 << true;
    // The sub-page covers its registered parent here; registration does not pass down to children.
    QTest::newRow("unregistered sub-page") << pos << pos + QPoint(200, 250) << 1.0 << false;
    // This point lies outside the window, at local (-50, -50), and still has to count as caption.
    QTest::newRow("no child") << pos << QPoint(50, 50) << 1.0 << true;

    const QPoint negative(-400, -300);
    QTest::newRow("negative coordinates, button") << negative << negative + QPoint(160, 85) << 1.0 << false;
    QTest::newRow("negative coordinates, page") << negative << negative + QPoint(300, 150) << 1.0 << true;

    // Rounding would give (201, 101), outside the button.
    QTest::newRow("150 %, (301, 151) is logical (200, 100)") << QPoint(0, 0) << QPoint(301, 151) << 1.5 << false;
    // (-421, -330) / 1.5 = (-280.67, -220): toward zero is the button's first
    // column, rounding down would be the page left of it.
    QTest::newRow("150 %, negative truncates toward zero") << negative << QPoint(-421, -330) << 1.5 << false;
}

void TestFramelessWindow::captionHitTest()
{
    QFETCH(QPoint, windowPos);
    QFETCH(QPoint, physicalPos);
    QFETCH(qreal, ratio);
    QFETCH(bool, caption);

    CaptionFixture fixture;
    fixture.window->move(windowPos);
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    QTRY_COMPARE(fixture.window->pos(), windowPos);

    QCOMPARE(fixture.window->isCaptionAt(physicalPos, ratio), caption);
}

void TestFramelessWindow::captionWidgetsIgnoreNullAndDuplicates()
{
    CaptionFixture fixture;
    fixture.window->addCaptionWidget(nullptr);
    fixture.window->addCaptionWidget(fixture.page);
    QCOMPARE(fixture.window->captionWidgets(), QList<QWidget *>{fixture.page});
}

void TestFramelessWindow::fixedSizeComesBack_data()
{
    QTest::addColumn<bool>("screenChange");
    QTest::newRow("move") << false;
    QTest::newRow("screen change") << true;
}

void TestFramelessWindow::fixedSizeComesBack()
{
    QFETCH(bool, screenChange);

    CFramelessWindow window;
    window.setFixedWindowSize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // What a platform does when it rescales the window on the way.
    window.setMinimumSize(0, 0);
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window.resize(301, 200);
    // Makes sure the disturbance took hold; otherwise the final check could pass without any
    // restoring.
    QTRY_COMPARE(window.size(), QSize(301, 200));

    // The signal is emitted by hand with the current screen, so the test needs no second one.
    if (screenChange)
        emit window.windowHandle()->screenChanged(window.screen());
    else
        window.move(window.pos() + QPoint(10, 10));

    QTRY_COMPARE(window.size(), QSize(300, 200));
    QCOMPARE(window.maximumSize(), QSize(300, 200));
}

// With no fixed size set, the move that otherwise restores the size must not apply one.
void TestFramelessWindow::moveBeforeFixedSizeKeepsSize()
{
    CFramelessWindow window;
    window.resize(320, 240);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.move(window.pos() + QPoint(10, 10));
    // A wait and then a single comparison: QTRY_COMPARE would pass at once on the unchanged size
    // and miss a late resize.
    QTest::qWait(20);
    QCOMPARE(window.size(), QSize(320, 240));
}

QTEST_MAIN(TestFramelessWindow)
#include "tst_framelesswindow.moc"
