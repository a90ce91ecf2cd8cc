#include "dialogframe.h"
#include "fontsizerule.h"
#include "paintsizeguard.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>

class TestWindowRules : public QObject
{
    Q_OBJECT
private slots:
    void fontPointSize_data();
    void fontPointSize();
    void fontRuleOnWidgets_data();
    void fontRuleOnWidgets();
    void centredGeometry_data();
    void centredGeometry();
    void dialogCentresOverItsParent();
    void paintSizeGuardRestoresFirstPaintedSize();
};

void TestWindowRules::fontPointSize_data()
{
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("pointSize");

    // The expected values are fontSize * 96 / DPI without the fraction: 12 * 96 / 144 = 8.
    QTest::newRow("12 at 96 DPI") << 12 << 96 << 12;
    QTest::newRow("12 at 120 DPI (9.6 truncated)") << 12 << 120 << 9;
    QTest::newRow("12 at 144 DPI") << 12 << 144 << 8;
    QTest::newRow("12 at 192 DPI") << 12 << 192 << 6;
    QTest::newRow("9 at 96 DPI") << 9 << 96 << 9;
    QTest::newRow("9 at 120 DPI (7.2 truncated)") << 9 << 120 << 7;
    QTest::newRow("9 at 144 DPI") << 9 << 144 << 6;
    QTest::newRow("9 at 192 DPI (4.5 truncated)") << 9 << 192 << 4;
}

void TestWindowRules::fontPointSize()
{
    QFETCH(int, fontSize);
    QFETCH(int, dpi);
    QFETCH(int, pointSize);
    QCOMPARE(FontSizeRule::pointSize(fontSize, dpi, dpi), pointSize);
}

void TestWindowRules::fontRuleOnWidgets_data()
{
    QTest::addColumn<QVariant>("fontSize");
    QTest::addColumn<int>("pointSize");

    QTest::newRow("with fontSize 12") << QVariant(12) << 9;
    QTest::newRow("with fontSize 9") << QVariant(9) << 7;
    QTest::newRow("without fontSize, font kept") << QVariant() << 17;
}

void TestWindowRules::fontRuleOnWidgets()
{
    QFETCH(QVariant, fontSize);
    QFETCH(int, pointSize);

    QPushButton button;
    QFont font = button.font();
    // 17 differs from both scaled results, 9 and 7, so a font left alone cannot be mistaken for a
    // changed one.
    font.setPointSize(17);
    button.setFont(font);
    // An invalid QVariant creates no dynamic property, so the third row tests a button that has
    // none.
    button.setProperty("fontSize", fontSize);

    FontSizeRule::apply(&button, 120, 120);
    QCOMPARE(button.font().pointSize(), pointSize);
}

void TestWindowRules::centredGeometry_data()
{
    QTest::addColumn<QRect>("parent");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("centred");

    // x = (700 - 400) / 2 = 150 and y = (450 - 260) / 2 = 95.
    QTest::newRow("even") << QRect(0, 0, 700, 450) << QSize(400, 260) << QRect(150, 95, 400, 260);
    // 301 / 2 gives 150 and 203 / 2 gives 101; added to the origin that is 251 and 152.
    QTest::newRow("odd differences") << QRect(101, 51, 701, 451) << QSize(400, 248) << QRect(251, 152, 400, 248);
    // Only the difference in size is halved, never the negative origin: -801 + 299 / 2 = -652 and
    // -451 + 201 / 2 = -351.
    QTest::newRow("negative origin, odd size")
        << QRect(-801, -451, 700, 450) << QSize(401, 249) << QRect(-652, -351, 401, 249);
    // (399 - 400) / 2 is 0 toward zero; rounding down would give -1.
    QTest::newRow("dialog one pixel larger than parent")
        << QRect(0, 0, 399, 247) << QSize(400, 248) << QRect(0, 0, 400, 248);
}

void TestWindowRules::centredGeometry()
{
    QFETCH(QRect, parent);
    QFETCH(QSize, size);
    QFETCH(QRect, centred);
    QCOMPARE(DialogFrame::centredGeometry(parent, size), centred);
}

void TestWindowRules::dialogCentresOverItsParent()
{
    QWidget parent;
    parent.setGeometry(101, 51, 701, 451);
    auto *dialog = new QDialog(&parent);
    DialogFrame::setUp(dialog, QSize(400, 248));
    QCOMPARE(dialog->geometry(), QRect(251, 152, 400, 248));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
}

void TestWindowRules::paintSizeGuardRestoresFirstPaintedSize()
{
    PaintSizeGuard guard;
    QWidget widget;
    widget.resize(200, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // The first check sets 200 by 100 as the size to return to.
    guard.check(&widget);

    // The first correction waits for a short timer ...
    widget.resize(210, 100);
    QTRY_COMPARE(widget.size(), QSize(210, 100));
    guard.check(&widget);
    // Still the new size straight after check(), which shows that the correction is deferred.
    QCOMPARE(widget.size(), QSize(210, 100));
    QTRY_COMPARE(widget.size(), QSize(200, 100));

    // ... later ones happen at once.
    widget.setMinimumSize(0, 0);
    // Size limits on the widget would clamp the next resize(); with both lifted it can reach 220
    // by 120.
    widget.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    widget.resize(220, 120);
    QTRY_COMPARE(widget.size(), QSize(220, 120));
    guard.check(&widget);
    QCOMPARE(widget.size(), QSize(200, 100));
}

QTEST_MAIN(TestWindowRules)
#include "tst_windowrules.moc"
