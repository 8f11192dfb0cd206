/*
 * Turns the program's arguments into a checked Options value or a single usage error. parseOptions
 * declares the options to Qt's parser, answers help, version and the place list early, then passes
 * a Reader through a chain of small functions that each fill part of one Options. The Reader keeps
 * the first fault, and parseOptions tests for it between steps, so a later step can rely on what
 * earlier ones settled. The order matters: the format comes first because most limits are read
 * from it, and a place named by --for acts twice, first to supply a format and last to supply a
 * file name and size limit.
 */
#include "Options.h"

#include "Console.h"
#include "DrawingSettings.h"
#include "IntText.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

constexpr int LargestScale = 16;

struct ByteUnit
{
    const char *name;
    std::int64_t times;
};

// One table serves both the pattern and the lookup, so a unit added here is accepted at once. The
// names go into a regular expression unescaped and must hold no special characters. The empty name
// stands for plain bytes.
constexpr ByteUnit ByteUnits[] = {
    {"", 1}, {"k", 1000}, {"M", 1000000}, {"G", 1000000000}, {"KiB", 1024}, {"MiB", 1048576}, {"GiB", 1073741824},
};

QRegularExpression byteSizeForm()
{
    QStringList units;
    for (const ByteUnit &u : ByteUnits)
        units << QString::fromLatin1(u.name);
    // The empty unit is the first alternative, yet 10MiB still matches: the closing $ makes the
    // match go back and try the longer names. Space before the unit is allowed, and a fraction has
    // one to nine digits.
    return QRegularExpression(QStringLiteral("^([0-9]+)(?:\\.([0-9]{1,9}))?\\s*(%1)$").arg(units.join(QLatin1Char('|'))));
}

// TooLarge is kept apart from NoSize so that --max-size can tell a well-formed number that
// overflows from text that is no size.
enum class ByteSizeRead { Bytes, NoSize, TooLarge };

// Exactly, in whole bytes rounded down: no double loses a digit.
ByteSizeRead readByteSize(const QString &text, std::int64_t &bytes)
{
    // Static, so the pattern is built on the first call and reused.
    static const QRegularExpression form = byteSizeForm();
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return ByteSizeRead::NoSize;
    const QString unit = m.captured(3), fraction = m.captured(2);
    if (unit.isEmpty() && !fraction.isEmpty())
        return ByteSizeRead::NoSize; // bytes are whole
    // The search cannot run off the end: the pattern lets through only names from this table, the
    // empty one included, so the result can be dereferenced unchecked.
    const std::int64_t times = std::find_if(std::begin(ByteUnits), std::end(ByteUnits), [&unit](const ByteUnit &b) {
                                   return unit == QLatin1String(b.name);
                               })->times;
    // Built up digit by digit with overflow checks, so a number of any length ends as TooLarge
    // instead of wrapping.
    std::int64_t whole = 0;
    for (const QChar digit : m.captured(1))
        if (__builtin_mul_overflow(whole, 10, &whole) || __builtin_add_overflow(whole, digit.digitValue(), &whole))
            return ByteSizeRead::TooLarge;
    // Nine digits of a fraction times a GiB stay within 63 bits.
    std::int64_t part = fraction.isEmpty() ? 0 : fraction.toLongLong(), scale = 1;
    // scale becomes ten to the number of fraction digits, which keeps leading zeros meaningful:
    // .05 gives part 5 and scale 100.
    for (qsizetype k = 0; k < fraction.size(); ++k)
        scale *= 10;
    // Multiplying before dividing keeps the digits. For 1.5M, 5 * 1000000 / 10 is 500000, added to
    // 1 * 1000000 for 1500000 bytes. For 0.0005k, 5 * 1000 / 10000 is 0, so the size comes to no
    // bytes at all.
    part = part * times / scale;
    // bytes is written even when the sum overflows, so callers may use it only after
    // ByteSizeRead::Bytes.
    if (__builtin_mul_overflow(whole, times, &bytes) || __builtin_add_overflow(bytes, part, &bytes))
        return ByteSizeRead::TooLarge;
    return ByteSizeRead::Bytes;
}

// Without a value name the option is a plain switch. An empty fallback declares no default, so
// value() then gives an empty string when the option is not typed.
QCommandLineOption option(const char *name, const QString &description, const char *value = nullptr,
                          const QString &fallback = {})
{
    QCommandLineOption o(QString::fromLatin1(name), description);
    if (value)
        o.setValueName(QString::fromLatin1(value));
    if (!fallback.isEmpty())
        o.setDefaultValue(fallback);
    return o;
}

QCommandLineOption option(const char *name, const char *description, const char *value = nullptr,
                          const char *fallback = nullptr)
{
    // A null fallback becomes an empty string here, which the other overload takes as no default.
    // The QString description is what selects that overload and keeps this from calling itself.
    return option(name, QString::fromUtf8(description), value, QString::fromLatin1(fallback));
}

// "a, b or c".
QString listed(QStringList items)
{
    // Needs at least one item, since the last is taken off unconditionally. A single item comes
    // back alone, without "or".
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// What --help says of the formats, from their table.
QString formatTitles()
{
    QStringList titles;
    for (const Format &f : formats())
        titles << QString::fromLatin1(f.title);
    return titles.join(QStringLiteral(", "));
}

QString defaultQualities()
{
    QStringList qualities;
    // A negative qualityMax marks a format without a quality setting; it is left out here, and
    // readOutput refuses --quality for it.
    for (const Format &f : formats())
        if (f.qualityMax >= 0)
            qualities << QStringLiteral("%1 for %2").arg(f.defaultQuality).arg(QLatin1String(f.title));
    return qualities.join(QStringLiteral(", "));
}

// Names here must match those the Reader asks for. The defaults matter beyond the help text:
// scale, passes, frame-ms, hold-end, poster and loop are read without asking whether they were
// typed, and an empty string in their place would be a fault. Options without a default are
// guarded by isSet() or tested for being empty.
void declare(QCommandLineParser &p)
{
    p.setApplicationDescription(
        QStringLiteral("Plays a recording as Project1 plays it and writes a picture, an animated image, a video or a "
                       "page that replays it in a browser (%1). --check writes its description to standard output.")
            .arg(formatTitles()));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("recording"), QStringLiteral("The recording file; - for standard input."));
    p.addOptions({
        QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                           QStringLiteral("Where to write; - for standard output."), QStringLiteral("file")),
        option("format", QStringLiteral("%1 (else from the output's extension).").arg(listed(formatNames())), "name"),
        option("animate", "Write .png as an animated PNG."),
        option("speed", "Speed as typed in the window (default 2): rounded down to an even number, 0 or less is 2, "
                        "and 1 is 0, which never ends a pass (give --ticks with it).",
               "text"),
        option("size", "Dot size as typed in the window (default 7).", "text"),
        option("colour", "Playback colour, #rrggbb or a colour name (default blue).", "colour", "blue"),
        option("clear", "Clear at the end of every pass."),
        option("canvas",
               QStringLiteral("Image size (default: just big enough for every dot, up to %1 a side).")
                   .arg(AutomaticCanvasCap),
               "WxH"),
        option("scale", QStringLiteral("Make every pixel an NxN block, 1 to %1 (default 1).").arg(LargestScale), "N",
               QStringLiteral("1")),
        option("ticks", "Play this many 10 ms ticks instead of whole passes.", "n"),
        option("passes", "Passes an animation holds (default 1).", "n", "1"),
        option("from", "Start the animation here: ticks (250), seconds (2.5s) or a share (50%).", "T"),
        option("to", "End the animation here, given as for --from.", "T"),
        option("at", "The still picture at this moment, given as for --from.", "T"),
        option("frame-ms", QStringLiteral("Frame length in ms, a multiple of 10, at least %1 (default %1).").arg(MinFrameMs),
               "n", QString::number(MinFrameMs)),
        option("speedup", "Play X times faster (or slower, below 1), every position still drawn.", "X"),
        option("duration", "Choose the speed-up so that the whole animation, the poster and the hold included, lasts "
                           "this long.",
               "seconds"),
        option("hold-end", "Keep the finished picture this long at the end (default 3).", "seconds", "3"),
        option("poster", "Show the finished picture this long first.", "seconds", "0"),
        option("loop", "Play an animation N times; 0, the default, for ever.", "N", "0"),
        option("quality", QStringLiteral("Video: the encoder's CRF (default %1).").arg(defaultQualities()), "n"),
        option("background", "The surface's white as this colour, or transparent (not for video).", "colour"),
        option("fit", "Fit the picture to a WxH frame, centred on the background: enlarged by the most whole times "
               "that fit, or made smaller keeping its colours.",
               "WxH"),
        option("max-size", QStringLiteral("At most this many bytes: %1.").arg(byteSizeForms()), "size"),
        option("check", "Only describe the recording and what the command line would write (frames, length, each "
                        "format's bytes), on standard output."),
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

    // An empty message means no fault, so a message passed to fault() must not be empty.
    bool failed() const { return !m_error.isEmpty(); }
    UsageError error() const { return {m_error}; }
    // Nothing is thrown: the caller runs on with whatever value it has until the next failed()
    // check. Keeping the first message means a follow-on fault cannot hide the real cause.
    void fault(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
    }

    // True only for an option typed on the command line. value() also gives the declared default,
    // so the two can disagree: --scale left out is not set, yet reads as 1.
    bool isSet(const char *name) const { return m_p.isSet(QString::fromLatin1(name)); }
    QString value(const char *name) const { return m_p.value(QString::fromLatin1(name)); }

    // Runs one of the window's own entry rules on the typed text. A rule reports bad input by
    // throwing ConvertError, which is turned into a fault here so that no exception leaves the
    // parser. The fallback is returned when the option is absent or something has already failed.
    std::int32_t entry(const char *name, std::int32_t (*rule)(QByteArrayView), std::int32_t fallback)
    {
        if (failed() || !isSet(name))
            return fallback;
        try {
            return rule(value(name).toUtf8());
        } catch (const ConvertError &e) {
            fault(badNumberMessage(e));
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
        // After a range fault the out-of-range number itself is returned, so a result may be
        // relied on only once failed() has been checked. Text that is no number, or too long for
        // 64 bits, gives least.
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
        // Only the form is checked here. The text is kept as typed because a share such as 50% has
        // no tick value until the recording's length is known.
        if (!parseMoment(text, 0))
            fault(momentForm(name));
        return text;
    }

private:
    // Held by reference, so the parser must outlive the Reader; parseOptions declares it first.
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
    // Qt also reads #AARRGGBB and the name transparent as colours. #80ff0000, for one, has alpha
    // 128 and is refused here.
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
        // suffix() takes what follows the last dot, so out.v2.PNG gives png after lowering.
        name = QFileInfo(output).suffix().toLower();
        if (output == QLatin1String("-") || name.isEmpty()) {
            r.fault(QStringLiteral("give --format for %1").arg(output));
            return nullptr;
        }
    }
    const Format *format = nullptr;
    // Neither a format nor an output was given, as --check allows: the table entry marked
    // checkDefault is described.
    if (name.isEmpty()) {
        for (const Format &f : formats())
            if (f.checkDefault)
                format = &f;
    } else {
        format = formatNamed(name);
    }
    // animated holds the name of the format to switch to, and a format without one stays as it is.
    // The switch comes before the checks below so that they judge the format finally used.
    if (format && format->animated && r.isSet("animate"))
        format = formatNamed(QString::fromLatin1(format->animated));
    // Both texts go into one arg() call, so a percent marker typed in the name is not itself
    // filled in. Testing for null first also protects the noStdout test, whose string is both the
    // flag and the message.
    if (!format)
        r.fault(QStringLiteral("unknown format '%1': %2").arg(name, formatNames().join(QStringLiteral(", "))));
    else if (output == QLatin1String("-") && format->noStdout)
        r.fault(QString::fromLatin1(format->noStdout));
    return format;
}

// Takes exactly two whole numbers around a lower-case x, each at least 1. 640x480 passes; 640,
// 640x and 1x2x3 leave a flag false and give nothing. There is no upper limit here: callers apply
// the format's own.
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
    // The canvas is measured before scaling, so the limit shrinks with the scale and rounds down:
    // a largestSide of 1000 at --scale 3 allows 333, which becomes 999. The scale must be at least
    // 1, which parseOptions ensures by not coming here after a fault.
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
    // --ticks takes the place of --passes, which is then not read at all; a value in o.ticks tells
    // which one applies.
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
    // At most one of o.speedup and o.duration is set when no fault was found; with neither, both
    // stay empty.
    if (speedup) {
        bool ok = false;
        const double x = r.value("speedup").toDouble(&ok);
        if (!ok || !std::isfinite(x) || x <= 0 || x > 1e6)
            r.fault(QStringLiteral("--speedup takes a number above 0, up to 1000000"));
        o.speedup = x;
    } else if (duration) {
        const double s = r.seconds("duration", 86400);
        // seconds() gives 0 for text it refuses, so this test is met then too, but the first
        // message stands.
        if (s <= 0)
            r.fault(QStringLiteral("--duration takes seconds above 0"));
        o.duration = s;
    }
}

// A colour no replay paints, to mark what is never painted.
QRgb paperFor(const ReplaySettings &settings)
{
    // Made opaque so that it compares with the candidates below. A colour whose rgb is 0x010203
    // gives 0xFF010203 here, and the paper becomes 0xFF030201; other colours get 0xFF010203.
    const QRgb fill = 0xFF000000 | settings.colour.rgb;
    return fill == 0xFF010203 ? 0xFF030201 : 0xFF010203;
}

void readBackground(Reader &r, Options &o)
{
    // Without --background neither the paper nor the background is touched, and both keep their
    // defaults.
    if (!r.isSet("background"))
        return;
    const QString text = r.value("background");
    QRgb background = 0x00FFFFFF; // transparent: white to readers that know no alpha
    // Tested before the colour names because Qt knows transparent as one of them, and it would
    // then be refused for not being opaque.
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
    // The paper is chosen against the playback colour, so --colour must already have been read.
    o.settings.paper = paperFor(o.settings);
    o.background = background;
}

void readFit(Reader &r, Options &o)
{
    if (!r.isSet("fit"))
        return;
    // Asks isSet rather than o.scale, which is 1 by default and would not show a typed --scale 1.
    // As the two exclude each other, the limit below needs no division by the scale, unlike the
    // canvas.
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
    const QString text = r.value("max-size");
    std::int64_t bytes = 0;
    // A size of zero is refused along with text that is no size. That covers fractions that round
    // down to nothing, such as 0.0005k.
    const ByteSizeRead read = readByteSize(text, bytes);
    if (read == ByteSizeRead::TooLarge)
        r.fault(QStringLiteral("--max-size takes at most %1 bytes (2^63 - 1), not '%2'").arg(INT64_MAX).arg(text));
    else if (read == ByteSizeRead::NoSize || bytes < 1)
        r.fault(QStringLiteral("--max-size takes %1, not '%2'").arg(byteSizeForms(), text));
    else
        o.maxSize = bytes;
}

// Needs o.format, for its kind, its quality range and its default quality, and o.settings.colour,
// for the paper.
void readOutput(Reader &r, Options &o)
{
    readBackground(r, o);
    o.scale = int(r.wholeNumber("scale", 1, LargestScale));
    o.plays = int(r.wholeNumber("loop", 0, 65535));
    o.frameMs = int(r.wholeNumber("frame-ms", MinFrameMs, 60000,
                                  QStringLiteral(" (browsers show a frame of 10 ms or less for 100 ms)")));
    // Playback moves in ticks of 10 ms, so a frame must cover a whole number of them: 30 is three
    // ticks, while 35 is refused.
    if (o.frameMs % 10 != 0)
        r.fault(QStringLiteral("--frame-ms must be a multiple of 10"));
    o.quality = o.format->defaultQuality;
    // --quality has no declared default because the default differs by format; it is taken from
    // the format's table entry above.
    if (r.isSet("quality")) {
        if (o.format->qualityMax < 0)
            r.fault(QStringLiteral("--quality is for video"));
        else
            o.quality = int(r.wholeNumber("quality", 0, o.format->qualityMax));
    }
    // Both are stored in milliseconds: 2.5 seconds gives 250 steps and 2500, while 0.014 rounds to
    // one step and gives 10.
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
        // o.place stays null here, and the fault keeps the later steps from running.
        return;
    }
    // An existing folder does not count as a named file, so the place's format is used. A path
    // that does not exist is no folder, so it is taken as a file name and its extension decides in
    // formatOf.
    const bool named = r.isSet("output") && !QFileInfo(r.value("output")).isDir();
    if (!r.isSet("format") && !named)
        o.format = formatNamed(QLatin1String(o.place->format));
}

// --for, once the rest is read: an output folder or none made the file
// RECORDING-SITE.EXT there, and the place's budget unless a smaller one
// is given.
void readPlace(Reader &r, Options &o)
{
    // Runs last because it needs the final format for the extension and any --max-size already
    // stored.
    const Place &place = *o.place;
    const QString output = r.value("output");
    if (!r.isSet("output") || QFileInfo(output).isDir()) {
        const QString file = placeFileName(o.input, place, QLatin1String(o.format->extension));
        // With no -o the bare file name is used, which lands in the current folder.
        o.output = r.isSet("output") ? QDir(output).filePath(file) : file;
    }
    // A size given by the user is put to the place, which answers with a message when it refuses
    // and an empty string when it does not. Without one the budget applies, and a budget of 0
    // leaves the size unlimited.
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
    // parse() reports through its return value, where process() would print and exit; that leaves
    // output and exit code to the caller. The first argument is skipped as the program's name.
    if (!p.parse(arguments))
        return UsageError{p.errorText()};
    Options o;
    // Help, version and the place list return before the recording is asked for, so they work
    // without one.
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
    // The fallbacks are the defaults ReplaySettings starts with, so an option left out changes
    // nothing.
    o.settings.speed = r.entry("speed", speedFromEntry, o.settings.speed);
    o.settings.dotSize = r.entry("size", dotSizeFromEntry, o.settings.dotSize);
    if (!r.failed())
        o.settings.colour = colourOf(r, r.value("colour"));
    o.settings.clear = r.isSet("clear");
    const bool checking = r.isSet("check");
    if (checking)
        o.action = Options::Action::Check;
    o.output = r.value("output");
    // --check writes no file, and --for can make up a name, so only a plain render must have -o.
    if (!checking && !r.isSet("output") && !r.isSet("for"))
        r.fault(QStringLiteral("give the output file with -o (see --help)"));
    if (r.isSet("for"))
        placeFormat(r, o);
    // Skipped when placeFormat has already chosen. From here on o.format is set whenever no fault
    // is recorded, and the steps below dereference it without a test of their own.
    if (!r.failed() && !o.format)
        o.format = formatOf(r);
    if (!r.failed())
        readOutput(r, o);
    if (!r.failed())
        o.canvas = canvasOf(r, *o.format, o.scale);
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

QString momentForm(const char *name)
{
    return QStringLiteral("--%1 takes ticks (250 or 250t), seconds (2.5s or 1:23) or a share of the whole (50%)").arg(QLatin1String(name));
}

std::optional<std::int64_t> parseByteSize(const QString &text)
{
    std::int64_t bytes = 0;
    // Both failures become an empty result. Zero is a valid size here, though --max-size refuses
    // it.
    if (readByteSize(text, bytes) != ByteSizeRead::Bytes)
        return std::nullopt;
    return bytes;
}

QString byteSizeForms()
{
    // Written by hand, while the pattern is built from ByteUnits: a change to that table has to be
    // repeated here for the help and the messages to stay true.
    return QStringLiteral("a whole number of bytes, or a number with k, M or G (1000, 1000000, 1000000000) or KiB, "
                          "MiB or GiB (1024, 1048576, 1073741824), as 500k, 1.5M or 10MiB");
}
