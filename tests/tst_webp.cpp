// The renderer's own WebP lossless bitstream, read back by libwebp's
// decoder: every picture to the exact pixel, alpha and the colour under
// it included; and its animations, frame by frame, by libwebp's demuxer.
#include "FrameSink.h"
#include "Vp8lWriter.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

#include <webp/decode.h>
#include <webp/demux.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using Pixels = std::vector<std::uint32_t>;

// `count` colours, opaque or not: where not, alpha 0 (with colour under it)
// and a few in between.
QList<quint32> colours(int count, bool transparent)
{
    QList<quint32> out;
    QRandomGenerator random(quint32(count) * 2 + (transparent ? 1 : 0));
    while (out.size() < count) {
        quint32 c = random.generate() | 0xFF000000;
        if (transparent && out.size() % 3 == 0)
            c &= out.size() % 2 == 0 ? 0x00FFFFFF : 0x80FFFFFF;
        if (!out.contains(c))
            out << c;
    }
    return out;
}

// Each pixel one of `palette`, at random, in runs of `run` on average.
Pixels noise(int width, int height, const QList<quint32> &palette, int run)
{
    Pixels out(std::size_t(width) * std::size_t(height));
    QRandomGenerator random(quint32(width) * 31 + quint32(height) + quint32(palette.size()) * 7);
    std::uint32_t c = palette[0];
    for (std::size_t k = 0; k < out.size(); ++k) {
        // Every colour at least once.
        if (k < std::size_t(palette.size()))
            c = palette[qsizetype(k)];
        else if (random.bounded(run) == 0)
            c = palette[random.bounded(int(palette.size()))];
        out[k] = c;
    }
    return out;
}

// A disc of radius 7 at (cx, cy) in `ink` over `paper`.
Pixels disc(int width, int height, double cx, double cy, std::uint32_t ink, std::uint32_t paper)
{
    Pixels out(std::size_t(width) * std::size_t(height), paper);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::hypot(x - cx, y - cy) <= 7)
                out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = ink;
    return out;
}

// The part of a disc that another, one step before it, did not cover: ink
// on transparency, as a frame drawn over the one before is.
Pixels edge(int width, int height)
{
    Pixels out = disc(width, height, 9, 13, 0xFF0000FF, 0x000000FF);
    const Pixels before = disc(width, height, 6, 8, 1, 0);
    for (std::size_t k = 0; k < out.size(); ++k)
        if (before[k] != 0)
            out[k] = 0x000000FF;
    return out;
}

// Colour k of 17 twice as common as colour k - 1, shuffled: an optimal
// code of them is 16 bits deep, past the 15 the format allows.
Pixels halving(int width, int height)
{
    const QList<quint32> palette = colours(17, false);
    Pixels out;
    for (int k = 0; k < 17; ++k)
        out.insert(out.end(), std::size_t(1) << k, palette[k]);
    out.resize(std::size_t(width) * std::size_t(height));
    QRandomGenerator random(17);
    for (std::size_t k = out.size(); k > 1; --k)
        std::swap(out[k - 1], out[random.bounded(quint32(k))]);
    return out;
}

QByteArray riff(const std::vector<std::uint8_t> &bitstream)
{
    QByteArray chunk("VP8L");
    const auto size = std::uint32_t(bitstream.size());
    for (int i = 0; i < 4; ++i)
        chunk.append(char(size >> (8 * i)));
    chunk.append(reinterpret_cast<const char *>(bitstream.data()), qsizetype(bitstream.size()));
    if (size % 2 != 0)
        chunk.append('\0');
    QByteArray file("RIFF");
    const auto total = std::uint32_t(4 + chunk.size());
    for (int i = 0; i < 4; ++i)
        file.append(char(total >> (8 * i)));
    return file + "WEBP" + chunk;
}

// Frames as the renderer hands them on: each picture, drawn by `steps`
// one after the other from a white one.
QList<QImage> frames(QSize size, const QList<std::function<void(QImage &)>> &steps)
{
    QList<QImage> out;
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(0xFFFFFFFF);
    for (const auto &step : steps) {
        step(picture);
        out << picture.copy();
    }
    return out;
}

// A dot of radius r at (cx, cy): a black ring around `fill`.
std::function<void(QImage &)> dot(int cx, int cy, int r, QRgb fill = 0xFF0000FF)
{
    return [=](QImage &picture) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d <= r && picture.rect().contains(x, y))
                    picture.setPixel(x, y, d > r - 1 ? 0xFF000000 : fill);
            }
    };
}

std::function<void(QImage &)> fillWith(QRgb colour)
{
    return [=](QImage &picture) { picture.fill(colour); };
}

// Every pixel a colour of its own, as far as there are: a gradient.
std::function<void(QImage &)> gradient()
{
    return [](QImage &picture) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x + y) % 256));
    };
}

} // namespace

class TestWebp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bitstream_data();
    void bitstream();
    void moreThan256Colours();
    void animation_data();
    void animation();
};

void TestWebp::bitstream_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<Pixels>("pixels");
    QTest::newRow("1x1") << 1 << 1 << Pixels{0xFFFFFFFF};
    QTest::newRow("1x1 transparent") << 1 << 1 << Pixels{0x00123456};
    QTest::newRow("a dot") << 15 << 15 << disc(15, 15, 7, 7, 0xFF0000FF, 0xFFFFFFFF);
    QTest::newRow("a dot's edge") << 17 << 22 << edge(17, 22);
    QTest::newRow("blank, 1845x806") << 1845 << 806 << Pixels(1845 * 806, 0xFFFFFFFF);
    QTest::newRow("a column") << 1 << 300 << noise(1, 300, colours(3, false), 8);
    QTest::newRow("codes deeper than 15 bits") << 16383 << 8 << halving(16383, 8);
    // Under 512 pixels a picture of more than two colours is coded as
    // ARGB only, over 16,384 indexed only; between, the smaller.
    for (bool transparent : {false, true})
        for (int count : {2, 3, 4, 16, 17, 256}) {
            const char *kind = transparent ? "transparent" : "opaque";
            const QList<quint32> palette = colours(count, transparent);
            QTest::addRow("%d colours, %s, noise", count, kind) << 23 << 17 << noise(23, 17, palette, 1);
            QTest::addRow("%d colours, %s, runs", count, kind) << 77 << 29 << noise(77, 29, palette, 12);
            QTest::addRow("%d colours, %s, 16383 wide", count, kind) << 16383 << 3 << noise(16383, 3, palette, 40);
        }
}

void TestWebp::bitstream()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(Pixels, pixels);
    Vp8lWriter writer;
    std::vector<std::uint8_t> out{0xAB};
    QVERIFY(writer.write(pixels.data(), width, height, width, out));
    QCOMPARE(out[0], 0xAB); // appended
    const QByteArray file = riff(std::vector<std::uint8_t>(out.begin() + 1, out.end()));
    int w = 0, h = 0;
    uint8_t *decoded = WebPDecodeBGRA(reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()), &w, &h);
    QVERIFY(decoded);
    QCOMPARE(w, width);
    QCOMPARE(h, height);
    // BGRA bytes are ARGB words here, as on every little-endian machine.
    std::size_t wrong = 0, first = 0;
    for (std::size_t k = pixels.size(); k-- > 0;) {
        const std::uint32_t got = std::uint32_t(decoded[4 * k]) | std::uint32_t(decoded[4 * k + 1]) << 8
                                  | std::uint32_t(decoded[4 * k + 2]) << 16 | std::uint32_t(decoded[4 * k + 3]) << 24;
        if (got != pixels[k]) {
            ++wrong;
            first = k;
        }
    }
    WebPFree(decoded);
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 pixels differ, the first at (%2, %3)")
                                        .arg(wrong)
                                        .arg(first % std::size_t(width))
                                        .arg(first / std::size_t(width))));
}

void TestWebp::moreThan256Colours()
{
    const Pixels pixels = noise(40, 20, colours(257, false), 1);
    Vp8lWriter writer;
    std::vector<std::uint8_t> out{1, 2};
    QVERIFY(!writer.write(pixels.data(), 40, 20, 40, out));
    QCOMPARE(out, (std::vector<std::uint8_t>{1, 2}));
}

void TestWebp::animation_data()
{
    QTest::addColumn<QList<QImage>>("pictures");
    QTest::addColumn<qint64>("durationMs"); // of each
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("transparent"); // the white as transparency
    const QSize size(64, 48);
    const auto drag = frames(size, {dot(10, 10, 7), dot(13, 12, 7), dot(17, 15, 7), dot(40, 30, 7), dot(48, 33, 9)});
    QTest::newRow("a drag") << drag << qint64(20) << 1 << false;
    QTest::newRow("a drag, scale 3") << drag << qint64(20) << 3 << false;
    // Dots at odd places: a frame's edge is taken to the even pixel before.
    QTest::newRow("odd edges, scale 1")
        << frames(size, {dot(11, 11, 3), dot(15, 11, 2), dot(33, 27, 1), dot(34, 27, 1)}) << qint64(40) << 1 << false;
    const auto cleared = frames(size, {dot(20, 20, 7), dot(24, 22, 7), fillWith(0xFFFFFFFF), dot(30, 30, 5)});
    QTest::newRow("cleared") << cleared << qint64(20) << 1 << false;
    // Pixels that turn transparent again cannot be blended.
    QTest::newRow("cleared, transparent") << cleared << qint64(20) << 1 << true;
    QTest::newRow("a drag, transparent, scale 2") << drag << qint64(20) << 2 << true;
    // A frame of more colours than the bitstream of our own takes, between
    // frames that it does.
    QTest::newRow("thousands of colours")
        << frames(size, {dot(20, 20, 7), gradient(), dot(24, 22, 7), fillWith(0xFFEFEFEF)}) << qint64(20) << 1 << false;
    // Longer than a frame can say: more frames of the same picture.
    QTest::newRow("held past 2^24 ms") << frames(size, {dot(20, 20, 7), dot(24, 22, 7)}) << qint64(17000000) << 1
                                       << false;
}

void TestWebp::animation()
{
    QFETCH(QList<QImage>, pictures);
    QFETCH(qint64, durationMs);
    QFETCH(int, scale);
    QFETCH(bool, transparent);
    OutputOptions options;
    static_cast<FrameGeometry &>(options) = FrameGeometry::of(pictures[0].size(), scale);
    options.palette = {0xFFFFFFFF, 0xFF000000, 0xFF0000FF, 0xFFEFEFEF};
    if (transparent)
        options.background = 0x00FFFFFF;
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    {
        std::unique_ptr<FrameSink> sink = webpWriter(file, options);
        for (qsizetype k = 0; k < pictures.size(); ++k) {
            QRect changed = pictures[k].rect();
            QImage before;
            if (k > 0) {
                // Where the picture differs from the one before.
                changed = QRect();
                for (int y = 0; y < pictures[k].height(); ++y)
                    for (int x = 0; x < pictures[k].width(); ++x)
                        if (pictures[k].pixel(x, y) != pictures[k - 1].pixel(x, y))
                            changed |= QRect(x, y, 1, 1);
                before = pictures[k - 1].copy(changed);
            }
            sink->frame(pictures[k], changed, before, durationMs);
        }
        sink->finish();
    }

    const QByteArray bytes = file.data();
    WebPData data{reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
    WebPAnimDecoderOptions decoding;
    WebPAnimDecoderOptionsInit(&decoding);
    decoding.color_mode = MODE_BGRA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &decoding);
    QVERIFY(decoder);
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    const QSize canvas = options.canvas * scale;
    QCOMPARE(QSize(int(info.canvas_width), int(info.canvas_height)), canvas);
    qint64 shown = 0; // ms, up to the end of the frame read
    int timestamp = 0;
    for (qsizetype k = 0; k < pictures.size(); ++k) {
        // A picture held longer than a frame can say is several frames.
        for (qint64 end = shown + durationMs; shown < end; shown = timestamp) {
            uint8_t *pixels = nullptr;
            QVERIFY2(WebPAnimDecoderGetNext(decoder, &pixels, &timestamp), qPrintable(QStringLiteral("frame %1").arg(k)));
            QVERIFY(timestamp > shown && timestamp <= end);
            const QImage got(pixels, canvas.width(), canvas.height(), QImage::Format_ARGB32);
            for (int y = 0; y < canvas.height(); ++y)
                for (int x = 0; x < canvas.width(); ++x) {
                    const QRgb want = options.written(pictures[k].pixel(x / scale, y / scale)), seen = got.pixel(x, y);
                    if (qAlpha(want) == 0 ? qAlpha(seen) != 0 : seen != want)
                        QFAIL(qPrintable(QStringLiteral("picture %1, (%2, %3): %4, not %5")
                                             .arg(k).arg(x).arg(y).arg(seen, 8, 16).arg(want, 8, 16)));
                }
        }
    }
    QVERIFY(!WebPAnimDecoderHasMoreFrames(decoder));
    WebPAnimDecoderDelete(decoder);
}

QTEST_GUILESS_MAIN(TestWebp)
#include "tst_webp.moc"
