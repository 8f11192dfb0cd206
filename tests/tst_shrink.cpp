// The shrink that --fit does to a picture larger than its frame, pixel
// by pixel against a reference written here: every source pixel weighed
// against every result pixel by the share of it that it covers.
#include "Animation.h"
#include "Driver.h"
#include "Encode.h"
#include "Options.h"
#include "Plan.h"
#include "PointList.h"
#include "Replay.h"
#include "Shrink.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTest>

#include <map>

namespace {

constexpr QRgb Paper = 0xFFFFFFFF, Face = 0xFFEFEFEF, Blue = 0xFF0000FF, Black = 0xFF000000, Red = 0xFFFF0000;

// The reference: for result pixel (rx, ry) of w x h from W x H, source
// pixel (sx, sy) weighs the overlap of [sx w, (sx + 1) w) with
// [rx W, (rx + 1) W), times the same down; the heaviest colour that is no
// ground wins where there is one, the heaviest ground otherwise, ties to
// the lower value.
QImage reference(const QImage &picture, QSize size, const QList<QRgb> &grounds)
{
    const qint64 W = picture.width(), H = picture.height(), w = size.width(), h = size.height();
    QImage out(size, QImage::Format_RGB32);
    const auto overlap = [](qint64 a0, qint64 a1, qint64 b0, qint64 b1) {
        return std::max<qint64>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    for (qint64 ry = 0; ry < h; ++ry)
        for (qint64 rx = 0; rx < w; ++rx) {
            std::map<QRgb, qint64> weights;
            for (qint64 sy = 0; sy < H; ++sy)
                for (qint64 sx = 0; sx < W; ++sx) {
                    const qint64 weight = overlap(sx * w, (sx + 1) * w, rx * W, (rx + 1) * W) *
                                          overlap(sy * h, (sy + 1) * h, ry * H, (ry + 1) * H);
                    if (weight > 0)
                        weights[picture.pixel(int(sx), int(sy))] += weight;
                }
            QRgb best = 0;
            qint64 most = 0;
            for (const bool ground : {false, true}) {
                for (const auto &[colour, weight] : weights) // in rising order: the first of a tie stays
                    if (grounds.contains(colour) == ground && weight > most) {
                        best = colour;
                        most = weight;
                    }
                if (most > 0)
                    break;
            }
            out.setPixel(int(rx), int(ry), best);
        }
    return out;
}

QImage noise(QSize size, QList<QRgb> colours, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, colours[int(random.bounded(quint32(colours.size())))]);
    return image;
}

// Paper with a few dots of `colour` here and there.
QImage sparse(QSize size, QRgb ground, QRgb colour, int dots, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    image.fill(ground);
    for (int i = 0; i < dots; ++i)
        image.setPixel(int(random.bounded(size.width())), int(random.bounded(size.height())), colour);
    return image;
}

QString firstDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("(%1, %2): %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
    return {};
}

QByteArray wave(int positions)
{
    QByteArray text;
    for (int k = 0; k < positions; ++k)
        text += QByteArray::number(20 + (k * 7) % 300) + "\r\n" + QByteArray::number(100 + (k * 13) % 90) + "\r\n";
    return text;
}

} // namespace

class TestShrink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pictures_data();
    void pictures();
    void literal_data();
    void literal();
    void areas_data();
    void areas();
    void renders_data();
    void renders();
};

void TestShrink::pictures_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QSize>("size");
    const QList<QRgb> four{Paper, Face, Blue, Black};
    QTest::newRow("noise 37x23 to 10x7") << noise({37, 23}, four, 1) << QSize(10, 7);
    QTest::newRow("noise 64x48 to 63x47") << noise({64, 48}, four, 2) << QSize(63, 47);
    QTest::newRow("noise 50x50 to 1x1") << noise({50, 50}, four, 3) << QSize(1, 1);
    QTest::newRow("a column 1x50 to 1x7") << noise({1, 50}, four, 5) << QSize(1, 7);
    QTest::newRow("sparse dots 120x90 to 25x19") << sparse({120, 90}, Paper, Blue, 30, 6) << QSize(25, 19);
    QTest::newRow("dots on a clear's face 61x41 to 17x11") << sparse({61, 41}, Face, Blue, 12, 7) << QSize(17, 11);
    QTest::newRow("paper and face, no dot, 30x30 to 7x7") << noise({30, 30}, {Paper, Face}, 8) << QSize(7, 7);
    QTest::newRow("many colours 40x30 to 9x8")
        << noise({40, 30}, {Paper, Face, Blue, Black, Red, 0xFF00FF00, 0xFF123456, 0xFF654321, 0xFFABCDEF}, 9)
        << QSize(9, 8);
}

void TestShrink::pictures()
{
    QFETCH(QImage, picture);
    QFETCH(QSize, size);
    const QList<QRgb> grounds{Paper, Face};
    const QImage got = shrunkPicture(picture, size, grounds);
    const QImage want = reference(picture, size, grounds);
    const QString difference = firstDifference(got, want);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // And only the picture's own colours.
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            colours.insert(picture.pixel(x, y));
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            QVERIFY(colours.contains(got.pixel(x, y)));
}

void TestShrink::literal_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("dot");
    QTest::addColumn<QRgb>("colour");
    // Pixel 50 spans [350, 357) of 700: result pixel 3, [300, 400).
    QImage one(100, 100, QImage::Format_RGB32);
    one.fill(Paper);
    one.setPixel(50, 50, Blue);
    QTest::newRow("one dot in 100x100 to 7x7") << one << QSize(7, 7) << QPoint(3, 3) << Blue;
    // Two dot colours, half each: the lower value.
    QImage tie(2, 1, QImage::Format_RGB32);
    tie.setPixel(0, 0, Red);
    tie.setPixel(1, 0, Blue);
    QTest::newRow("a tie of two colours") << tie << QSize(1, 1) << QPoint(0, 0) << Blue;
    // A dot of a ninth of the box still beats the paper round it.
    QImage corner(3, 3, QImage::Format_RGB32);
    corner.fill(Paper);
    corner.setPixel(2, 2, Black);
    QTest::newRow("a dot in a corner") << corner << QSize(1, 1) << QPoint(0, 0) << Black;
}

void TestShrink::literal()
{
    QFETCH(QImage, picture);
    QFETCH(QSize, size);
    QFETCH(QPoint, dot);
    QFETCH(QRgb, colour);
    const QImage got = shrunkPicture(picture, size, {Paper, Face});
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(got.pixel(x, y), QPoint(x, y) == dot ? colour : Paper);
}

void TestShrink::areas_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("one pixel") << QRect(50, 50, 1, 1) << QSize(100, 100) << QSize(7, 7);
    QTest::newRow("on a boundary") << QRect(3, 0, 4, 2) << QSize(9, 6) << QSize(3, 2);
    QTest::newRow("an odd ratio") << QRect(11, 5, 13, 17) << QSize(37, 23) << QSize(10, 7);
}

// The result pixels a change reaches are those whose box meets it.
void TestShrink::areas()
{
    QFETCH(QRect, area);
    QFETCH(QSize, picture);
    QFETCH(QSize, size);
    const QRect got = shrunkArea(area, picture, size);
    const QRect a = area.intersected(QRect(QPoint(0, 0), picture));
    const qint64 W = picture.width(), H = picture.height(), w = size.width(), h = size.height();
    for (qint64 ry = 0; ry < h; ++ry)
        for (qint64 rx = 0; rx < w; ++rx) {
            const bool meets = rx * W < (a.right() + 1) * w && (rx + 1) * W > a.left() * w &&
                               ry * H < (a.bottom() + 1) * h && (ry + 1) * H > a.top() * h;
            QVERIFY2(got.contains(QPoint(int(rx), int(ry))) == meets, qPrintable(QStringLiteral("%1, %2").arg(rx).arg(ry)));
        }
}

void TestShrink::renders_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("format");
    // The wave is 327x197 (with its dots); the frames smaller than it.
    QTest::newRow("GIF into 160x90") << QStringList{"-o", "a.gif", "--fit", "160x90"} << QByteArray("gif");
    QTest::newRow("GIF into 100x200, a cleared pass")
        << QStringList{"-o", "a.gif", "--fit", "100x200", "--clear", "--passes", "2", "--to", "70%"}
        << QByteArray("gif");
    QTest::newRow("PNG into 90x90, transparent")
        << QStringList{"-o", "a.png", "--fit", "90x90", "--background", "transparent"} << QByteArray("png");
}

// What the renderer writes with --fit into a smaller frame: the finished
// frame, after every change was painted as it came, is the reference's
// shrink of the finished picture, centred on the background.
void TestShrink::renders()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, format);
    PointList list;
    list.SetText(wave(600));
    const Parsed<Options> options = parseOptions(QStringList{QStringLiteral("risuem-render"), QStringLiteral("w.txt")} + args);
    QVERIFY2(options.ok(), qPrintable(options.error()));
    QStringList notices;
    const Parsed<Plan> planned = planFor(options.value(), list, notices);
    QVERIFY2(planned.ok(), qPrintable(planned.error()));
    const Plan &plan = planned.value();
    QVERIFY(plan.frame.fitted && plan.frame.shrunk.isValid());
    QCOMPARE(notices.size(), 1);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    Console console;
    render(plan, list, out, console);
    out.close();
    out.open(QIODevice::ReadOnly);
    QImageReader reader(&out, format);
    QImage last;
    int frames = 0;
    for (QImage frame; reader.read(&frame); ++frames)
        last = frame.convertToFormat(QImage::Format_ARGB32);
    QVERIFY(frames >= 1);
    QVERIFY(format == "png" || frames > 1);

    const FramePlan timeline(plan.passes, plan.frames);
    const QImage finished =
        pictureAfter(list, plan.settings, plan.frame.canvas, plan.passes.sameAs(timeline.lastTick()));
    const QImage small = reference(finished, plan.frame.shrunk, {plan.settings.paper, StandardButtonFace});
    const OutputOptions written = writtenOptions(plan);
    QImage want(plan.frame.size, QImage::Format_ARGB32);
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QPoint at = QPoint(x, y) - plan.frame.offset;
            const bool inside = QRect(QPoint(0, 0), plan.frame.shrunk).contains(at);
            want.setPixel(x, y, written.written(inside ? small.pixel(at) : plan.settings.paper));
        }
    const QString difference = firstDifference(last, want);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(TestShrink)
#include "tst_shrink.moc"
