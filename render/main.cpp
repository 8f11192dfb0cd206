// risuem-render: plays a recording as the window does and writes the
// result as a picture, an animated image, a video or a page. Needs no
// display.
#include "Animation.h"
#include "Console.h"
#include "DrawingSettings.h"
#include "Failure.h"
#include "FileSaver.h"
#include "FrameSink.h"
#include "IntText.h"
#include "PageWriter.h"
#include "Replay.h"
#include "Timeline.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int UsageOrIoError = 2, InputProblems = 1;

struct Exit
{
    int code;
};

Console *g_console = nullptr;

void say(const QString &message)
{
    if (g_console)
        g_console->say(message);
}

[[noreturn]] void fail(int code, const QString &message)
{
    say(message);
    throw Exit{code};
}

[[noreturn]] void usage(const QString &message)
{
    fail(UsageOrIoError, message);
}

// The output file, written through the window's save rules.
class SavedDevice : public QIODevice
{
public:
    explicit SavedDevice(const QString &path) : m_saver(path) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    void commit() { m_saver.commit(); }
    QString error;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        try {
            m_saver.write(data, size);
        } catch (const Failure &e) {
            error = e.message();
            return -1;
        }
        return size;
    }

private:
    FileSaver m_saver;
};

std::int32_t entry(const QString &text, std::int32_t (*rule)(QByteArrayView))
{
    try {
        return rule(text.toUtf8());
    } catch (const ConvertError &e) {
        usage(ConvertError::messageFor(QString::fromUtf8(printable(e.text()))));
    }
}

// A whole number from `least` to `most`, or a message that says which.
std::int64_t wholeNumber(const QCommandLineParser &p, const QString &name, std::int64_t least, std::int64_t most,
                         const QString &why = {})
{
    bool ok = false;
    const qlonglong v = p.value(name).toLongLong(&ok);
    if (!ok || v < least || v > most)
        usage(QStringLiteral("--%1 takes a whole number from %2 to %3%4").arg(name).arg(least).arg(most).arg(why));
    return v;
}

double seconds(const QCommandLineParser &p, const QString &name, double most)
{
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > most)
        usage(QStringLiteral("--%1 takes seconds from 0 to %2").arg(name).arg(most));
    return v;
}

TColor colourOf(const QString &text)
{
    if (!QColor::isValidColorName(text))
        usage(QStringLiteral("--colour takes #rrggbb or a colour name, not '%1'").arg(text));
    const QColor colour = QColor::fromString(text);
    if (colour.alpha() != 255)
        usage(QStringLiteral("--colour must be opaque, not '%1'").arg(text));
    return TColor::fromRgb(colour.rgb());
}

// Reads the recording from a file, or from standard input for "-".
void loadRecording(PointList &list, const QString &input)
{
    try {
        if (input != QLatin1String("-")) {
            list.Load(input);
            return;
        }
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            usage(QStringLiteral("cannot read standard input"));
        QByteArray bytes;
        for (QByteArray piece; !(piece = in.read(1 << 20)).isEmpty();) {
            bytes += piece;
            if (bytes.size() > list.capacity())
                throw FileError(QStringLiteral("Text exceeds memo capacity"));
        }
        list.SetText(bytes);
    } catch (const Failure &e) {
        usage(e.message());
    } catch (const std::bad_alloc &) {
        usage(QStringLiteral("Out of memory loading %1").arg(input));
    }
}

// Whether two names are one file (through links too).
bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString describeBadLine(std::int32_t line, const ConvertError &e)
{
    return QStringLiteral("line %1: %2").arg(line).arg(ConvertError::messageFor(QString::fromUtf8(printable(e.text()))));
}

struct Plan
{
    ReplaySettings settings;
    QSize canvas;
    PassLengths passes;
    FrameOptions frames;
    std::int64_t holdEndMs = 0;
    std::optional<std::int64_t> at; // the still's moment
    OutputOptions output;
};

void check(const PointList &list, const Plan &plan, bool animation)
{
    int bad = 0;
    std::int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    std::printf("lines: %d\npositions: %d\n", list.Count(), list.Count() / 2);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        try {
            const std::int64_t v = strToInt(list.Line(i));
            std::int64_t &lo = i % 2 ? minY : minX, &hi = i % 2 ? maxY : maxX;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        } catch (const ConvertError &e) {
            ++bad;
            const QByteArray message = ConvertError::messageFor(QString::fromUtf8(printable(e.text()))).toUtf8();
            if (i == 0)
                std::printf("line 1: not a number, as in a file saved before any recording began: %s\n",
                            message.constData());
            else
                std::printf("line %d: %s\n", i + 1, message.constData());
        }
    }
    if (list.Count() % 2)
        std::printf("odd line count: the last line has no partner\n");
    if (minX <= maxX && minY <= maxY)
        std::printf("positions within: x %lld to %lld, y %lld to %lld\n", static_cast<long long>(minX),
                    static_cast<long long>(maxX), static_cast<long long>(minY), static_cast<long long>(maxY));
    const PassLengths &passes = plan.passes;
    if (passes.first == 0)
        std::printf("one pass: never ends at speed %d\n", plan.settings.speed);
    else
        std::printf("one pass: %lld ticks, %.2f s at speed %d\n", static_cast<long long>(passes.first),
                    double(passes.first) / 100.0, plan.settings.speed);
    if (animation) {
        Replay replay(list, plan.settings, plan.canvas);
        const AnimationSummary summary =
            playAnimation(replay, FramePlan(passes, plan.frames), nullptr, QImage(), plan.holdEndMs);
        std::printf("animation: %lld frames, %.2f s with these options\n", static_cast<long long>(summary.frames),
                    double(summary.durationMs) / 1000.0);
    }
    std::fflush(stdout);
    if (bad > 0)
        throw Exit{InputProblems};
}

const QStringList Formats{QStringLiteral("png"),  QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("apng"),
                          QStringLiteral("mp4"),  QStringLiteral("webm"), QStringLiteral("html")};

// The largest side each format can state (video: what players take).
int largestSide(const QString &format)
{
    if (format == QLatin1String("webp"))
        return 16383;
    if (format == QLatin1String("mp4"))
        return 8192;
    return 32767;
}

int run(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Plays a recording as Project1 plays it and writes a picture, an animated image, a video or a page "
        "that replays it in a browser (PNG, GIF, WebP, APNG, MP4, WebM, HTML). --check writes its description to standard output."));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("recording"), QStringLiteral("The recording file; - for standard input."));
    const auto option = [](const char *name, const char *description, const char *value = nullptr,
                           const char *fallback = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromUtf8(description));
        if (value)
            o.setValueName(QString::fromLatin1(value));
        if (fallback)
            o.setDefaultValue(QString::fromLatin1(fallback));
        return o;
    };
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
        option("check", "Only check the recording and describe it, on standard output."),
    });
    if (!p.parse(arguments))
        usage(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(p.helpText()));
        return 0;
    }
    if (p.isSet(QStringLiteral("version"))) {
        std::printf("risuem-render %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (p.positionalArguments().size() != 1)
        usage(QStringLiteral("give one recording file (see --help)"));

    Plan plan;
    ReplaySettings &settings = plan.settings;
    if (p.isSet(QStringLiteral("speed")))
        settings.speed = entry(p.value(QStringLiteral("speed")), speedFromEntry);
    if (p.isSet(QStringLiteral("size")))
        settings.dotSize = entry(p.value(QStringLiteral("size")), dotSizeFromEntry);
    settings.colour = colourOf(p.value(QStringLiteral("colour")));
    settings.clear = p.isSet(QStringLiteral("clear"));

    // The format first: what is allowed depends on it.
    const bool checking = p.isSet(QStringLiteral("check"));
    const QString output = p.value(QStringLiteral("output"));
    if (!checking && !p.isSet(QStringLiteral("output")))
        usage(QStringLiteral("give the output file with -o (see --help)"));
    QString format = p.value(QStringLiteral("format")).toLower();
    if (format.isEmpty() && p.isSet(QStringLiteral("output"))) {
        format = QFileInfo(output).suffix().toLower();
        if (output == QLatin1String("-") || format.isEmpty())
            usage(QStringLiteral("give --format for %1").arg(output));
    }
    if (format.isEmpty())
        format = QStringLiteral("gif"); // what --check describes without an output
    if (format == QLatin1String("png") && p.isSet(QStringLiteral("animate")))
        format = QStringLiteral("apng");
    if (!Formats.contains(format))
        usage(QStringLiteral("unknown format '%1': %2").arg(format, Formats.join(QStringLiteral(", "))));
    const bool still = format == QLatin1String("png");
    const bool video = format == QLatin1String("mp4") || format == QLatin1String("webm");
    const bool page = format == QLatin1String("html");
    if (output == QLatin1String("-") && format == QLatin1String("mp4"))
        usage(QStringLiteral("MP4 cannot go to standard output (it is finished by going back over it): "
                             "give a file, or use WebM"));

    OutputOptions &out = plan.output;
    out.scale = int(wholeNumber(p, QStringLiteral("scale"), 1, 16));
    out.plays = int(wholeNumber(p, QStringLiteral("loop"), 0, 65535));
    out.palette = replayPalette(settings);
    plan.frames.frameMs = int(wholeNumber(p, QStringLiteral("frame-ms"), 20, 60000,
                                          QStringLiteral(" (browsers show a frame of 10 ms or less for 100 ms)")));
    if (plan.frames.frameMs % 10 != 0)
        usage(QStringLiteral("--frame-ms must be a multiple of 10"));
    out.frameMs = plan.frames.frameMs;
    if (p.isSet(QStringLiteral("quality"))) {
        if (!video)
            usage(QStringLiteral("--quality is for video"));
        out.quality = int(wholeNumber(p, QStringLiteral("quality"), 0, format == QLatin1String("mp4") ? 51 : 63));
    }
    plan.holdEndMs = std::llround(seconds(p, QStringLiteral("hold-end"), 86400) * 100) * 10;
    plan.frames.posterMs = std::llround(seconds(p, QStringLiteral("poster"), 86400) * 100) * 10;

    const QString input = p.positionalArguments().first();
    if (!checking && input != QLatin1String("-") && output != QLatin1String("-") && sameFile(input, output))
        usage(QStringLiteral("%1 is the recording itself: give another output").arg(output));
    PointList list;
    loadRecording(list, input);

    DotExtent extent;
    plan.passes = passLengths(list, settings, &extent);
    const int largest = largestSide(format) / out.scale;
    if (p.isSet(QStringLiteral("canvas"))) {
        const QStringList wh = p.value(QStringLiteral("canvas")).split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (wh.size() == 2)
            plan.canvas = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
        if (!okW || !okH || plan.canvas.width() < 1 || plan.canvas.height() < 1 || plan.canvas.width() > largest
            || plan.canvas.height() > largest)
            usage(QStringLiteral("--canvas takes WxH, each from 1 to %1 (the most %2 takes%3)")
                      .arg(largest)
                      .arg(format.toUpper())
                      .arg(out.scale > 1 ? QStringLiteral(" at --scale %1").arg(out.scale) : QString()));
    } else {
        plan.canvas = extent.fitting.boundedTo(QSize(largest, largest));
        if (extent.cut > 0)
            say(QStringLiteral("%1 beyond %2 pixels and cut there; --canvas sets the size")
                    .arg(extent.cut == 1 ? QStringLiteral("1 dot reaches") : QStringLiteral("%1 dots reach").arg(extent.cut))
                    .arg(std::min(AutomaticCanvasCap, largest)));
    }
    out.canvas = plan.canvas;

    // The ticks played in all, and the part of them shown.
    std::int64_t total = 0;
    if (p.isSet(QStringLiteral("ticks"))) {
        total = wholeNumber(p, QStringLiteral("ticks"), 0, std::int64_t(1) << 40);
    } else if (plan.passes.first == 0) {
        usage(QStringLiteral("at speed %1 a pass of %2 never ends: give --ticks").arg(settings.speed).arg(input));
    } else {
        const std::int64_t passes = wholeNumber(p, QStringLiteral("passes"), 1, INT32_MAX);
        if (passes > 1 && plan.passes.later == 0)
            usage(QStringLiteral("at speed %1 the second pass never ends: give --ticks").arg(settings.speed));
        total = plan.passes.end(passes);
    }
    const auto moment = [&](const char *name, std::int64_t fallback) {
        const QString key = QString::fromLatin1(name);
        if (!p.isSet(key))
            return fallback;
        const std::optional<std::int64_t> t = parseMoment(p.value(key), total);
        if (!t || *t > std::max<std::int64_t>(total, std::int64_t(1) << 40))
            usage(QStringLiteral("--%1 takes ticks (250), seconds (2.5s) or a share of the whole (50%)").arg(key));
        return *t;
    };
    plan.frames.from = moment("from", 0);
    plan.frames.to = moment("to", total);
    if (plan.frames.to > total)
        usage(QStringLiteral("--to is past the end, %1 ticks").arg(total));
    if (plan.frames.from >= plan.frames.to && total > 0)
        usage(QStringLiteral("--from must come before --to"));
    if (p.isSet(QStringLiteral("at"))) {
        if (!still)
            usage(QStringLiteral("--at is for a still picture (.png)"));
        plan.at = moment("at", 0);
    }

    const bool speedup = p.isSet(QStringLiteral("speedup")), duration = p.isSet(QStringLiteral("duration"));
    if (speedup && duration)
        usage(QStringLiteral("give --speedup or --duration, not both"));
    if (speedup) {
        bool ok = false;
        plan.frames.speedup = p.value(QStringLiteral("speedup")).toDouble(&ok);
        if (!ok || !std::isfinite(plan.frames.speedup) || plan.frames.speedup <= 0 || plan.frames.speedup > 1e6)
            usage(QStringLiteral("--speedup takes a number above 0, up to 1000000"));
    } else if (duration) {
        const double s = seconds(p, QStringLiteral("duration"), 86400);
        if (s <= 0)
            usage(QStringLiteral("--duration takes seconds above 0"));
        plan.frames.speedup = std::max(1e-6, double(plan.frames.to - plan.frames.from) * 10 / (s * 1000));
    }

    if (checking) {
        check(list, plan, !still && !page);
        return 0;
    }

    int problems = 0;
    Replay replay(list, settings, plan.canvas); // before the output, so that no memory means no file
    replay.onBadLine = [&problems](std::int32_t line, const ConvertError &e) {
        ++problems;
        say(describeBadLine(line, e));
    };
    const FramePlan frames(plan.passes, plan.frames);
    QImage finished;
    if (format == QLatin1String("apng") || plan.frames.posterMs > 0)
        finished = pictureAfter(list, settings, plan.canvas, frames.lastTick());

    std::optional<SavedDevice> saved;
    QFile standardOutput;
    QIODevice *device = nullptr;
    if (output == QLatin1String("-")) {
        if (!standardOutput.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered))
            usage(QStringLiteral("cannot write to standard output"));
        device = &standardOutput;
    } else {
        try {
            saved.emplace(output);
        } catch (const Failure &e) {
            fail(UsageOrIoError, e.message());
        }
        device = &*saved;
    }

    try {
        const auto progress = [](double done) { g_console->progress(done); };
        if (still) {
            const std::int64_t at = plan.at.value_or(frames.lastTick());
            while (replay.ticks() < at) {
                replay.tick();
                if ((replay.ticks() & 0xFFFF) == 0)
                    progress(double(replay.ticks()) / double(at));
            }
            writePng(*device, out, replay.image());
        } else if (page) {
            PageOptions options;
            options.title = input == QLatin1String("-") ? QStringLiteral("-") : QFileInfo(input).fileName();
            options.positions = list.Count() / 2;
            options.from = plan.frames.from;
            options.last = frames.lastTick();
            options.to = plan.frames.to;
            options.ticks = total;
            options.speedup = plan.frames.speedup;
            options.frameMs = plan.frames.frameMs;
            options.passes = plan.passes;
            options.poster = plan.frames.posterMs > 0;
            options.plays = out.plays;
            options.holdEndMs = plan.holdEndMs;
            writePage(*device, out, settings, replay, options, progress);
        } else {
            std::unique_ptr<FrameSink> sink;
            if (format == QLatin1String("gif"))
                sink = gifWriter(*device, out);
            else if (format == QLatin1String("webp"))
                sink = webpWriter(*device, out);
            else if (format == QLatin1String("apng"))
                sink = apngWriter(*device, out, finished);
            else
                sink = videoWriter(*device, out, format,
                                   output == QLatin1String("-") ? QString() : QFileInfo(output).absolutePath());
            if (plan.frames.posterMs == 0)
                finished = QImage(); // the APNG's default image is written: no longer needed
            playAnimation(replay, frames, sink.get(), finished, plan.holdEndMs, progress);
        }
        if (saved)
            saved->commit();
    } catch (const Failure &e) {
        fail(UsageOrIoError, QStringLiteral("%1: %2").arg(output, e.message()));
    } catch (const VideoError &e) {
        fail(UsageOrIoError, QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        const QString why = saved && !saved->error.isEmpty() ? saved->error : QString::fromUtf8(e.what());
        fail(UsageOrIoError, QStringLiteral("%1: %2").arg(output, why));
    }
    return problems == 0 ? 0 : InputProblems;
}

} // namespace

int main(int argc, char *argv[])
{
    // A video encoder that stops reading is told by the write that failed.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("risuem-render"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RISUEM_VERSION));
    Console console;
    g_console = &console;
    try {
        return run(QCoreApplication::arguments());
    } catch (const Exit &e) {
        return e.code;
    } catch (const std::bad_alloc &) {
        console.say(QStringLiteral("Out of memory"));
        return UsageOrIoError;
    }
}
