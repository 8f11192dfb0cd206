// risuem-render: plays a recording as the window does and writes the
// result as a picture or an animated image. Needs no display.
#include "DrawingSettings.h"
#include "Failure.h"
#include "FileSaver.h"
#include "IntText.h"
#include "Replay.h"

#include <QBuffer>
#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

constexpr int UsageOrIoError = 2, InputProblems = 1;

struct Exit
{
    int code;
};

[[noreturn]] void fail(int code, const QString &message)
{
    std::fprintf(stderr, "risuem-render: %s\n", qPrintable(message));
    throw Exit{code};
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
        fail(UsageOrIoError, e.message());
    }
}

int positiveNumber(const QCommandLineParser &p, const QString &name, int least)
{
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < least)
        fail(UsageOrIoError, QStringLiteral("--%1 needs a whole number of at least %2").arg(name).arg(least));
    return v;
}

TColor colourOf(const QString &text)
{
    const bool hex = text.size() == 7 && text.startsWith(QLatin1Char('#'));
    if (!hex && !QColor::colorNames().contains(text.toLower()))
        fail(UsageOrIoError, QStringLiteral("--colour takes #rrggbb or a colour name, not '%1'").arg(text));
    return TColor::fromRgb(QColor(text.toLower()).rgb());
}

// A bar on standard error for renders that take a while, when it is a terminal.
class Progress
{
public:
    Progress() : m_terminal(::isatty(STDERR_FILENO) == 1) { m_clock.start(); }
    ~Progress()
    {
        if (m_shown)
            std::fprintf(stderr, "\r%60s\r", "");
    }
    void operator()(double done)
    {
        if (!m_terminal || m_clock.elapsed() < 1000 || m_clock.elapsed() - m_last < 100)
            return;
        m_last = m_clock.elapsed();
        m_shown = true;
        const int filled = int(done * 40);
        std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(), QByteArray(40 - filled, ' ').constData(),
                     int(done * 100));
        std::fflush(stderr);
    }

private:
    bool m_terminal;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

int check(const PointList &list, const ReplaySettings &settings)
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
            if (i == 0)
                std::printf("line 1: not a number, as in a file saved before any recording began: %s\n",
                            qPrintable(e.message()));
            else
                std::printf("line %d: %s\n", i + 1, qPrintable(e.message()));
        }
    }
    if (list.Count() % 2)
        std::printf("odd line count: the last line has no partner\n");
    if (minX <= maxX && minY <= maxY)
        std::printf("positions within: x %lld to %lld, y %lld to %lld\n", static_cast<long long>(minX),
                    static_cast<long long>(maxX), static_cast<long long>(minY), static_cast<long long>(maxY));
    const PassLengths passes = passLengths(list, settings);
    if (passes.first == 0)
        std::printf("one pass: never ends at speed %d\n", settings.speed);
    else
        std::printf("one pass: %lld ticks, %.2f s at speed %d\n", static_cast<long long>(passes.first),
                    double(passes.first) / 100.0, settings.speed);
    return bad == 0 ? 0 : InputProblems;
}

int run(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Plays a recording as Project1 plays it and writes a picture or an "
                                               "animated image (PNG, GIF, WebP, APNG)."));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("recording"), QStringLiteral("The recording file."));
    p.addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("Where to write; - for standard output."),
         QStringLiteral("file")},
        {QStringLiteral("format"), QStringLiteral("png, gif, webp or apng (else from the output's extension)."),
         QStringLiteral("name")},
        {QStringLiteral("animate"), QStringLiteral("Write .png as an animated PNG.")},
        {QStringLiteral("speed"), QStringLiteral("Speed as typed in the window (default 2)."), QStringLiteral("text")},
        {QStringLiteral("size"), QStringLiteral("Dot size as typed in the window (default 7)."), QStringLiteral("text")},
        {QStringLiteral("colour"), QStringLiteral("Playback colour, #rrggbb or a colour name (default blue)."),
         QStringLiteral("colour"), QStringLiteral("blue")},
        {QStringLiteral("clear"), QStringLiteral("Clear at the end of every pass.")},
        {QStringLiteral("canvas"), QStringLiteral("Image size (default: just big enough for every dot)."),
         QStringLiteral("WxH")},
        {QStringLiteral("ticks"), QStringLiteral("Play this many 10 ms ticks instead of whole passes."),
         QStringLiteral("n")},
        {QStringLiteral("passes"), QStringLiteral("Passes an animation holds (default 1)."), QStringLiteral("n"),
         QStringLiteral("1")},
        {QStringLiteral("hold-end"), QStringLiteral("Keep the last frame this long."), QStringLiteral("seconds"),
         QStringLiteral("0")},
        {QStringLiteral("frame-ms"), QStringLiteral("Frame duration, a multiple of 10 (default 10, GIF 20)."),
         QStringLiteral("n")},
        {QStringLiteral("check"), QStringLiteral("Only check the recording and describe it.")},
    });
    if (!p.parse(arguments))
        fail(UsageOrIoError, p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(p.helpText()));
        return 0;
    }
    if (p.isSet(QStringLiteral("version"))) {
        std::printf("risuem-render %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (p.positionalArguments().size() != 1)
        fail(UsageOrIoError, QStringLiteral("give one recording file (see --help)"));

    ReplaySettings settings;
    if (p.isSet(QStringLiteral("speed")))
        settings.speed = entry(p.value(QStringLiteral("speed")), speedFromEntry);
    if (p.isSet(QStringLiteral("size")))
        settings.dotSize = entry(p.value(QStringLiteral("size")), dotSizeFromEntry);
    settings.colour = colourOf(p.value(QStringLiteral("colour")));
    settings.clear = p.isSet(QStringLiteral("clear"));

    const QString input = p.positionalArguments().first();
    PointList list;
    try {
        list.Load(input);
    } catch (const Failure &e) {
        fail(UsageOrIoError, e.message());
    } catch (const std::bad_alloc &) {
        fail(UsageOrIoError, QStringLiteral("Out of memory loading %1").arg(input));
    }
    if (p.isSet(QStringLiteral("check")))
        return check(list, settings);

    if (!p.isSet(QStringLiteral("output")))
        fail(UsageOrIoError, QStringLiteral("give the output file with -o (see --help)"));
    const QString output = p.value(QStringLiteral("output"));
    QString format = p.value(QStringLiteral("format")).toLower();
    if (format.isEmpty()) {
        format = QFileInfo(output).suffix().toLower();
        if (output == QLatin1String("-") || format.isEmpty())
            fail(UsageOrIoError, QStringLiteral("give --format for %1").arg(output));
    }
    if (format == QLatin1String("png") && p.isSet(QStringLiteral("animate")))
        format = QStringLiteral("apng");
    if (!QStringList{QStringLiteral("png"), QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("apng")}.contains(format))
        fail(UsageOrIoError, QStringLiteral("unknown format '%1': png, gif, webp or apng").arg(format));

    QSize canvas;
    if (p.isSet(QStringLiteral("canvas"))) {
        const QStringList wh = p.value(QStringLiteral("canvas")).split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (wh.size() == 2)
            canvas = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
        if (!okW || !okH || canvas.width() < 1 || canvas.height() < 1 || canvas.width() > 32767 || canvas.height() > 32767)
            fail(UsageOrIoError, QStringLiteral("--canvas takes WxH, each from 1 to 32767"));
    }
    const PassLengths passes = passLengths(list, settings, canvas.isEmpty() ? &canvas : nullptr);

    const bool still = format == QLatin1String("png");
    const bool gif = format == QLatin1String("gif");
    AnimationPlan plan;
    if (p.isSet(QStringLiteral("ticks"))) {
        plan.totalTicks = positiveNumber(p, QStringLiteral("ticks"), 0);
    } else if (passes.first == 0) {
        fail(UsageOrIoError, QStringLiteral("at speed %1 a pass of %2 never ends: give --ticks").arg(settings.speed).arg(input));
    } else if (still) {
        plan.totalTicks = passes.first - 1; // every dot of the pass, before its end clears or restarts
    } else {
        const int count = positiveNumber(p, QStringLiteral("passes"), 1);
        plan.totalTicks = passes.first + std::int64_t(count - 1) * passes.later;
    }
    const int least = gif ? 20 : 10;
    const int frameMs = p.isSet(QStringLiteral("frame-ms")) ? positiveNumber(p, QStringLiteral("frame-ms"), least) : least;
    if (frameMs % 10 != 0)
        fail(UsageOrIoError, QStringLiteral("--frame-ms must be a multiple of 10"));
    plan.ticksPerFrame = frameMs / 10;
    bool holdOk = false;
    const double hold = p.value(QStringLiteral("hold-end")).toDouble(&holdOk);
    if (!holdOk || hold < 0 || hold > 600)
        fail(UsageOrIoError, QStringLiteral("--hold-end takes seconds from 0 to 600"));
    plan.holdEndMs = int(hold * 100 + 0.5) * 10;

    int problems = 0;
    Replay replay(list, settings, canvas);
    replay.onBadLine = [&problems](std::int32_t line, const QString &message) {
        ++problems;
        std::fprintf(stderr, "line %d: %s\n", line, qPrintable(message));
    };

    std::optional<SavedDevice> saved;
    QFile standardOutput;
    QIODevice *out = nullptr;
    if (output == QLatin1String("-")) {
        if (!standardOutput.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered))
            fail(UsageOrIoError, QStringLiteral("cannot write to standard output"));
        out = &standardOutput;
    } else {
        try {
            saved.emplace(output);
        } catch (const Failure &e) {
            fail(UsageOrIoError, e.message());
        }
        out = &*saved;
    }

    try {
        Progress progress;
        if (still) {
            for (std::int64_t t = 0; t < plan.totalTicks; ++t)
                replay.tick();
            QBuffer png;
            png.open(QIODevice::WriteOnly);
            if (!replay.image().save(&png, "PNG") || out->write(png.data()) != png.data().size())
                throw std::runtime_error("write error");
        } else {
            std::unique_ptr<FrameSink> sink;
            const QList<QRgb> palette = replayPalette(settings);
            if (gif)
                sink = gifWriter(*out, canvas, palette);
            else if (format == QLatin1String("webp"))
                sink = webpWriter(*out, canvas);
            else
                sink = apngWriter(*out, canvas, palette, countFrames(list, settings, canvas, plan));
            playAnimation(replay, plan, *sink, std::ref(progress));
        }
        if (saved)
            saved->commit();
    } catch (const Failure &e) {
        fail(UsageOrIoError, QStringLiteral("%1: %2").arg(output, e.message()));
    } catch (const std::exception &e) {
        const QString why = saved && !saved->error.isEmpty() ? saved->error : QString::fromUtf8(e.what());
        fail(UsageOrIoError, QStringLiteral("%1: %2").arg(output, why));
    }
    return problems == 0 ? 0 : InputProblems;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("risuem-render"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RISUEM_VERSION));
    try {
        return run(QCoreApplication::arguments());
    } catch (const Exit &e) {
        return e.code;
    }
}
