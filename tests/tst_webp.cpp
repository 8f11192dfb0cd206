// The renderer's own WebP lossless bitstream, read back by libwebp's
// decoder: every picture to the exact pixel, alpha and the colour under
// it included.
#include "Vp8lWriter.h"

#include <QRandomGenerator>
#include <QTest>

#include <webp/decode.h>

#include <cmath>
#include <cstdint>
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

} // namespace

class TestWebp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bitstream_data();
    void bitstream();
    void moreThan256Colours();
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
    for (bool transparent : {false, true})
        for (int count : {2, 3, 4, 16, 17, 256}) {
            const char *kind = transparent ? "transparent" : "opaque";
            const QList<quint32> palette = colours(count, transparent);
            QTest::addRow("%d colours, %s, noise", count, kind) << 61 << 37 << noise(61, 37, palette, 1);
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

QTEST_GUILESS_MAIN(TestWebp)
#include "tst_webp.moc"
