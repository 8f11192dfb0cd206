/*
 * Measures outputs by encoding them into a device that counts the bytes and drops them, and prints
 * the description of a recording. check() first reads the lines for bad numbers and the range of
 * positions, then plays the animation for its length, then sizes the formats marked for it.
 * sized() picks between an estimate, a plain count and the tries of a byte budget. The progress
 * bar is shared out by estimated cost, so the sum of the costs to come must be known before the
 * first part begins.
 */
#include "Check.h"

#include "Animation.h"
#include "Budget.h"
#include "Encode.h"
#include "IntText.h"
#include "Replay.h"

#include <QStandardPaths>

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Bytes written, and nothing kept.
class Counter : public QIODevice
{
public:
    // QIODevice refuses writes while closed, so the device opens itself; unbuffered, it holds
    // nothing back and count() is current after each write.
    Counter() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 count() const { return m_count; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        // Reporting the full size says the block was taken whole; a smaller number would read as a
        // short write.
        m_count += size;
        return size;
    }

private:
    qint64 m_count = 0;
};

// printf's text, as bytes.
template <typename... Values>
QByteArray line(const char *format, Values... values)
{
    // With no buffer and size 0, snprintf only returns the length: "%d ms" with 40 gives 5. The
    // arguments must match the format exactly, hence the casts to long long for %lld at the
    // callers. A negative result, an encoding error, becomes an empty text.
    const int size = std::snprintf(nullptr, 0, format, values...);
    QByteArray text(std::max(size, 0), Qt::Uninitialized);
    // The + 1 is for the terminating null, which lands in the byte QByteArray keeps past its size.
    std::snprintf(text.data(), std::size_t(text.size()) + 1, format, values...);
    return text;
}

bool ffmpegFound()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

std::int64_t framePixels(const Plan &plan)
{
    // One factor is widened first, so that the product is made in 64 bits: 50000 by 50000 is
    // 2.5e9, more than a 32-bit int holds.
    return std::int64_t(plan.frame.size.width()) * plan.frame.size.height();
}

// About what encoding the plan costs, in microseconds, to share the
// progress bar out; a budget's tries count twice, and a video that is
// only estimated (no ffmpeg) costs nothing.
double encodeCost(const Plan &plan)
{
    const Format &f = *plan.format;
    if (f.kind == FormatKind::Video && !ffmpegFound())
        return 1000;
    // A video costs by frames and pixels: 100 frames of 1,000,000 pixels at 10 ns are 1e9 ns, or
    // 1,000,000 microseconds. An animation costs by ticks, with both ends counted: 1 to 500 is 500
    // ticks.
    const double once = f.kind == FormatKind::Video
                            ? double(videoFrames(plannedMs(plan), plan.frames.frameMs)) * double(framePixels(plan))
                                  * f.nanosPerFramePixel / 1000
                            : double(plan.frames.to - plan.frames.from + 1) * f.microsPerTick;
    // The added 1000 keeps the weight above zero. With a budget, the 1,000,000 above becomes
    // 2,001,000.
    return (plan.maxSize ? 2 : 1) * once + 1000;
}

// What --check says of the bytes of one format.
struct Sized
{
    QByteArray said; // after "format: "
    Plan written;    // what it would write
};

Sized sized(const Plan &plan, const PointList &list, Console &console, bool advise)
{
    // `written` starts as the plan itself, so it also holds a usable plan on the paths that try no
    // budget.
    Sized s{QByteArray(), plan};
    const Format &format = *plan.format;
    if (format.kind == FormatKind::Video && !ffmpegFound()) {
        const double megapixels = double(framePixels(plan)) / 1e6;
        // For example, 300 frames of 640 by 500 are 300 * 0.32 = 96 megapixels; at 10,000 bytes
        // each that is about 960,000 bytes. This path returns before the budget is looked at.
        const auto about = std::int64_t(double(videoFrames(plannedMs(plan), plan.frames.frameMs)) * megapixels
                                        * format.bytesPerMegapixel);
        s.said = line("about %lld bytes, an estimate (encoding it needs the ffmpeg program)", static_cast<long long>(about));
        return s;
    }
    if (!plan.maxSize) {
        s.said = line("%lld bytes", static_cast<long long>(encodedBytes(plan, list, console)));
        return s;
    }
    Counter counter;
    // A budget that nothing fits is a result here, not the end of the check: its message stands in
    // for the byte count. The plain count above has no such catch, so its errors go on to the
    // caller.
    try {
        encodeWithin(plan, list, counter, console, &s.written, advise);
    } catch (const OutputError &e) {
        s.said = e.message().toUtf8();
        return s;
    }
    s.said = line("%lld bytes", static_cast<long long>(counter.count()));
    // Only what the budget changed from the plan is added to the text.
    if (s.written.frames.frameMs != plan.frames.frameMs)
        s.said += line(", frames of %d ms", s.written.frames.frameMs);
    if (s.written.quality != plan.quality)
        s.said += ", --quality " + QByteArray::number(s.written.quality);
    return s;
}

} // namespace

std::int64_t encodedBytes(const Plan &plan, const PointList &list, Console &console)
{
    Counter counter;
    // check() has listed the bad lines before it sizes a format; saying them here would repeat
    // them for each one.
    encode(plan, list, counter, console, false);
    return counter.count();
}

std::int64_t pieceBytes(const Plan &plan, const Replay &from, Console &console)
{
    Counter counter;
    encodePiece(plan, from, counter, console);
    return counter.count();
}

std::optional<std::int64_t> encodedBytesAs(const Plan &plan, const Format &format, const PointList &list,
                                           Console &console)
{
    // Planning comes first, so a format that cannot take the frame costs no encoding.
    const std::optional<Plan> as = planAs(plan, format);
    if (!as)
        return std::nullopt;
    return encodedBytes(*as, list, console);
}

int check(const PointList &list, const Plan &asked, Console &console)
{
    int bad = 0;
    // The limits start the wrong way round, so the first number sets both ends, and an axis
    // without a number is left with its minimum above its maximum.
    std::int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    console.print(line("lines: %d\npositions: %d\n", list.Count(), list.Count() / 2));
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        try {
            const std::int64_t v = strToInt(list.Line(i));
            std::int64_t &lo = i % 2 ? minY : minX, &hi = i % 2 ? maxY : maxX;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        } catch (const ConvertError &e) {
            ++bad;
            console.print(badLineMessage(i + 1, e).toUtf8() + '\n');
        }
    }
    if (list.Count() % 2)
        console.print("odd line count: the last line has no partner\n");
    // Holds only when both axes had a number; a single line "5" leaves y reversed and prints no
    // range.
    if (minX <= maxX && minY <= maxY)
        console.print(line("positions within: x %lld to %lld, y %lld to %lld\n", static_cast<long long>(minX),
                           static_cast<long long>(maxX), static_cast<long long>(minY), static_cast<long long>(maxY)));
    // Each format as the same command line with its extension would write
    // it; the output's own is said with what --max-size suggests.
    Plan plan = asked;
    plan.output.clear();
    QList<Plan> sizes;
    for (const Format &format : formats())
        if (format.sizedByCheck)
            if (const std::optional<Plan> as = planAs(plan, format))
                sizes << *as;
    // The cost of all the formats still to be sized, taken before the first part so that the bar
    // knows what follows.
    double rest = 0;
    for (const Plan &p : sizes)
        rest += encodeCost(p);
    Console::Parts parts(console);

    const PassLengths &passes = plan.passes;
    // A tick is a hundredth of a second here: 250 ticks print as 2.50 s. Zero ticks stand for a
    // pass without an end.
    if (passes.first == 0)
        console.print(line("one pass: never ends at speed %d\n", plan.settings.speed));
    else
        console.print(line("one pass: %lld ticks, %.2f s at speed %d\n", static_cast<long long>(passes.first),
                           double(passes.first) / 100.0, plan.settings.speed));
    const FormatKind kind = plan.format->kind;
    std::optional<Sized> own;
    if (kind == FormatKind::Animation || kind == FormatKind::Video) {
        // The budget runs before the playback because it may change the frame length or the
        // quality, and the summary must describe the plan as written. The result is kept in `own`,
        // so the tries are not repeated in the list of formats.
        if (plan.maxSize) {
            parts.next(encodeCost(plan), rest);
            own = sized(plan, list, console, true);
        }
        const Plan &written = own ? own->written : plan;
        // The + 1 keeps the weight above zero even when the total is 0.
        parts.next(double(written.total) * 0.1 + 1, rest);
        Replay replay(list, written.settings, written.frame.canvas);
        const FramePlan frames(written.passes, written.frames);
        const QImage poster = written.frames.posterMs > 0
                                  ? pictureAfter(list, written.settings, written.frame.canvas, frames.lastTick())
                                  : QImage();
        const AnimationSummary summary = playAnimation(replay, frames, nullptr, poster, written.holdEndMs);
        const int frameMs = written.frames.frameMs;
        const QByteArray chosen =
            frameMs != plan.frames.frameMs ? line(", frames of %d ms for --max-size", frameMs) : QByteArray();
        if (kind == FormatKind::Animation) {
            console.print(line("animation: %lld frames, %.2f s with these options%s\n",
                               static_cast<long long>(summary.frames), double(summary.durationMs) / 1000.0,
                               chosen.constData()));
        } else {
            // A constant rate: the nearest whole number of frames.
            const std::int64_t count = videoFrames(summary.durationMs, frameMs);
            const QByteArray quality = written.quality != plan.quality
                                           ? ", --quality " + QByteArray::number(written.quality) + " for --max-size"
                                           : QByteArray();
            // The seconds come from the rounded count, not the played duration: 1010 ms at 40 ms a
            // frame is 25 frames, shown as 1.00 s.
            console.print(line("animation: %lld frames, %.2f s with these options\n", static_cast<long long>(count),
                               double(count * frameMs) / 1000.0));
            console.print(line("video: %lld frames of %d ms, %.2f s%s\n", static_cast<long long>(count), frameMs,
                               double(count * frameMs) / 1000.0, quality.constData()));
        }
    }
    for (const Format &format : formats()) {
        if (!format.sizedByCheck)
            continue;
        const std::optional<Plan> as = planAs(plan, format);
        // Such a format added nothing to `rest` above, so it must be skipped before the
        // subtraction below.
        if (!as) {
            console.print(line("%s: larger than it takes\n", format.name));
            continue;
        }
        // `rest` must mean what follows this part. With costs 3, 2 and 1 it starts at 6, and the
        // parts are told 3, 1 and 0.
        rest -= encodeCost(*as);
        parts.next(encodeCost(*as), rest);
        // Formats are matched by address, so plan.format has to point into formats(). Only the
        // output's own format asks for advice on what else would fit.
        const Sized s = own && &format == plan.format ? *own : sized(*as, list, console, &format == plan.format);
        console.print(line("%s: %s\n", format.name, s.said.constData()));
    }
    return bad;
}
