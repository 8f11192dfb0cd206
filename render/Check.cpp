#include "Check.h"

#include "Animation.h"
#include "Encode.h"
#include "IntText.h"
#include "Replay.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Bytes written, and nothing kept.
class Counter : public QIODevice
{
public:
    Counter() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 count() const { return m_count; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        m_count += size;
        return size;
    }

private:
    qint64 m_count = 0;
};

} // namespace

std::int64_t encodedBytes(const Plan &plan, const PointList &list, Console &console)
{
    Counter counter;
    encode(plan, list, counter, console, false);
    return counter.count();
}

std::optional<std::int64_t> encodedBytesAs(const Plan &plan, const Format &format, const PointList &list,
                                           Console &console)
{
    const std::optional<Plan> as = planAs(plan, format);
    if (!as)
        return std::nullopt;
    return encodedBytes(*as, list, console);
}

int check(const PointList &list, const Plan &plan, Console &console)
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
            const QByteArray message = badNumberMessage(e).toUtf8();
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
    const FormatKind kind = plan.format->kind;
    if (kind == FormatKind::Animation || kind == FormatKind::Video) {
        Replay replay(list, plan.settings, plan.frame.canvas);
        const FramePlan frames(plan.passes, plan.frames);
        const QImage poster = plan.frames.posterMs > 0
                                  ? pictureAfter(list, plan.settings, plan.frame.canvas, frames.lastTick())
                                  : QImage();
        const AnimationSummary summary = playAnimation(replay, frames, nullptr, poster, plan.holdEndMs);
        std::printf("animation: %lld frames, %.2f s with these options\n", static_cast<long long>(summary.frames),
                    double(summary.durationMs) / 1000.0);
        if (kind == FormatKind::Video) {
            // A constant rate: the nearest whole number of frames.
            const int frameMs = plan.frames.frameMs;
            const std::int64_t videoFrames =
                std::max<std::int64_t>(1, std::llround(double(summary.durationMs) / frameMs));
            std::printf("video: %lld frames of %d ms, %.2f s\n", static_cast<long long>(videoFrames), frameMs,
                        double(videoFrames * frameMs) / 1000.0);
        }
    }
    // Encoded for real, but for video.
    for (const Format &format : formats()) {
        if (!format.sizedByCheck)
            continue;
        if (const std::optional<std::int64_t> bytes = encodedBytesAs(plan, format, list, console))
            std::printf("%s: %lld bytes\n", format.name, static_cast<long long>(*bytes));
        else
            std::printf("%s: larger than it takes\n", format.name);
    }
    std::fflush(stdout);
    return bad;
}
