/*
 * Takes a recording from loading to written output. loadRecording fills the point list, render
 * plays it through a replay into a still, a page or a frame sink, and OutputFile supplies the
 * device, whose result stands once commit is called. check renders too, but prints findings and
 * sizes instead of keeping the output. Bad lines are counted and playing goes on, while write
 * failures travel as exceptions that OutputFile::describe words for the user.
 */
#include "Driver.h"

#include "Animation.h"
#include "Failure.h"
#include "Fitted.h"
#include "IntText.h"
#include "PageWriter.h"
#include "Replay.h"

#include <QFileInfo>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file error as the renderer tells it: the window's text and the reason.
QString described(const FileError &e)
{
    // A reason of 0 means that there is no system error to explain, so the message stands alone.
    return e.reason() == 0 ? e.message()
                           : QStringLiteral("%1: %2").arg(e.message(), QString::fromLocal8Bit(std::strerror(e.reason())));
}

QString badLineMessage(const ConvertError &e)
{
    // The line may hold bytes that are not UTF-8; printable() escapes them first, so the
    // conversion to text loses nothing.
    return ConvertError::messageFor(QString::fromUtf8(printable(e.text())));
}

} // namespace

QByteArray outputFolder(const Plan &plan)
{
    // The absolute path makes a bare file name yield the current folder rather than an empty one;
    // empty is kept for standard output.
    return plan.output == QLatin1String("-") ? QByteArray() : bytesOfText(QFileInfo(plan.output).absolutePath());
}

// Compares device and inode, so a link or another spelling of the path is recognised too. An
// output that does not exist yet cannot be examined and counts as different.
bool isTheRecording(const QString &input, const QString &output)
{
    if (input == QLatin1String("-") || output == QLatin1String("-") || output.isEmpty())
        return false;
    struct stat sa, sb;
    return ::stat(bytesOfText(input).constData(), &sa) == 0
           && ::stat(bytesOfText(output).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// An empty result means success; an error is returned, not thrown, for failures to open, read or
// hold the recording.
std::optional<UsageError> loadRecording(PointList &list, const QString &input)
{
    try {
        if (input == QLatin1String("-")) {
            list.loadStream(STDIN_FILENO);
            return std::nullopt;
        }
        // A pipe given by name (as a shell's <(...) gives one) is read as
        // standard input is; anything else as the window loads a file.
        const QByteArray path = bytesOfText(input);
        struct stat st;
        if (::stat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return UsageError{QStringLiteral("Cannot open file %1").arg(input)};
            // Closes the pipe on an exception from loadStream as well.
            const auto closing = qScopeGuard([fd] { ::close(fd); });
            list.loadStream(fd);
            return std::nullopt;
        }
        list.loadFile(path, input);
    } catch (const Failure &e) {
        return UsageError{e.message()};
    } catch (const std::bad_alloc &) {
        return UsageError{QStringLiteral("Out of memory loading %1").arg(input)};
    }
    return std::nullopt;
}

int check(const PointList &list, const Plan &plan, Console &console)
{
    int bad = 0;
    // The limits start crossed, so a minimum above its maximum later means that no readable value
    // was seen on that axis.
    std::int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    std::printf("lines: %d\npositions: %d\n", list.Count(), list.Count() / 2);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        try {
            const std::int64_t v = strToInt(list.Line(i));
            // Lines alternate between x and y, so even indexes belong to x. A line that fails to
            // parse has thrown by now and leaves the limits alone, but still takes its place in
            // the alternation.
            std::int64_t &lo = i % 2 ? minY : minX, &hi = i % 2 ? maxY : maxX;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        } catch (const ConvertError &e) {
            ++bad;
            const QByteArray message = badLineMessage(e).toUtf8();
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
    // A first pass length of 0 stands for a pass that does not end; otherwise ticks are hundredths
    // of a second.
    if (passes.first == 0)
        std::printf("one pass: never ends at speed %d\n", plan.settings.speed);
    else
        std::printf("one pass: %lld ticks, %.2f s at speed %d\n", static_cast<long long>(passes.first),
                    double(passes.first) / 100.0, plan.settings.speed);
    const FormatKind kind = plan.format->kind;
    if (kind == FormatKind::Animation || kind == FormatKind::Video) {
        Replay replay(list, plan.settings, plan.canvas);
        const FramePlan frames(plan.passes, plan.frames);
        // Needed even without a sink: the frames after the poster are compared with it, and that
        // decides which ones merge and so the count.
        const QImage poster = plan.frames.posterMs > 0
                                  ? pictureAfter(list, plan.settings, plan.canvas, frames.lastTick())
                                  : QImage();
        // Without a sink nothing is encoded, but equal frames are merged just as in a real render,
        // so the count matches one.
        const AnimationSummary summary = playAnimation(replay, frames, nullptr, poster, plan.holdEndMs);
        std::printf("animation: %lld frames, %.2f s with these options\n", static_cast<long long>(summary.frames),
                    double(summary.durationMs) / 1000.0);
        if (kind == FormatKind::Video) {
            // A constant rate: the nearest whole number of frames.
            const std::int64_t videoFrames =
                std::max<std::int64_t>(1, std::llround(double(summary.durationMs) / plan.out.frameMs));
            std::printf("video: %lld frames of %d ms, %.2f s\n", static_cast<long long>(videoFrames),
                        plan.out.frameMs, double(videoFrames * plan.out.frameMs) / 1000.0);
        }
    }
    sayEncodedSizes(plan, list, console); // encoded for real, but for video

    std::fflush(stdout);
    return bad > 0 ? InputProblems : 0;
}

// The output file: writes go to a FileSaver, whose failure the device
// reports as its error string.
class OutputFile::Saved : public QIODevice
{
public:
    explicit Saved(const QString &path) : m_saver(bytesOfText(path), path)
    {
        // Unbuffered, so that a failed write shows in the call that made it and no bytes wait in
        // the device when commit() runs.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    void commit() { m_saver.commit(); }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // Encoders see a QIODevice, which reports failure by -1, so the exception is turned into
        // that here. The reason is kept in the error string for describe().
        try {
            m_saver.write(data, size);
        } catch (const FileError &e) {
            setErrorString(described(e));
            m_failed = true;
            return -1;
        }
        return size;
    }

private:
    FileSaver m_saver;
    bool m_failed = false;
};

OutputFile::OutputFile(const QString &output) : m_name(output)
{
    if (output == QLatin1String("-")) {
        if (!m_stdout.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw OutputError(QStringLiteral("cannot write to standard output"), true);
        m_device = &m_stdout;
        return;
    }
    try {
        m_saved = std::make_unique<Saved>(output);
    } catch (const FileError &e) {
        // Marked whole: the text is complete, and describe() must not put the file name before it
        // again.
        throw OutputError(described(e), true);
    }
    m_device = m_saved.get();
}

OutputFile::~OutputFile() = default;

void OutputFile::commit()
{
    // Standard output has no saver, and its bytes are already out.
    if (!m_saved)
        return;
    try {
        m_saved->commit();
    } catch (const FileError &e) {
        throw OutputError(described(e));
    }
}

QString OutputFile::describe(const OutputError &e) const
{
    // A whole message is used as it is; others get the output's name in front.
    if (e.whole())
        return e.message();
    // After a failed write the exception may tell just that writing failed, so the saver's own
    // reason is preferred when there is one.
    const QString why = m_saved && m_saved->failed() ? m_saved->errorString() : e.message();
    return QStringLiteral("%1: %2").arg(m_name, why);
}

namespace {

// What a writer is told: with --fit it is handed whole frames.
OutputOptions writtenOptions(const Plan &plan)
{
    OutputOptions options = plan.out;
    if (plan.fit) {
        options.canvas = plan.fit->frame;
        // Fitted pictures already have their final size; keeping the scale would enlarge them a
        // second time.
        options.scale = 1;
    }
    options.spoolFolder = outputFolder(plan);
    return options;
}

void playStill(const Plan &plan, Replay &replay, QIODevice &out, const FramePlan &frames, Console &console)
{
    // Any later pass shows what the second does: no moment costs more
    // than two passes.
    const std::int64_t at = plan.passes.sameAs(plan.at.value_or(frames.lastTick()));
    while (replay.ticks() < at) {
        replay.tick();
        // Reported once in 65,536 ticks, so the console is not asked on each one. The loop runs
        // only while `at` is above the ticks played, so the division is not by zero.
        if ((replay.ticks() & 0xFFFF) == 0)
            console.progress(double(replay.ticks()) / double(at));
    }
    // A fitted still is brought to size here; without a fit the writer gets the bare canvas and
    // the plan's own scale.
    if (plan.fit)
        writePng(out, writtenOptions(plan), fittedPicture(replay.image(), *plan.fit, plan.out.paper));
    else
        writePng(out, plan.out, replay.image());
}

void playPage(const Plan &plan, const PointList &list, Replay &replay, QIODevice &out, const FramePlan &frames,
              Console &console)
{
    PageOptions options;
    // Shown as a message shows it: odd bytes as \xNN.
    options.title = plan.input == QLatin1String("-")
                        ? QStringLiteral("-")
                        : QString::fromUtf8(printable(bytesOfText(QFileInfo(plan.input).fileName())));
    // Two lines make a position, so the last line of an odd count is left out.
    options.positions = list.Count() / 2;
    options.from = plan.frames.from;
    options.last = frames.lastTick();
    options.to = plan.frames.to;
    options.ticks = plan.total;
    options.speedup = plan.frames.speedup;
    options.frameMs = plan.frames.frameMs;
    options.passes = plan.passes;
    options.poster = plan.frames.posterMs > 0;
    options.plays = plan.out.plays;
    options.holdEndMs = plan.holdEndMs;
    options.background = plan.out.background;
    writePage(out, plan.out, plan.settings, replay, options, [&console](double done) { console.progress(done); });
}

} // namespace

// Returns how many bad lines the replay met. `sayBadLines` affects the messages alone, so repeated
// renders of one plan can stay quiet and still count. Failures to write leave as exceptions.
int render(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines)
{
    int problems = 0;
    Replay replay(list, plan.settings, plan.canvas);
    // Set before the first tick, so that no bad line is missed. It refers to locals of this call,
    // which is sound because the replay is a local too.
    replay.onBadLine = [&problems, &console, sayBadLines](std::int32_t line, const ConvertError &e) {
        ++problems;
        if (sayBadLines)
            console.say(QStringLiteral("line %1: %2").arg(line).arg(badLineMessage(e)));
    };
    const FramePlan frames(plan.passes, plan.frames);
    switch (plan.format->kind) {
    case FormatKind::Still:
        playStill(plan, replay, out, frames, console);
        break;
    case FormatKind::Page:
        playPage(plan, list, replay, out, frames, console);
        break;
    case FormatKind::Animation:
    case FormatKind::Video: {
        QImage finished;
        // Worked out ahead because the picture must exist before the first frame is written,
        // either inside the file or as the poster. It uses a replay of its own without this
        // handler, so its bad lines are not counted twice.
        if (plan.format->finishedFirst || plan.frames.posterMs > 0)
            finished = pictureAfter(list, plan.settings, plan.canvas, frames.lastTick());
        const OutputOptions options = writtenOptions(plan);
        std::unique_ptr<FrameSink> sink =
            plan.format->make(out, options, plan.fit && plan.format->finishedFirst
                                                ? fittedPicture(finished, *plan.fit, plan.out.paper)
                                                : finished);
        // Wrapped after the writer is made: playing goes on at canvas size, and each frame is
        // fitted on its way to the writer. The poster therefore goes in unfitted below.
        if (plan.fit)
            sink = fittedSink(std::move(sink), *plan.fit, plan.out.paper);
        if (plan.frames.posterMs == 0)
            finished = QImage(); // a default image is written: no longer needed
        playAnimation(replay, frames, sink.get(), finished, plan.holdEndMs,
                      [&console](double done) { console.progress(done); });
        break;
    }
    }
    return problems;
}
