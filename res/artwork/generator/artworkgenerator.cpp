// Paints every image of the installer's windows and writes them into the
// artwork folder. The images are committed; run this after changing the look:
//   cmake --build <build> --target artwork

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

// These constants are built before main creates the application. That works for QColor and
// QString, but a QFont here would come too early, so uiFont makes fonts on demand.
const QColor kNight(0x0B, 0x10, 0x1D);
const QColor kDeepNight(0x07, 0x09, 0x12);
const QColor kBlue(0x10, 0xAA, 0xF3);
const QColor kIndigo(0x58, 0x65, 0xF2);
const QColor kTeal(41, 211, 159);
const QColor kMutedText(0x8A, 0x93, 0xA6);
const QString kFontFamily = QStringLiteral("WenQuanYi Micro Hei");
const QString kProductName = QStringLiteral("泽托加速器");

// The pages are designed in window pixels and stored large for sharp scaling.
const QSize kWindowSize(700, 450);
// The two scales differ a little: 2680 / 700 is about 3.83 and 1760 / 450 about 3.91. A circle is
// therefore stored slightly tall, and showing the image at the window's proportions makes it round
// again.
const QSize kBackgroundSize(2680, 1760);

// The colour is taken by value, so the shared constants keep their own alpha. Keep alpha within 0
// to 255.
QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

QImage transparentImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels. Without this fill, whatever the painter leaves
    // uncovered would show as noise.
    image.fill(Qt::transparent);
    return image;
}

// The size is in pixels, not points, so the text does not depend on the screen's DPI. On a page
// the painter's scale enlarges it with everything else.
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font(kFontFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void glow(QPainter &p, const QPointF &centre, qreal radius, const QColor &color)
{
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, color);
    // Fades to the same hue at alpha 0. The gradient keeps this last stop beyond its radius, so
    // the corners of the filled square stay invisible.
    gradient.setColorAt(1, withAlpha(color, 0));
    p.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), gradient);
}

void centredText(QPainter &p, const QRectF &box, const QString &text, const QFont &font, const QColor &color)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

// The product mark: a slanted "Z" of speed on a blue-to-indigo tile.
void drawLogo(QPainter &p, const QRectF &box)
{
    p.save();
    p.translate(box.topLeft());
    // From here on the tile is 100 by 100 units, whatever the box. The welcome page's 64-pixel box
    // gives a scale of 0.64, so the corner radius of 24 becomes about 15 window pixels.
    p.scale(box.width() / 100.0, box.height() / 100.0);
    QLinearGradient tile(0, 0, 100, 100);
    tile.setColorAt(0, kBlue);
    tile.setColorAt(1, kIndigo);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, 100, 100), 24, 24);

    const QPolygonF zed(
        {{30, 25}, {78, 25}, {78, 37}, {46, 63}, {74, 63}, {70, 75}, {22, 75}, {22, 63}, {54, 37}, {26, 37}});
    // Shearing works about the origin, so the origin moves to the tile's centre and back. The row
    // at y = 50 stays put, while y = 25 shifts right by 0.18 * 25 = 4.5 and y = 75 shifts left by
    // as much.
    p.translate(50, 50);
    p.shear(-0.18, 0);
    p.translate(-50, -50);
    p.setBrush(Qt::white);
    p.drawPolygon(zed);
    // The two speed marks are drawn before the restore, so they lean with the letter.
    p.setBrush(withAlpha(Qt::white, 150));
    p.drawRoundedRect(QRectF(6, 44, 16, 5), 2.5, 2.5);
    p.drawRoundedRect(QRectF(10, 54, 10, 5), 2.5, 2.5);
    p.restore();
}

// Covers the whole page, so it has to be painted first: background() starts from an uninitialised
// image, and anything drawn earlier would be hidden.
void nightSky(QPainter &p)
{
    QLinearGradient sky(0, 0, 0, kWindowSize.height());
    sky.setColorAt(0, kNight);
    sky.setColorAt(1, kDeepNight);
    p.fillRect(QRect(QPoint(0, 0), kWindowSize), sky);
}

// Faint nodes joined to their neighbours: the network being accelerated.
void network(QPainter &p, const QRectF &area, int nodes, quint32 salt, int alpha)
{
    // A fixed seed, so running the same program again paints the same network and leaves the
    // committed image unchanged. Another salt gives another layout.
    QRandomGenerator random(salt);
    QVector<QPointF> points;
    for (int i = 0; i < nodes; ++i)
        points.append(QPointF(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height())));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < points.size(); ++i) {
        // Starting at i + 1 visits each pair once. Drawing a line twice would double up its
        // translucent colour.
        for (int j = i + 1; j < points.size(); ++j) {
            const qreal distance = std::hypot(points[i].x() - points[j].x(), points[i].y() - points[j].y());
            if (distance < 95) {
                // A line fades with its length, so none ends abruptly at the limit of 95. With
                // alpha 34, nodes 47.5 apart are joined at alpha 17, and the value nears 0 towards
                // 95.
                p.setPen(QPen(withAlpha(kBlue, int(alpha * (1 - distance / 95))), 0.6));
                p.drawLine(points[i], points[j]);
            }
        }
    }
    p.setPen(Qt::NoPen);
    for (const QPointF &point : points) {
        // Dots go over the line ends at twice the strongest line's alpha, so callers must keep
        // alpha at 127 or less.
        p.setBrush(withAlpha(kBlue, alpha * 2));
        p.drawEllipse(point, 1.4, 1.4);
    }
}

// Light trails that rush to the right.
void speedTrails(QPainter &p, const QRectF &band, quint32 salt)
{
    // Every trail draws its values from this one sequence. Adding, dropping or reordering a draw
    // in the loop changes the trails that follow.
    QRandomGenerator random(salt);
    for (int i = 0; i < 14; ++i) {
        const qreal y = band.top() + random.bounded(band.height());
        // Starting in the left 60 percent leaves room for the length. In a band 700 wide a trail
        // starts before 420 and is shorter than 240, so it ends before 660.
        const qreal x = band.left() + random.bounded(band.width() * 0.6);
        const qreal length = 80 + random.bounded(160.0);
        QLinearGradient trail(x, y, x + length, y);
        const QColor color = i % 3 == 0 ? kIndigo : kBlue;
        trail.setColorAt(0, withAlpha(color, 0));
        trail.setColorAt(1, withAlpha(color, 40 + random.bounded(50)));
        p.setPen(QPen(QBrush(trail), 1.0 + random.bounded(1.2), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x, y), QPointF(x + length, y));
    }
}

// paintPage draws in window pixels, 700 by 450, over the finished sky. The RGB32 format has no
// alpha channel, so pages are opaque, unlike the smaller images.
template<typename Paint> QImage background(Paint paintPage)
{
    QImage image(kBackgroundSize, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(qreal(kBackgroundSize.width()) / kWindowSize.width(),
            qreal(kBackgroundSize.height()) / kWindowSize.height());
    nightSky(p);
    paintPage(p);
    return image;
}

// Later calls paint over earlier ones, so the logo and text come last. The trails' band starts at
// 232, below the tagline's box, which ends at 212.
QImage welcomePage()
{
    return background([](QPainter &p) {
        glow(p, {350, 140}, 330, withAlpha(kBlue, 46));
        glow(p, {640, 30}, 260, withAlpha(kIndigo, 50));
        glow(p, {60, 440}, 220, withAlpha(kTeal, 18));
        network(p, QRectF(0, 30, 700, 260), 46, 7, 34);
        speedTrails(p, QRectF(0, 232, 700, 50), 11);
        // 318 is (700 - 64) / 2, which centres the logo; a new size needs a new left edge.
        drawLogo(p, QRectF(318, 60, 64, 64));
        centredText(p, QRectF(0, 136, 700, 50), kProductName, uiFont(36, QFont::Bold), Qt::white);
        centredText(p, QRectF(0, 188, 700, 24), QStringLiteral("智能选路 · 低延迟 · 稳定畅连"), uiFont(15), kMutedText);
    });
}

void globe(QPainter &p, const QPointF &centre, qreal radius)
{
    glow(p, centre, radius * 1.6, withAlpha(kBlue, 40));
    // The nearly opaque disc dims what is already on the page, so the network must be drawn before
    // the globe to seem to pass behind it.
    p.setBrush(withAlpha(kNight, 200));
    p.setPen(QPen(withAlpha(kBlue, 150), 1.2));
    p.drawEllipse(centre, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(kBlue, 60), 0.8));
    // Each factor gives one narrowed and one flattened ellipse, which read as meridians and
    // parallels.
    for (qreal f : {0.35, 0.7}) {
        p.drawEllipse(centre, radius * f, radius);
        p.drawEllipse(centre, radius, radius * f);
    }
    p.drawLine(QPointF(centre.x() - radius, centre.y()), QPointF(centre.x() + radius, centre.y()));
    p.drawLine(QPointF(centre.x(), centre.y() - radius), QPointF(centre.x(), centre.y() + radius));

    // Routes between nodes, arching over the globe.
    const QVector<QPointF> nodes{{-0.6, -0.35}, {0.55, -0.5}, {0.2, 0.55}, {-0.3, 0.25}, {0.75, 0.15}};
    // Nodes are offsets in units of the radius, with y pointing down, and must stay inside the
    // unit circle to lie on the globe. With centre (515, 160) and radius 92, {0.55, -0.5} lands at
    // (565.6, 114).
    auto at = [&](const QPointF &n) { return centre + n * radius; };
    p.setPen(QPen(withAlpha(kTeal, 170), 1.3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i + 1 < nodes.size(); ++i) {
        QPainterPath route(at(nodes[i]));
        // The control point sits 0.35 radius above the midpoint. A quadratic curve rises half as
        // far as its control point, so at radius 92 the lift of 32.2 bends the route by 16.1.
        const QPointF mid = (at(nodes[i]) + at(nodes[i + 1])) / 2 - QPointF(0, radius * 0.35);
        route.quadTo(mid, at(nodes[i + 1]));
        p.drawPath(route);
    }
    p.setPen(Qt::NoPen);
    for (const QPointF &n : nodes) {
        glow(p, at(n), 9, withAlpha(kTeal, 140));
        p.setBrush(Qt::white);
        p.drawEllipse(at(n), 2.2, 2.2);
    }
}

QImage installingPage()
{
    return background([](QPainter &p) {
        glow(p, {520, 140}, 300, withAlpha(kIndigo, 44));
        glow(p, {120, 60}, 260, withAlpha(kBlue, 30));
        network(p, QRectF(0, 40, 700, 250), 34, 23, 26);
        globe(p, {515, 160}, 92);
        p.setFont(uiFont(28, QFont::Bold));
        p.setPen(Qt::white);
        // Given a point instead of a box, drawText puts the left end of the baseline there, so 140
        // is the foot of the characters, not their top.
        p.drawText(QPointF(60, 140), QStringLiteral("全球节点 智能加速"));
        p.setFont(uiFont(14));
        p.setPen(kMutedText);
        p.drawText(QPointF(62, 174), QStringLiteral("游戏、视频与办公，一键畅享低延迟网络"));
        QLinearGradient accent(60, 0, 180, 0);
        accent.setColorAt(0, kBlue);
        accent.setColorAt(1, withAlpha(kIndigo, 0));
        p.fillRect(QRectF(62, 194, 120, 3), accent);
    });
}

QImage finishedPage()
{
    return background([](QPainter &p) {
        glow(p, {350, 130}, 300, withAlpha(kTeal, 34));
        glow(p, {620, 40}, 240, withAlpha(kIndigo, 40));
        network(p, QRectF(0, 30, 700, 240), 40, 41, 28);
        const QPointF centre(350, 116);
        glow(p, centre, 90, withAlpha(kTeal, 70));
        QLinearGradient badge(centre.x() - 40, centre.y() - 40, centre.x() + 40, centre.y() + 40);
        badge.setColorAt(0, kTeal);
        badge.setColorAt(1, kBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(badge);
        p.drawEllipse(centre, 40, 40);
        // The tick is placed relative to the badge's centre, so both move together. Its farthest
        // point is about 22.5 from the centre, which with half the pen's width stays well inside
        // the radius of 40.
        QPainterPath tick(centre + QPointF(-18, 1));
        tick.lineTo(centre + QPointF(-5, 14));
        tick.lineTo(centre + QPointF(19, -12));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        centredText(p, QRectF(0, 176, 700, 40), QStringLiteral("安装完成"), uiFont(28, QFont::Bold), Qt::white);
        centredText(p, QRectF(0, 218, 700, 24), kProductName + QStringLiteral("已准备就绪，开启极速网络之旅"),
                    uiFont(14), kMutedText);
    });
}

QImage toast()
{
    // Stretched over dialogs 400 pixels wide and 248 to 292 high. The dialogs'
    // style sheets also stretch it over the labels of their header bar, so it
    // is one flat colour: a shrunken copy then matches the panel beneath.
    QImage image = transparentImage(QSize(800, 540));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1C, 0x22, 0x32));
    // The area outside the rounded corners stays transparent. At 400 by 270 the image is halved
    // and the radius of 24 shows as 12.
    p.drawRoundedRect(QRectF(0, 0, 800, 540), 24, 24);
    return image;
}

QImage noticeIcon()
{
    QImage image = transparentImage(QSize(120, 120));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient disc(10, 10, 110, 110);
    disc.setColorAt(0, kBlue);
    disc.setColorAt(1, kIndigo);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(6, 6, 108, 108));
    p.setBrush(Qt::white);
    // The bar and the dot below share the centre line x = 60, the middle of the 120-pixel image.
    p.drawRoundedRect(QRectF(53, 28, 14, 44), 7, 7);
    p.drawEllipse(QRectF(52, 80, 16, 16));
    return image;
}

QImage folder(const QColor &color)
{
    // Lies over the right end of the path field; a thin rule sets it apart.
    QImage image = transparentImage(QSize(116, 68));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 16, 2, 36), withAlpha(Qt::white, 30));
    // The outline starts and ends at (40, 22), so it closes without closeSubpath. Each quadTo
    // rounds a corner by 3 pixels, with the sharp corner as its control point.
    QPainterPath shape;
    shape.moveTo(40, 22);
    shape.lineTo(52, 22);
    shape.lineTo(56, 27);
    shape.lineTo(76, 27);
    shape.quadTo(79, 27, 79, 30);
    shape.lineTo(79, 46);
    shape.quadTo(79, 49, 76, 49);
    shape.lineTo(40, 49);
    shape.quadTo(37, 49, 37, 46);
    shape.lineTo(37, 25);
    shape.quadTo(37, 22, 40, 22);
    p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.drawLine(QPointF(38, 33), QPointF(78, 33));
    return image;
}

QImage checkBoxStrip()
{
    // Unchecked above, checked below; the style sheet slices the halves.
    QImage image = transparentImage(QSize(28, 56));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kMutedText, 2));
    p.setBrush(withAlpha(Qt::white, 10));
    // The 2-pixel pen straddles the edge, so this box covers 2 to 26. The checked one has no pen
    // and covers 2 to 26 of the lower half, 30 to 54 in the image, so the box keeps its size when
    // toggled.
    p.drawRoundedRect(QRectF(3, 3, 22, 22), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(2, 30, 24, 24), 6, 6);
    QPainterPath tick(QPointF(8, 42));
    tick.lineTo(12.5, 46.5);
    tick.lineTo(20, 37.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return image;
}

QImage captionButton(const QColor &hoverFill, const QColor &glyph, const std::function<void(QPainter &)> &drawGlyph)
{
    QImage image = transparentImage(QSize(64, 64));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // An invalid colour, such as a default-constructed QColor, means no plate behind the glyph.
    if (hoverFill.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(hoverFill);
        p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    }
    // The glyph's pen is set here, so drawGlyph only has to draw lines, centred on x = 32.
    p.setPen(QPen(glyph, 4, Qt::SolidLine, Qt::RoundCap));
    drawGlyph(p);
    return image;
}

void cross(QPainter &p)
{
    p.drawLine(QPointF(22, 22), QPointF(42, 42));
    p.drawLine(QPointF(42, 22), QPointF(22, 42));
}

void dash(QPainter &p)
{
    p.drawLine(QPointF(21, 33), QPointF(43, 33));
}

bool save(const QImage &image, const QString &path, const QByteArray &format = "png")
{
    // The format is passed explicitly, not taken from the file name. The writer creates no
    // folders, so a missing "images" folder makes the write fail and is reported below.
    QImageWriter writer(path, format);
    writer.setQuality(0); // for PNG: the strongest compression
    if (writer.write(image))
        return true;
    QTextStream(stderr) << path << ": " << writer.errorString() << '\n';
    return false;
}

QImage windowIcon()
{
    QImage image = transparentImage(QSize(64, 64));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A margin of 2 pixels on each side leaves 60 for the tile, a scale of 0.6.
    drawLogo(p, QRectF(2, 2, 60, 60));
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the first font is used, since Qt's font database depends on it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: " << argv[0] << " <artwork folder>\n";
        return 2;
    }
    // Chinese text must not turn into boxes inside the images.
    if (QFontInfo(uiFont(12)).family() != kFontFamily) {
        QTextStream(stderr) << kFontFamily << " is not installed\n";
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QColor none;
    const QColor idle(0xAA, 0xAA, 0xAA);
    // The chain stops at the first failure. Later images are then neither painted nor written,
    // while files already saved stay in place.
    const bool ok =
        save(welcomePage(), out.filePath("images/background1.png"))
        && save(installingPage(), out.filePath("images/background2.png"))
        && save(finishedPage(), out.filePath("images/background3.png"))
        && save(folder(idle), out.filePath("images/folder_normal.png"))
        && save(folder(Qt::white), out.filePath("images/folder_hover.png"))
        && save(checkBoxStrip(), out.filePath("images/cb_check.png"))
        && save(captionButton(none, idle, cross), out.filePath("images/close_normal.png"))
        && save(captionButton(QColor(0xE5, 0x48, 0x4D), Qt::white, cross), out.filePath("images/close_hover.png"))
        && save(captionButton(none, idle, dash), out.filePath("images/min_normal.png"))
        && save(captionButton(withAlpha(Qt::white, 30), Qt::white, dash), out.filePath("images/min_hover.png"))
        && save(toast(), out.filePath("images/toast.png"))
        && save(noticeIcon(), out.filePath("images/exitDialogIco.png"))
        && save(windowIcon(), out.filePath("QTarvikInstaller.ico"), "ico");
    // A failed write shares exit code 1 with a missing font; wrong usage gives 2.
    return ok ? 0 : 1;
}
