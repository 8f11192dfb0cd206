// The replay page: HTML with its style, its script and the replay's data,
// under a Content-Security-Policy that allows nothing but its own script
// and style, by their hashes.
#include "PageWriter.h"

#include "Pixels.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>

namespace {

QString resourceText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        writeFailed("the page's script is missing from the program");
    return QString::fromUtf8(f.readAll());
}

QByteArray hashOf(const QString &text)
{
    return "'sha256-" + QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toBase64() + "'";
}

// Text for HTML's text and attributes: nothing in it can make markup.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

void varint(QByteArray &to, std::uint64_t v)
{
    do {
        to.append(char((v & 127) | (v > 127 ? 128 : 0)));
        v >>= 7;
    } while (v != 0);
}

void signedVarint(QByteArray &to, std::int64_t v)
{
    varint(to, v >= 0 ? std::uint64_t(v) * 2 : std::uint64_t(-(v + 1)) * 2 + 1);
}

// The ops of the page's script.
enum Op : char { Nothing = 0, Dot = 1, Shape = 2, Clear = 3, Patch = 4, BadLine = 5 };

// Dots are drawn here on a scratch image and their pixels taken as row
// spans of palette indices, from the box's top-left corner; larger ones
// go as patches of what they changed.
constexpr std::int32_t LargestMaskRadius = 1024;

class Masks
{
public:
    Masks(const ReplaySettings &settings, const QList<QRgb> &palette) : m_palette(palette)
    {
        m_fill = int(palette.indexOf(0xFF000000 | (settings.colour.buttonFace ? StandardButtonFace : settings.colour.rgb)));
    }

    // The mask's number for a dot of radius r >= 0 (a negative one draws
    // the same), made on first use.
    int of(std::int32_t r)
    {
        const auto found = m_numbers.find(r);
        if (found != m_numbers.end())
            return found->second;
        const std::int32_t side = 2 * r + 4;
        ImageSurface scratch(QSize(side, side), StandardButtonFace);
        scratch.setFillColour(Marker);
        const std::int32_t centre = r + 2;
        scratch.drawDot(centre, centre, r);
        const int left = centre - r, top = centre - r;
        QJsonArray spans;
        const QImage &image = scratch.picture();
        for (int y = 0; y < side; ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < side;) {
                const int colour = indexOf(row[x]);
                int end = x + 1;
                while (end < side && row[end] == row[x])
                    ++end;
                if (colour >= 0)
                    spans.append(QJsonArray{y - top, x - left, end - 1 - left, colour});
                x = end;
            }
        }
        const int number = int(m_spans.size());
        m_spans.append(spans);
        m_numbers.emplace(r, number);
        return number;
    }

    const QJsonArray &spans() const { return m_spans; }

private:
    static constexpr TColor Marker = TColor::fromRgb(0x010203);

    int indexOf(QRgb pixel) const
    {
        pixel &= 0xFFFFFF;
        if (pixel == 0x000000)
            return 1; // the outline
        if (pixel == (Marker.rgb & 0xFFFFFF))
            return m_fill;
        return -1; // not drawn
    }

    QList<QRgb> m_palette;
    int m_fill = 0;
    std::map<std::int32_t, int> m_numbers;
    QJsonArray m_spans;
};

// The picture as runs of one palette index, (length << 2 | index).
QByteArray runsOf(const QImage &image, PaletteIndex &index)
{
    QByteArray runs;
    const std::uint64_t size = std::uint64_t(image.width()) * std::uint64_t(image.height());
    std::uint64_t run = 0;
    int colour = -1;
    for (std::uint64_t k = 0; k < size; ++k) {
        const int c = index(reinterpret_cast<const QRgb *>(image.constScanLine(int(k / std::uint64_t(image.width()))))
                                [k % std::uint64_t(image.width())]);
        if (c != colour && run > 0) {
            varint(runs, run << 2 | std::uint64_t(colour));
            run = 0;
        }
        colour = c;
        ++run;
    }
    if (run > 0)
        varint(runs, run << 2 | std::uint64_t(colour));
    return runs;
}

} // namespace

void writePage(QIODevice &out, const OutputOptions &output, const ReplaySettings &settings, Replay &replay,
               const PageOptions &page, const std::function<void(double)> &progress)
{
    PaletteIndex index(output.palette);
    Masks masks(settings, output.palette);
    QByteArray ops;
    QJsonArray keyframes;
    // Pictures to start from in a long replay, so that any moment is at
    // most this many ticks of painting away (a few tens of milliseconds).
    const std::int64_t every = page.last > 50000 ? std::max<std::int64_t>(32768, (page.last + 63) / 64) : 0;
    std::int64_t idle = 0, x = 0, y = 0;
    int shape = -1;
    const auto flushIdle = [&] {
        while (idle > 0) {
            const std::int64_t n = std::min<std::int64_t>(idle, INT32_MAX);
            if (n <= 31) {
                ops.append(char(Nothing | ((n - 1) << 3)));
            } else {
                ops.append(char(Nothing | (31 << 3)));
                varint(ops, std::uint64_t(n));
            }
            idle -= n;
        }
    };
    replay.takeDamage();
    for (std::int64_t t = 1; t <= page.last; ++t) {
        const TickEvent event = replay.tick();
        const QRect damage = replay.takeDamage();
        // A dot's pixels are its mask's at its box, but for a box at the
        // 32-bit edge (GDI's region one pixel wider wraps there and paints
        // a band) and a huge dot: those go as a patch of what they changed.
        const std::int64_t r = std::abs(std::int64_t(event.r));
        const std::int64_t left = std::int64_t(event.x) - r, top = std::int64_t(event.y) - r;
        const bool masked = event.kind == TickEvent::Dot && r <= LargestMaskRadius && left >= INT32_MIN
                            && top >= INT32_MIN && std::int64_t(event.x) + r < INT32_MAX
                            && std::int64_t(event.y) + r < INT32_MAX;
        if (event.kind == TickEvent::BadLine) {
            flushIdle();
            ops.append(char(BadLine));
            varint(ops, std::uint64_t(event.line));
        } else if (damage.isEmpty()) {
            ++idle;
        } else if (masked) {
            flushIdle();
            const int number = masks.of(std::int32_t(r));
            if (number != shape) {
                ops.append(char(Shape));
                varint(ops, std::uint64_t(number));
                shape = number;
            }
            ops.append(char(Dot));
            signedVarint(ops, left - x);
            signedVarint(ops, top - y);
            x = left;
            y = top;
        } else if (event.kind == TickEvent::Clear) {
            flushIdle();
            ops.append(char(Clear));
        } else {
            flushIdle();
            ops.append(char(Patch));
            for (int v : {damage.left(), damage.top(), damage.width(), damage.height()})
                varint(ops, std::uint64_t(v));
            std::uint8_t packed = 0;
            int k = 0;
            for (int row = damage.top(); row <= damage.bottom(); ++row) {
                const auto *line = reinterpret_cast<const QRgb *>(replay.image().constScanLine(row));
                for (int col = damage.left(); col <= damage.right(); ++col, ++k) {
                    packed |= std::uint8_t(index(line[col]) << (2 * (k & 3)));
                    if ((k & 3) == 3) {
                        ops.append(char(packed));
                        packed = 0;
                    }
                }
            }
            if (k & 3)
                ops.append(char(packed));
        }
        if (every > 0 && t % every == 0)
            keyframes.append(QJsonObject{{QStringLiteral("tick"), double(t)},
                                         {QStringLiteral("runs"), QString::fromLatin1(runsOf(replay.image(), index).toBase64())}});
        if (progress && (t & 0xFFFF) == 0)
            progress(double(t) / double(page.last));
    }
    flushIdle();

    QJsonArray palette;
    for (QRgb c : output.palette)
        palette.append(QJsonArray{qRed(c), qGreen(c), qBlue(c)});
    const QJsonObject data{
        {QStringLiteral("title"), page.title},
        {QStringLiteral("positions"), page.positions},
        {QStringLiteral("width"), output.canvas.width()},
        {QStringLiteral("height"), output.canvas.height()},
        {QStringLiteral("scale"), output.scale},
        {QStringLiteral("palette"), palette},
        {QStringLiteral("face"), int(output.palette.indexOf(StandardButtonFace))},
        {QStringLiteral("from"), double(page.from)},
        {QStringLiteral("last"), double(page.last)},
        {QStringLiteral("ticks"), double(page.ticks)},
        {QStringLiteral("speedup"), page.speedup},
        {QStringLiteral("poster"), page.poster},
        {QStringLiteral("loop"), page.loop},
        {QStringLiteral("shapes"), masks.spans()},
        {QStringLiteral("ops"), QString::fromLatin1(ops.toBase64())},
        {QStringLiteral("keyframes"), keyframes},
    };
    // Nothing in the data can end its element or start another.
    QString json = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
    json.replace(QLatin1Char('<'), QLatin1String("\\u003c"))
        .replace(QLatin1Char('>'), QLatin1String("\\u003e"))
        .replace(QLatin1Char('&'), QLatin1String("\\u0026"))
        .replace(QChar(0x2028), QLatin1String("\\u2028"))
        .replace(QChar(0x2029), QLatin1String("\\u2029"));

    const QString script = resourceText(QStringLiteral(":/page/player.js"));
    const QString style = resourceText(QStringLiteral(":/page/player.css"));
    const QString title = escaped(page.title);
    const QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src %1; style-src %2\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>%3</title>\n"
        "<style>%4</style>\n</head>\n<body>\n"
        "<figure><canvas id=\"picture\" role=\"img\"></canvas><figcaption id=\"caption\">%3</figcaption></figure>\n"
        "<div id=\"controls\" role=\"toolbar\">"
        "<button id=\"play\" type=\"button\"></button> <button id=\"restart\" type=\"button\"></button> "
        "<input id=\"scrub\" type=\"range\" step=\"1\"> <span id=\"time\"></span> "
        "<label><span id=\"speed-label\"></span> <select id=\"speed\"></select></label> "
        "<label><input id=\"loop\" type=\"checkbox\"> <span id=\"loop-label\"></span></label></div>\n"
        "<script type=\"application/json\" id=\"replay\">%5</script>\n<script>%6</script>\n</body>\n</html>\n")
                             .arg(QString::fromLatin1(hashOf(script)), QString::fromLatin1(hashOf(style)), title, style,
                                  json, script);
    const QByteArray bytes = html.toUtf8();
    if (out.write(bytes) != bytes.size())
        writeFailed("write error");
}
