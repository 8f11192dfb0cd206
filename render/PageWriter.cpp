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
#include <set>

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

// The ops of the page's script, in its low three bits; the page is told
// their numbers in its data.
enum Op : char { Nothing = 0, Dot = 1, Shape = 2, Clear = 3, Patch = 4, BadLine = 5 };

// A run of idle ticks up to this long is told in the high five bits of
// its op, as its length less one; this value there says that the length
// follows.
constexpr int IdleRun = 31;

QJsonObject opCodes()
{
    const std::pair<const char *, Op> ops[] = {{"Nothing", Nothing}, {"Dot", Dot},     {"Shape", Shape},
                                               {"Clear", Clear},     {"Patch", Patch}, {"BadLine", BadLine}};
    QJsonObject codes;
    for (const auto &[name, op] : ops)
        codes.insert(QLatin1String(name), int(op));
    return codes;
}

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

// What the page's script paints, tick by tick: the ops in segments, one
// from the start and one from each picture to start from, each read from
// its own start (no position or mask carried over), so that the page reads
// only those of the moments it shows.
struct EncodedTicks
{
    QJsonArray ops;
    QJsonArray keyframes;
    QJsonArray shapes;
    QJsonArray badLines; // each line's number once
};

// Turns each tick's event into the page's ops.
class TickEncoder
{
public:
    TickEncoder(const OutputOptions &output, const ReplaySettings &settings)
        : m_index(output.palette), m_masks(settings, output.palette)
    {
    }

    void add(const TickEvent &event, const QRect &damage, const QImage &image)
    {
        if (event.kind == TickEvent::BadLine) {
            flushIdle();
            m_ops.append(char(BadLine));
            varint(m_ops, std::uint64_t(event.line));
            if (m_badLines.insert(event.line).second)
                m_badLineList.append(event.line);
        } else if (damage.isEmpty()) {
            ++m_idle;
        } else if (masked(event)) {
            flushIdle();
            dot(event);
        } else if (event.kind == TickEvent::Clear) {
            flushIdle();
            m_ops.append(char(Clear));
        } else {
            flushIdle();
            patch(damage, image);
        }
    }

    void keyframe(std::int64_t tick, const QImage &image)
    {
        endSegment();
        m_keyframes.append(QJsonObject{{QStringLiteral("tick"), double(tick)},
                                       {QStringLiteral("runs"), QString::fromLatin1(runsOf(image, m_index).toBase64())}});
    }

    EncodedTicks finish()
    {
        endSegment();
        return {m_segments, m_keyframes, m_masks.spans(), m_badLineList};
    }

private:
    // A dot's pixels are its mask's at its box, but for a box at the
    // 32-bit edge (GDI's region one pixel wider wraps there and paints a
    // band) and a huge dot: those go as a patch of what they changed.
    static bool masked(const TickEvent &event)
    {
        const std::int64_t r = std::abs(std::int64_t(event.r));
        return event.kind == TickEvent::Dot && r <= LargestMaskRadius && std::int64_t(event.x) - r >= INT32_MIN
               && std::int64_t(event.y) - r >= INT32_MIN && std::int64_t(event.x) + r < INT32_MAX
               && std::int64_t(event.y) + r < INT32_MAX;
    }

    void endSegment()
    {
        flushIdle();
        m_segments.append(QString::fromLatin1(m_ops.toBase64()));
        m_ops.clear();
        m_x = m_y = 0;
        m_shape = -1;
    }

    void flushIdle()
    {
        while (m_idle > 0) {
            const std::int64_t n = std::min<std::int64_t>(m_idle, INT32_MAX);
            if (n <= IdleRun) {
                m_ops.append(char(Nothing | ((n - 1) << 3)));
            } else {
                m_ops.append(char(Nothing | (IdleRun << 3)));
                varint(m_ops, std::uint64_t(n));
            }
            m_idle -= n;
        }
    }

    void dot(const TickEvent &event)
    {
        const std::int64_t r = std::abs(std::int64_t(event.r));
        const std::int64_t left = std::int64_t(event.x) - r, top = std::int64_t(event.y) - r;
        const int number = m_masks.of(std::int32_t(r));
        if (number != m_shape) {
            m_ops.append(char(Shape));
            varint(m_ops, std::uint64_t(number));
            m_shape = number;
        }
        m_ops.append(char(Dot));
        signedVarint(m_ops, left - m_x);
        signedVarint(m_ops, top - m_y);
        m_x = left;
        m_y = top;
    }

    // The damaged pixels as palette indices, four to a byte.
    void patch(const QRect &damage, const QImage &image)
    {
        m_ops.append(char(Patch));
        for (int v : {damage.left(), damage.top(), damage.width(), damage.height()})
            varint(m_ops, std::uint64_t(v));
        std::uint8_t packed = 0;
        int k = 0;
        for (int row = damage.top(); row <= damage.bottom(); ++row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(row));
            for (int col = damage.left(); col <= damage.right(); ++col, ++k) {
                packed |= std::uint8_t(m_index(line[col]) << (2 * (k & 3)));
                if ((k & 3) == 3) {
                    m_ops.append(char(packed));
                    packed = 0;
                }
            }
        }
        if (k & 3)
            m_ops.append(char(packed));
    }

    PaletteIndex m_index;
    Masks m_masks;
    QByteArray m_ops;
    QJsonArray m_segments;
    QJsonArray m_keyframes;
    std::set<std::int32_t> m_badLines;
    QJsonArray m_badLineList;
    std::int64_t m_idle = 0, m_x = 0, m_y = 0;
    int m_shape = -1;
};

EncodedTicks encodeTicks(const OutputOptions &output, const ReplaySettings &settings, Replay &replay,
                         std::int64_t last, const std::function<void(double)> &progress)
{
    TickEncoder encoder(output, settings);
    // Pictures to start from in a long replay, so that any moment is at
    // most this many ticks of painting away (a few tens of milliseconds).
    const std::int64_t every = last > 50000 ? std::max<std::int64_t>(32768, (last + 63) / 64) : 0;
    replay.takeDamage();
    for (std::int64_t t = 1; t <= last; ++t) {
        const TickEvent &event = replay.tick();
        encoder.add(event, replay.takeDamage(), replay.image());
        if (every > 0 && t % every == 0)
            encoder.keyframe(t, replay.image());
        if (progress && (t & 0xFFFF) == 0)
            progress(double(t) / double(last));
    }
    return encoder.finish();
}

QJsonObject pageData(const PageOptions &page, const OutputOptions &output, const EncodedTicks &ticks)
{
    // Colours as [r, g, b], with their alpha where they are not opaque.
    const auto colour = [](QRgb c) {
        QJsonArray rgb{qRed(c), qGreen(c), qBlue(c)};
        if (qAlpha(c) != 255)
            rgb.append(qAlpha(c));
        return rgb;
    };
    QJsonArray palette;
    for (QRgb c : output.writtenPalette())
        palette.append(colour(c));
    return {
        {QStringLiteral("title"), page.title},
        {QStringLiteral("positions"), page.positions},
        {QStringLiteral("width"), output.canvas.width()},
        {QStringLiteral("height"), output.canvas.height()},
        {QStringLiteral("scale"), output.scale},
        {QStringLiteral("palette"), palette},
        {QStringLiteral("face"), int(output.palette.indexOf(StandardButtonFace))},
        {QStringLiteral("background"), colour(page.background)},
        {QStringLiteral("from"), double(page.from)},
        {QStringLiteral("last"), double(page.last)},
        {QStringLiteral("to"), double(std::max(page.to, page.from))},
        {QStringLiteral("ticks"), double(page.ticks)},
        {QStringLiteral("speedup"), page.speedup},
        {QStringLiteral("frameMs"), page.frameMs},
        {QStringLiteral("passes"), QJsonObject{{QStringLiteral("first"), double(page.passes.first)},
                                               {QStringLiteral("later"), double(page.passes.later)}}},
        {QStringLiteral("poster"), page.poster},
        {QStringLiteral("plays"), page.plays},
        {QStringLiteral("holdEnd"), double(page.holdEndMs)},
        {QStringLiteral("codes"), opCodes()},
        {QStringLiteral("idleRun"), IdleRun},
        {QStringLiteral("shapes"), ticks.shapes},
        {QStringLiteral("ops"), ticks.ops},
        {QStringLiteral("badLines"), ticks.badLines},
        {QStringLiteral("keyframes"), ticks.keyframes},
    };
}

// The data as JSON that nothing in it can end its element or start
// another.
QString scriptSafeJson(const QJsonObject &data)
{
    QString json = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
    json.replace(QLatin1Char('<'), QLatin1String("\\u003c"))
        .replace(QLatin1Char('>'), QLatin1String("\\u003e"))
        .replace(QLatin1Char('&'), QLatin1String("\\u0026"))
        .replace(QChar(0x2028), QLatin1String("\\u2028"))
        .replace(QChar(0x2029), QLatin1String("\\u2029"));
    return json;
}

// The template with each {{name}} replaced by its value, in one pass, so
// that a value is never read for names.
QString filled(const QString &text, const std::map<QString, QString> &values)
{
    QString result;
    qsizetype at = 0;
    for (qsizetype open; (open = text.indexOf(QLatin1String("{{"), at)) >= 0;) {
        const qsizetype close = text.indexOf(QLatin1String("}}"), open);
        const auto value = close < 0 ? values.end() : values.find(text.mid(open + 2, close - open - 2));
        if (value == values.end())
            writeFailed("the page's template names what it is not given");
        result += QStringView(text).mid(at, open - at);
        result += value->second;
        at = close + 2;
    }
    result += QStringView(text).mid(at);
    return result;
}

} // namespace

void writePage(QIODevice &out, const OutputOptions &output, const ReplaySettings &settings, Replay &replay,
               const PageOptions &page, const std::function<void(double)> &progress)
{
    const EncodedTicks ticks = encodeTicks(output, settings, replay, page.last, progress);
    const QString script = resourceText(QStringLiteral(":/page/player.js"));
    const QString style = resourceText(QStringLiteral(":/page/player.css"));
    const QString html = filled(resourceText(QStringLiteral(":/page/page.html")),
                                {{QStringLiteral("scriptHash"), QString::fromLatin1(hashOf(script))},
                                 {QStringLiteral("styleHash"), QString::fromLatin1(hashOf(style))},
                                 {QStringLiteral("title"), escaped(page.title)},
                                 {QStringLiteral("style"), style},
                                 {QStringLiteral("data"), scriptSafeJson(pageData(page, output, ticks))},
                                 {QStringLiteral("script"), script}});
    const QByteArray bytes = html.toUtf8();
    if (out.write(bytes) != bytes.size())
        writeFailed("write error");
}
