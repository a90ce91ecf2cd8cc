// Where long notices break: after a path separator, inside a digest, at
// spaces and punctuation, never inside a word that fits on a line.
#include "wrappedtext.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTest>

// The rows do not list exact line breaks, as these depend on the font found on the machine. They
// name a width, the words that must stay whole and, in one case, the characters a line may end
// with; the test checks these rules on whatever lines come out.
class TestWrappedText : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void breaksOnlyWhereAllowed_data();
    void breaksOnlyWhereAllowed();

private:
    QFont m_font;
};

// The size is set in pixels and not in points, so the widths in the table mean the same whatever
// the screen's DPI.
void TestWrappedText::initTestCase()
{
    // As in the notice's label.
    m_font.setPixelSize(14);
}

void TestWrappedText::breaksOnlyWhereAllowed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("whole");
    QTest::addColumn<QString>("lineEnds");

    // Mixes Latin and Chinese names with a leading dot, an underscore and a hyphen, so that many
    // tempting places for a break lie between the slashes.
    const QString path = QStringLiteral("/home/user/.local/share/Zelto/resources/皮肤/深色主题/"
                                        "node_modules/electron/dist/locales/zh-CN.pak");
    // Each width moves the breaks to other places in the same texts, so a word that happens to fit
    // at one width is tried again at another.
    for (int width : {180, 240, 281, 330}) {
        QTest::addRow("write failure, %d px", width)
            << QStringLiteral("释放后的文件(%1)写入失败: 磁盘空间不足。").arg(path) << width
            << QStringList{QStringLiteral("释放后的文件"), QStringLiteral("皮肤"),
                           QStringLiteral("深色主题"),     QStringLiteral("写入失败"),
                           QStringLiteral("磁盘空间不足"), QStringLiteral("node_modules"),
                           QStringLiteral("electron"),     QStringLiteral("locales"),
                           QStringLiteral(".local")}
            << QString();
        // The only text with a rule for line ends: each line but the last must end in a slash. A
        // break after the hyphen of zh-CN.pak would therefore fail.
        QTest::addRow("path alone, %d px", width)
            << path << width
            << QStringList{QStringLiteral("Zelto"), QStringLiteral("resources"), QStringLiteral("node_modules")}
            << QStringLiteral("/");
        QTest::addRow("path setting failure, %d px", width)
            << QStringLiteral("当前路径设置失败（%1），请重新选择安装路径").arg(path) << width
            << QStringList{QStringLiteral("当前路径设置失败"), QStringLiteral("请重新选择安装路径"),
                           QStringLiteral("share"), QStringLiteral("dist")}
            << QString();
        // If a Chinese character is as wide as the 14-pixel font is high, the first half needs 12
        // * 14 = 168 pixels and still fits the narrowest line of 180.
        QTest::addRow("sentence with a comma, %d px", width)
            << QStringLiteral("当前安装路径文件夹已存在，继续安装会覆盖同名文件") << width
            << QStringList{QStringLiteral("当前安装路径文件夹已存在"), QStringLiteral("继续安装会覆盖同名文件")}
            << QString();
        // The spaces of the English part are valid breaks, while its words must stay in one piece.
        QTest::addRow("system text, %d px", width)
            << QStringLiteral("文件写入失败: No space left on device") << width
            << QStringList{QStringLiteral("文件写入失败"), QStringLiteral("space"), QStringLiteral("device")}
            << QString();
    }
    // A digest wider than the line breaks inside, and only there.
    QTest::newRow("digest") << QStringLiteral("2.实际md5:0123456789abcdef0123456789abcdef") << 160
                            << QStringList{QStringLiteral("实际"), QStringLiteral("md5")} << QString();
    // Wider than a line: broken anywhere rather than cut off.
    QTest::newRow("run wider than the line")
        << QStringLiteral("禁止将泽托加速器安装到根目录") << 100 << QStringList() << QString();
    // There is no space to break at, so only the width and the unchanged text are checked.
    QTest::newRow("name wider than the line")
        << QStringLiteral("/opt/a_very_long_file_name_without_any_space_in_it.png") << 120 << QStringList()
        << QString();
}

void TestWrappedText::breaksOnlyWhereAllowed()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, whole);
    QFETCH(QString, lineEnds);

    const QStringList lines = WrappedText::wrap(text, m_font, width).split(QLatin1Char('\n'));
    // Nothing lost, nothing added but line feeds.
    QCOMPARE(lines.join(QString()), text);
    // Lines are measured without the spaces at their ends, which do not show and may reach past
    // the width.
    const QFontMetrics metrics(m_font);
    for (const QString &line : lines)
        QVERIFY2(metrics.horizontalAdvance(line.trimmed()) <= width, qPrintable(line));
    for (const QString &word : whole) {
        // Each line is searched separately, so a word cut by a line feed is found in none of them.
        const bool onOneLine =
            std::any_of(lines.cbegin(), lines.cend(), [&word](const QString &line) { return line.contains(word); });
        QVERIFY2(onOneLine, qPrintable(QStringLiteral("%1 split in:\n%2").arg(word, lines.join(QLatin1Char('\n')))));
    }
    if (!lineEnds.isEmpty()) {
        // The last line is left out, because it ends where the text does: the path alone ends in
        // k, not in a slash.
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(lineEnds.contains(lines.at(i).back()), qPrintable(lines.at(i)));
    }
}

// Supplies the GUI application object, without which fonts cannot be measured.
QTEST_MAIN(TestWrappedText)
#include "tst_wrappedtext.moc"
