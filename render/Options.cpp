#include "Options.h"

#include "Animation.h"
#include "Console.h"
#include "DrawingSettings.h"
#include "IntText.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace {

constexpr std::int64_t LongestTicks = std::int64_t(1) << 40;

QCommandLineOption option(const char *name, const char *description, const char *value = nullptr,
                          const char *fallback = nullptr)
{
    QCommandLineOption o(QString::fromLatin1(name), QString::fromUtf8(description));
    if (value)
        o.setValueName(QString::fromLatin1(value));
    if (fallback)
        o.setDefaultValue(QString::fromLatin1(fallback));
    return o;
}

void declare(QCommandLineParser &p)
{
    p.setApplicationDescription(QStringLiteral(
        "Plays a recording as Project1 plays it and writes a picture, an animated image, a video or a page "
        "that replays it in a browser (PNG, GIF, WebP, APNG, MP4, WebM, HTML). --check writes its description to standard output."));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("recording"), QStringLiteral("The recording file; - for standard input."));
    p.addOptions({
        QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                           QStringLiteral("Where to write; - for standard output."), QStringLiteral("file")),
        option("format", "png, gif, webp, apng, mp4, webm or html (else from the output's extension).", "name"),
        option("animate", "Write .png as an animated PNG."),
        option("speed", "Speed as typed in the window (default 2).", "text"),
        option("size", "Dot size as typed in the window (default 7).", "text"),
        option("colour", "Playback colour, #rrggbb or a colour name (default blue).", "colour", "blue"),
        option("clear", "Clear at the end of every pass."),
        option("canvas", "Image size (default: just big enough for every dot, up to 8192 a side).", "WxH"),
        option("scale", "Make every pixel an NxN block, 1 to 16 (default 1).", "N", "1"),
        option("ticks", "Play this many 10 ms ticks instead of whole passes.", "n"),
        option("passes", "Passes an animation holds (default 1).", "n", "1"),
        option("from", "Start the animation here: ticks (250), seconds (2.5s) or a share (50%).", "T"),
        option("to", "End the animation here, given as for --from.", "T"),
        option("at", "The still picture at this moment, given as for --from.", "T"),
        option("frame-ms", "Frame length in ms, a multiple of 10, at least 20 (default 20).", "n", "20"),
        option("speedup", "Play X times faster (or slower, below 1), every position still drawn.", "X"),
        option("duration", "Choose the speed-up so that the passes last this long.", "seconds"),
        option("hold-end", "Keep the finished picture this long at the end (default 3).", "seconds", "3"),
        option("poster", "Show the finished picture this long first.", "seconds", "0"),
        option("loop", "Play an animation N times; 0, the default, for ever.", "N", "0"),
        option("quality", "Video: the encoder's CRF (default 18 for MP4, 31 for WebM).", "n"),
        option("background", "The surface's white as this colour, or transparent (not for video).", "colour"),
        option("fit", "Fit the picture to a WxH frame, centred on the background: enlarged by the most whole times "
               "that fit, or made smaller keeping its colours.",
               "WxH"),
        option("max-size", "At most this many bytes: 500k, 10M, 10MiB or a number of bytes.", "size"),
        option("check", "Only check the recording and describe it, on standard output."),
        option("for", "Made for where it is posted: the format that animates there, within its size and limits "
               "(list: every place). -o may then be a folder or left out.", "site"),
    });
}

// Reads options off a parsed command line; the first fault found stops
// it, and `failed` says so.
class Reader
{
public:
    explicit Reader(const QCommandLineParser &p) : m_p(p) {}

    bool failed() const { return !m_error.isEmpty(); }
    UsageError error() const { return {m_error}; }
    void fault(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
    }

    bool isSet(const char *name) const { return m_p.isSet(QString::fromLatin1(name)); }
    QString value(const char *name) const { return m_p.value(QString::fromLatin1(name)); }

    std::int32_t entry(const char *name, std::int32_t (*rule)(QByteArrayView), std::int32_t fallback)
    {
        if (failed() || !isSet(name))
            return fallback;
        try {
            return rule(value(name).toUtf8());
        } catch (const ConvertError &e) {
            fault(ConvertError::messageFor(QString::fromUtf8(printable(e.text()))));
            return fallback;
        }
    }

    // A whole number from `least` to `most`, or a message that says which.
    std::int64_t wholeNumber(const char *name, std::int64_t least, std::int64_t most, const QString &why = {})
    {
        bool ok = false;
        const qlonglong v = value(name).toLongLong(&ok);
        if (!ok || v < least || v > most)
            fault(QStringLiteral("--%1 takes a whole number from %2 to %3%4")
                      .arg(QLatin1String(name))
                      .arg(least)
                      .arg(most)
                      .arg(why));
        return ok ? v : least;
    }

    double seconds(const char *name, double most)
    {
        bool ok = false;
        const double v = value(name).toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < 0 || v > most) {
            fault(QStringLiteral("--%1 takes seconds from 0 to %2").arg(QLatin1String(name)).arg(most));
            return 0;
        }
        return v;
    }

    // Ten-millisecond steps, rounded to the nearest.
    std::int64_t centiseconds(const char *name) { return std::llround(seconds(name, 86400) * 100) * 10; }

    std::optional<QString> moment(const char *name)
    {
        if (!isSet(name))
            return std::nullopt;
        const QString text = value(name);
        if (!parseMoment(text, 0))
            fault(momentForm(name));
        return text;
    }

    static QString momentForm(const char *name)
    {
        return QStringLiteral("--%1 takes ticks (250), seconds (2.5s) or a share of the whole (50%)")
            .arg(QLatin1String(name));
    }

private:
    const QCommandLineParser &m_p;
    QString m_error;
};

TColor colourOf(Reader &r, const QString &text)
{
    if (!QColor::isValidColorName(text)) {
        r.fault(QStringLiteral("--colour takes #rrggbb or a colour name, not '%1'").arg(text));
        return clBlue;
    }
    const QColor colour = QColor::fromString(text);
    if (colour.alpha() != 255)
        r.fault(QStringLiteral("--colour must be opaque, not '%1'").arg(text));
    return TColor::fromRgb(colour.rgb());
}

// The format, from --format or else the output's extension.
const Format *formatOf(Reader &r)
{
    const QString output = r.value("output");
    QString name = r.value("format").toLower();
    if (name.isEmpty() && r.isSet("output")) {
        name = QFileInfo(output).suffix().toLower();
        if (output == QLatin1String("-") || name.isEmpty()) {
            r.fault(QStringLiteral("give --format for %1").arg(output));
            return nullptr;
        }
    }
    if (name.isEmpty())
        name = QStringLiteral("gif"); // what --check describes without an output
    if (name == QLatin1String("png") && r.isSet("animate"))
        name = QStringLiteral("apng");
    const Format *format = formatNamed(name);
    if (!format)
        r.fault(QStringLiteral("unknown format '%1': %2").arg(name, formatNames().join(QStringLiteral(", "))));
    else if (output == QLatin1String("-") && format->noStdout)
        r.fault(QString::fromLatin1(format->noStdout));
    return format;
}

std::optional<QSize> sizeOf(const QString &text)
{
    const QStringList wh = text.split(QLatin1Char('x'));
    bool okW = false, okH = false;
    QSize size;
    if (wh.size() == 2)
        size = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
    if (!okW || !okH || size.width() < 1 || size.height() < 1)
        return std::nullopt;
    return size;
}

std::optional<QSize> canvasOf(Reader &r, const Format &format, int scale)
{
    if (!r.isSet("canvas"))
        return std::nullopt;
    const int largest = format.largestSide / scale;
    const std::optional<QSize> canvas = sizeOf(r.value("canvas"));
    if (!canvas || canvas->width() > largest || canvas->height() > largest)
        r.fault(QStringLiteral("--canvas takes WxH, each from 1 to %1 (the most %2 takes%3)")
                    .arg(largest)
                    .arg(format.displayName())
                    .arg(scale > 1 ? QStringLiteral(" at --scale %1").arg(scale) : QString()));
    return canvas;
}

void readPace(Reader &r, Options &o)
{
    if (r.isSet("ticks"))
        o.ticks = r.wholeNumber("ticks", 0, LongestTicks);
    else
        o.passes = r.wholeNumber("passes", 1, INT32_MAX);
    o.from = r.moment("from");
    o.to = r.moment("to");
    if (r.isSet("at") && o.format->kind != FormatKind::Still)
        r.fault(QStringLiteral("--at is for a still picture (.png)"));
    o.at = r.moment("at");
    const bool speedup = r.isSet("speedup"), duration = r.isSet("duration");
    if (speedup && duration)
        r.fault(QStringLiteral("give --speedup or --duration, not both"));
    if (speedup) {
        bool ok = false;
        const double x = r.value("speedup").toDouble(&ok);
        if (!ok || !std::isfinite(x) || x <= 0 || x > 1e6)
            r.fault(QStringLiteral("--speedup takes a number above 0, up to 1000000"));
        o.speedup = x;
    } else if (duration) {
        const double s = r.seconds("duration", 86400);
        if (s <= 0)
            r.fault(QStringLiteral("--duration takes seconds above 0"));
        o.duration = s;
    }
}

// A colour no replay paints, to mark what is never painted.
QRgb paperFor(const ReplaySettings &settings)
{
    const QRgb fill = 0xFF000000 | settings.colour.rgb;
    return fill == 0xFF010203 ? 0xFF030201 : 0xFF010203;
}

void readBackground(Reader &r, Options &o)
{
    if (!r.isSet("background"))
        return;
    const QString text = r.value("background");
    QRgb background = 0x00FFFFFF; // transparent: white to readers that know no alpha
    if (text.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0) {
        if (o.format->kind == FormatKind::Video)
            r.fault(QStringLiteral("--background transparent is not for %1, which has no transparency: give a colour")
                        .arg(o.format->displayName()));
    } else if (!QColor::isValidColorName(text)) {
        r.fault(QStringLiteral("--background takes #rrggbb, a colour name or transparent, not '%1'").arg(text));
    } else if (QColor::fromString(text).alpha() != 255) {
        r.fault(QStringLiteral("--background must be opaque or transparent, not '%1'").arg(text));
    } else {
        background = QColor::fromString(text).rgb() | 0xFF000000;
    }
    o.settings.paper = paperFor(o.settings);
    o.out.paper = o.settings.paper;
    o.out.background = background;
}

void readFit(Reader &r, Options &o)
{
    if (!r.isSet("fit"))
        return;
    if (r.isSet("scale"))
        r.fault(QStringLiteral("give --fit or --scale, not both"));
    if (o.format->kind == FormatKind::Page)
        r.fault(QStringLiteral("--fit is for pictures, animations and video: the page fits itself to the browser"));
    const std::optional<QSize> frame = sizeOf(r.value("fit"));
    const int largest = o.format->largestSide;
    if (!frame || frame->width() > largest || frame->height() > largest)
        r.fault(QStringLiteral("--fit takes WxH, each from 1 to %1 (the most %2 takes)").arg(largest).arg(o.format->displayName()));
    o.fit = frame;
}

void readMaxSize(Reader &r, Options &o)
{
    if (!r.isSet("max-size"))
        return;
    o.maxSize = parseByteSize(r.value("max-size"));
    if (!o.maxSize || *o.maxSize < 1)
        r.fault(QStringLiteral("--max-size takes bytes, as 500k, 10M or 10MiB (k and M are 1000 and 1000000, KiB "
                               "and MiB 1024 and 1048576), not '%1'")
                    .arg(r.value("max-size")));
}

void readOutput(Reader &r, Options &o)
{
    readBackground(r, o);
    OutputOptions &out = o.out;
    out.scale = int(r.wholeNumber("scale", 1, 16));
    out.plays = int(r.wholeNumber("loop", 0, 65535));
    out.palette = replayPalette(o.settings);
    out.frameMs = int(r.wholeNumber("frame-ms", 20, 60000,
                                    QStringLiteral(" (browsers show a frame of 10 ms or less for 100 ms)")));
    if (out.frameMs % 10 != 0)
        r.fault(QStringLiteral("--frame-ms must be a multiple of 10"));
    out.quality = o.format->defaultQuality;
    if (r.isSet("quality")) {
        if (o.format->qualityMax < 0)
            r.fault(QStringLiteral("--quality is for video"));
        else
            out.quality = int(r.wholeNumber("quality", 0, o.format->qualityMax));
    }
    o.holdEndMs = r.centiseconds("hold-end");
    o.posterMs = r.centiseconds("poster");
}

// --for: the place's format where no --format or output's extension
// gives one. Before the format's rules are read.
void placeFormat(Reader &r, Options &o)
{
    o.place = placeNamed(r.value("for"));
    if (!o.place) {
        QStringList ids;
        for (const Place *p = placesBegin(); p != placesEnd(); ++p)
            ids << QLatin1String(p->id);
        r.fault(QStringLiteral("unknown place '%1': %2 or list").arg(r.value("for"), ids.join(QStringLiteral(", "))));
        return;
    }
    const bool named = r.isSet("output") && !QFileInfo(r.value("output")).isDir();
    if (!r.isSet("format") && !named)
        o.format = formatNamed(QLatin1String(o.place->format));
}

// --for, once the rest is read: an output folder or none made the file
// RECORDING-SITE.EXT there, and the place's budget unless a smaller one
// is given.
void readPlace(Reader &r, Options &o)
{
    const Place &place = *o.place;
    const QString output = r.value("output");
    if (!r.isSet("output") || QFileInfo(output).isDir()) {
        const QString name = QLatin1String(o.format->name);
        const QString file =
            placeFileName(o.input, place, name == QLatin1String("apng") ? QStringLiteral("png") : name);
        o.output = r.isSet("output") ? QDir(output).filePath(file) : file;
    }
    if (o.maxSize) {
        const QString refused = placeRefusal(place, *o.maxSize);
        if (!refused.isEmpty())
            r.fault(refused);
    } else if (place.budget > 0) {
        o.maxSize = place.budget;
    }
}

} // namespace

Parsed<Options> parseOptions(const QStringList &arguments)
{
    QCommandLineParser p;
    declare(p);
    if (!p.parse(arguments))
        return UsageError{p.errorText()};
    Options o;
    if (p.isSet(QStringLiteral("help"))) {
        o.action = Options::Action::Help;
        o.text = p.helpText();
        return o;
    }
    if (p.isSet(QStringLiteral("version"))) {
        o.action = Options::Action::Version;
        o.text = QStringLiteral("risuem-render %1\n").arg(QCoreApplication::applicationVersion());
        return o;
    }
    if (p.value(QStringLiteral("for")) == QLatin1String("list")) {
        o.action = Options::Action::ListPlaces;
        o.text = placeListing();
        return o;
    }
    if (p.positionalArguments().size() != 1)
        return UsageError{QStringLiteral("give one recording file (see --help)")};
    o.input = p.positionalArguments().first();

    Reader r(p);
    o.settings.speed = r.entry("speed", speedFromEntry, o.settings.speed);
    o.settings.dotSize = r.entry("size", dotSizeFromEntry, o.settings.dotSize);
    if (!r.failed())
        o.settings.colour = colourOf(r, r.value("colour"));
    o.settings.clear = r.isSet("clear");
    const bool checking = r.isSet("check");
    if (checking)
        o.action = Options::Action::Check;
    o.output = r.value("output");
    if (!checking && !r.isSet("output") && !r.isSet("for"))
        r.fault(QStringLiteral("give the output file with -o (see --help)"));
    if (r.isSet("for"))
        placeFormat(r, o);
    if (!r.failed() && !o.format)
        o.format = formatOf(r);
    if (!r.failed())
        readOutput(r, o);
    if (!r.failed())
        o.canvas = canvasOf(r, *o.format, o.out.scale);
    if (!r.failed())
        readPace(r, o);
    if (!r.failed())
        readFit(r, o);
    if (!r.failed())
        readMaxSize(r, o);
    if (!r.failed() && o.place)
        readPlace(r, o);
    if (r.failed())
        return r.error();
    return o;
}

std::optional<std::int64_t> parseByteSize(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,15}(?:\\.\\d{1,6})?)\\s*(|k|M|G|KiB|MiB|GiB)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString unit = m.captured(2);
    const double times = unit == QLatin1String("k")     ? 1e3
                         : unit == QLatin1String("M")   ? 1e6
                         : unit == QLatin1String("G")   ? 1e9
                         : unit == QLatin1String("KiB") ? 1024.0
                         : unit == QLatin1String("MiB") ? 1048576.0
                         : unit == QLatin1String("GiB") ? 1073741824.0
                                                        : 1.0;
    if (unit.isEmpty() && m.captured(1).contains(QLatin1Char('.')))
        return std::nullopt; // bytes are whole
    return std::int64_t(std::floor(m.captured(1).toDouble() * times));
}

namespace {

// The moment a checked text names, within `total` ticks.
std::optional<std::int64_t> momentAt(const std::optional<QString> &text, const char *name, std::int64_t total,
                                     QString &error)
{
    if (!text)
        return std::nullopt;
    const std::optional<std::int64_t> t = parseMoment(*text, total);
    if (!t || *t > std::max(total, LongestTicks))
        error = Reader::momentForm(name);
    return t;
}

bool isWhole(const QString &moment)
{
    static const QRegularExpression whole(QStringLiteral("^100(\\.0*)?%$"));
    return whole.match(moment).hasMatch();
}

QSize automaticCanvas(const DotExtent &extent, int cap, QStringList &notices)
{
    if (extent.cut > 0)
        notices << QStringLiteral("%1 beyond %2 pixels and cut there; --canvas sets the size")
                       .arg(extent.cut == 1 ? QStringLiteral("1 dot reaches")
                                            : QStringLiteral("%1 dots reach").arg(extent.cut))
                       .arg(cap);
    if (extent.off > 0)
        notices << QStringLiteral("%1 wholly left of or above the picture, where no canvas reaches")
                       .arg(extent.off == 1 ? QStringLiteral("1 dot lies")
                                            : QStringLiteral("%1 dots lie").arg(extent.off));
    return extent.fitting;
}

// Refused where the encoder could not take so many pixels a frame.
std::optional<UsageError> tooLarge(const Format &format, QSize written)
{
    const std::int64_t w = written.width(), h = written.height();
    if (format.largestArea == 0 || w * h <= format.largestArea)
        return std::nullopt;
    return UsageError{QStringLiteral("%1 takes at most %2 pixels a frame (as %3), not %4x%5: give a smaller "
                                     "--canvas or --scale")
                          .arg(format.displayName())
                          .arg(format.largestArea)
                          .arg(QLatin1String(format.largestAreaAs))
                          .arg(w)
                          .arg(h)};
}

// The largest whole enlargement of `picture` within `frame`, centred; a
// video's frame keeps even sides.
Parsed<Fit> fitInto(QSize frame, QSize picture, const Format &format)
{
    if (format.kind == FormatKind::Video)
        frame = QSize(std::max(2, frame.width() & ~1), std::max(2, frame.height() & ~1));
    const int scale = std::min(frame.width() / picture.width(), frame.height() / picture.height());
    if (scale < 1) {
        // Made smaller, the whole of it, to the frame's width or height.
        const std::int64_t w = picture.width(), h = picture.height(), fw = frame.width(), fh = frame.height();
        const QSize shrunk = fw * h <= fh * w ? QSize(int(fw), int(std::max<std::int64_t>(1, h * fw / w)))
                                              : QSize(int(std::max<std::int64_t>(1, w * fh / h)), int(fh));
        return Fit{frame, 1,
                   QPoint((frame.width() - shrunk.width()) / 2, (frame.height() - shrunk.height()) / 2), shrunk};
    }
    const QSize shown = picture * scale;
    return Fit{frame, scale, QPoint((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2), QSize()};
}

QString shrinkNotice(const Fit &fit, QSize picture)
{
    return QStringLiteral("the picture, %1x%2, made %3x%4 (%5%) to fit %6x%7")
        .arg(picture.width())
        .arg(picture.height())
        .arg(fit.shrunk.width())
        .arg(fit.shrunk.height())
        .arg(std::llround(100.0 * fit.shrunk.width() / picture.width()))
        .arg(fit.frame.width())
        .arg(fit.frame.height());
}

std::optional<UsageError> placeLength(const Options &o, Plan &plan, QStringList &notices);

// --for: a picture larger than the place takes made smaller to fit, and
// an animation longer than it takes sped up; given options that break a
// limit are refused, naming it.
std::optional<UsageError> placeLimits(const Options &o, Plan &plan, QStringList &notices)
{
    const Place &place = *o.place;
    const QSize written = plan.fit ? plan.fit->frame : plan.canvas * plan.out.scale;
    const std::int64_t w = written.width(), h = written.height();
    double shrink = 1;
    if (place.largestSide > 0)
        shrink = std::min(shrink, double(place.largestSide) / double(std::max(w, h)));
    if (place.largestArea > 0)
        shrink = std::min(shrink, std::sqrt(double(place.largestArea) / double(w * h)));
    if (shrink < 1) {
        const QString limit = QStringLiteral("%1 takes at most %2")
                                  .arg(QLatin1String(place.displayName))
                                  .arg(place.largestSide > 0 ? QStringLiteral("%1 pixels a side").arg(place.largestSide)
                                                             : QStringLiteral("%1 pixels a frame").arg(place.largestArea));
        if (o.fit)
            return UsageError{QStringLiteral("--fit %1x%2: %3").arg(w).arg(h).arg(limit)};
        // Fewer whole times where that is enough, else made smaller.
        const int scale = int(std::floor(double(plan.out.scale) * shrink + 1e-9));
        if (scale >= 1) {
            plan.out.scale = scale;
            notices << QStringLiteral("%1: --scale %2").arg(limit).arg(scale);
            return placeLength(o, plan, notices);
        }
        const QSize frame(std::max(1, int(double(w) * shrink)), std::max(1, int(double(h) * shrink)));
        const Parsed<Fit> fit = fitInto(frame, plan.canvas, *o.format);
        if (!fit.ok())
            return UsageError{fit.error()};
        plan.fit = fit.value();
        plan.out.scale = 1;
        if (plan.fit->shrunk.isValid())
            notices << QStringLiteral("%1: %2").arg(limit, shrinkNotice(*plan.fit, plan.canvas));
    }
    return placeLength(o, plan, notices);
}

// --for: an animation longer than the place takes sped up to fit.
std::optional<UsageError> placeLength(const Options &o, Plan &plan, QStringList &notices)
{
    const Place &place = *o.place;
    if (place.longestMs > 0 && (o.format->kind == FormatKind::Animation || o.format->kind == FormatKind::Video)) {
        FramePlan frames(plan.passes, plan.frames);
        std::int64_t ms = plan.holdEndMs;
        for (PlannedFrame f; frames.next(f);)
            ms += f.durationMs;
        if (ms > place.longestMs) {
            const QString limit = QStringLiteral("%1 takes at most %2 s")
                                      .arg(QLatin1String(place.displayName))
                                      .arg(double(place.longestMs) / 1000);
            if (o.speedup || o.duration)
                return UsageError{QStringLiteral("the animation lasts %1 s: %2").arg(double(ms) / 1000).arg(limit)};
            // A little under the limit: frames round up to their length.
            const double drawingMs = double(place.longestMs) * 0.98 - double(plan.holdEndMs + plan.frames.posterMs);
            if (drawingMs < MinFrameMs)
                return UsageError{QStringLiteral("the poster and the hold take longer than %1").arg(limit)};
            plan.frames.speedup = std::max(1e-6, plan.frames.speedup * double(ms - plan.holdEndMs - plan.frames.posterMs) /
                                                     drawingMs);
            notices << QStringLiteral("%1: sped up %2 times").arg(limit).arg(plan.frames.speedup, 0, 'g', 3);
        }
    }
    return std::nullopt;
}

} // namespace

Parsed<Plan> planFor(const Options &o, const PointList &list, QStringList &notices)
{
    Plan plan;
    plan.format = o.format;
    plan.checking = o.action == Options::Action::Check;
    plan.input = o.input;
    plan.output = o.output;
    plan.settings = o.settings;
    plan.holdEndMs = o.holdEndMs;
    plan.out = o.out;
    plan.frames.frameMs = o.out.frameMs;
    plan.frames.posterMs = o.posterMs;

    // The automatic canvas's cap holds for the pixels written, after the scale.
    const int cap = std::min(AutomaticCanvasCap, o.format->largestSide) / o.out.scale;
    DotExtent extent;
    plan.passes = passLengths(list, o.settings, &extent, cap);
    plan.canvas = o.canvas ? *o.canvas : automaticCanvas(extent, cap, notices);
    plan.out.canvas = plan.canvas;
    plan.maxSize = o.maxSize;
    if (o.fit) {
        const Parsed<Fit> fit = fitInto(*o.fit, plan.canvas, *o.format);
        if (!fit.ok())
            return UsageError{fit.error()};
        plan.fit = fit.value();
        if (plan.fit->shrunk.isValid())
            notices << shrinkNotice(*plan.fit, plan.canvas);
    }

    if (o.ticks)
        plan.total = *o.ticks;
    else if (plan.passes.first == 0)
        return UsageError{QStringLiteral("at speed %1 a pass of %2 never ends: give --ticks")
                              .arg(o.settings.speed)
                              .arg(o.input)};
    else
        plan.total = plan.passes.end(o.passes); // later passes end where the first does
    QString error;
    plan.frames.from = momentAt(o.from, "from", plan.total, error).value_or(0);
    if (error.isEmpty())
        plan.frames.to = momentAt(o.to, "to", plan.total, error).value_or(plan.total);
    if (!error.isEmpty())
        return UsageError{error};
    if (plan.frames.to > plan.total)
        return UsageError{QStringLiteral("--to is past the end, %1 ticks").arg(plan.total)};
    if (plan.frames.from >= plan.frames.to && plan.total > 0)
        return UsageError{QStringLiteral("--from must come before --to")};
    plan.at = momentAt(o.at, "at", plan.total, error);
    if (!error.isEmpty())
        return UsageError{error};
    // All of it is its end picture; a tick number stays as it is.
    if (o.at && isWhole(*o.at))
        plan.at = FramePlan::endPicture(plan.passes, 0, plan.total);
    if (o.speedup) {
        plan.frames.speedup = *o.speedup;
    } else if (o.duration) {
        // The whole animation lasts that long: the passes get what the
        // poster and the hold leave them.
        const double drawingMs = std::round(*o.duration * 1000) - double(o.holdEndMs + o.posterMs);
        if (drawingMs < MinFrameMs)
            return UsageError{QStringLiteral("--duration %1 leaves the drawing no time: the poster and the hold "
                                             "take %2 s")
                                  .arg(*o.duration)
                                  .arg(double(o.holdEndMs + o.posterMs) / 1000)};
        plan.frames.speedup = std::max(1e-6, double(plan.frames.to - plan.frames.from) * 10 / drawingMs);
    }
    plan.place = o.place;
    if (o.place)
        if (const std::optional<UsageError> refused = placeLimits(o, plan, notices))
            return *refused;
    const QSize written = plan.fit ? plan.fit->frame : plan.canvas * plan.out.scale;
    if (const std::optional<UsageError> refused = tooLarge(*o.format, written))
        return *refused;
    return plan;
}
