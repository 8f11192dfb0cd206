// --max-size: an output made to fit a number of bytes, every position
// still drawn and the pace kept. An animation takes the shortest frame
// length that fits (fewer, longer frames); a video a bit rate from the
// budget and its length. Each try goes to an unnamed file, the one that
// fits is copied out: at most three tries, and two of the start alone.
#include "Budget.h"

#include "Check.h"
#include "Encode.h"
#include "TempFiles.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct Attempt
{
    std::unique_ptr<QFile> file;
    std::int64_t size = -1;
    int problems = 0;
};

Attempt attempt(const Plan &plan, const PointList &list, Console &console, bool first)
{
    int fd = outputFolder(plan).isEmpty() ? -1 : openUnnamed(outputFolder(plan));
    if (fd < 0)
        fd = openUnnamed(temporaryFolder());
    Attempt a;
    a.file = std::make_unique<QFile>();
    if (fd < 0 || !a.file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
        throw OutputError(QStringLiteral("cannot make a temporary file"), true);
    a.problems = encode(plan, list, *a.file, console, first);
    a.size = a.file->size();
    return a;
}

Plan withFrameMs(Plan plan, int frameMs)
{
    plan.frames.frameMs = frameMs;
    return plan;
}

// How long the animation lasts, from its plan alone (frames that change
// nothing are merged, not dropped).
std::int64_t plannedMs(const Plan &plan)
{
    FramePlan frames(plan.passes, plan.frames);
    std::int64_t ms = plan.holdEndMs;
    for (PlannedFrame f; frames.next(f);)
        ms += f.durationMs;
    return ms;
}

QString bytes(std::int64_t n)
{
    return QLocale::c().toString(qlonglong(n));
}

// What else would fit, estimated from the smallest output reached: the
// drawing's bytes grow with the ticks shown and the pixels, the frames'
// own with their number.
QString alternatives(const Plan &plan, const PointList &list, Console &console, std::int64_t smallest,
                     double perFrameShare)
{
    const std::int64_t budget = *plan.maxSize;
    const std::int64_t lengthMs = plannedMs(plan);
    QStringList ways;
    const std::int64_t shown = plan.frames.to - plan.frames.from;
    if (plan.total > 0 && shown > 1) {
        const double keep = double(budget) / double(smallest) * 0.9;
        const std::int64_t to = plan.frames.from + std::int64_t(double(shown) * keep);
        if (to > plan.frames.from && plan.total > 0 && 100 * to / plan.total >= 1)
            ways << QStringLiteral("--to %1%").arg(100 * to / plan.total);
    }
    if (perFrameShare > 0 && plan.format->kind == FormatKind::Animation) {
        // Only the frames' own bytes shrink with a quicker drawing.
        const double fixed = double(smallest) * (1 - perFrameShare);
        if (fixed < double(budget) * 0.9) {
            const double quicker = (double(smallest) - fixed) / (double(budget) * 0.9 - fixed);
            const double drawingMs = double(lengthMs - plan.holdEndMs - plan.frames.posterMs) / quicker;
            if (drawingMs >= MinFrameMs)
                ways << QStringLiteral("--duration %1")
                            .arg(std::floor((drawingMs + double(plan.holdEndMs + plan.frames.posterMs)) / 100) / 10);
        }
    }
    const int asked = plan.frame.scale;
    if (!plan.frame.fitted && asked > 1) {
        int scale = asked - 1;
        while (scale > 1 && double(smallest) * scale * scale / (asked * asked) > double(budget) * 0.9)
            --scale;
        if (double(smallest) * scale * scale / (asked * asked) <= double(budget) * 0.9)
            ways << QStringLiteral("--scale %1").arg(scale);
    }
    if (plan.format->kind != FormatKind::Page && !plan.frame.fitted) {
        const std::optional<std::int64_t> page =
            encodedBytesAs(plan, firstOfKind(FormatKind::Page), list, console);
        if (page && *page <= budget)
            ways << QStringLiteral("as .html (%1 bytes)").arg(bytes(*page));
    }
    if (plan.format->kind != FormatKind::Video && lengthMs > 0 && double(budget) * 8 / (double(lengthMs) / 1000) >= 100000)
        ways << QStringLiteral("as .mp4");
    if (ways.isEmpty())
        return QStringLiteral("nothing else here would fit");
    const QString last = ways.takeLast();
    return QStringLiteral("it would fit with %1").arg(ways.isEmpty() ? last : ways.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last);
}

[[noreturn]] void nothingFits(const Plan &plan, const PointList &list, Console &console, std::int64_t smallest,
                              const QString &how, double perFrameShare = 0)
{
    throw OutputError(QStringLiteral("%1 takes at least %2 bytes%3, over --max-size %4: %5")
                          .arg(plan.output == QLatin1String("-") ? QStringLiteral("the output") : plan.output)
                          .arg(bytes(smallest))
                          .arg(how)
                          .arg(bytes(*plan.maxSize))
                          .arg(alternatives(plan, list, console, smallest, perFrameShare)),
                      true);
}

void copyOut(Attempt &a, QIODevice &out)
{
    if (!a.file->seek(0))
        writeFailed("cannot read a temporary file");
    copyRest(*a.file, out);
}

// The frame lengths an animation may take, shortest first.
QList<int> frameLengths(int least)
{
    QList<int> lengths;
    for (int ms : {MinFrameMs, 30, 40, 50, 60, 80, 100})
        if (ms >= least)
            lengths << ms;
    return lengths.isEmpty() ? QList<int>{least} : lengths;
}

// The bytes of the start of the animation alone, at `frameMs`.
std::int64_t sampleSize(const Plan &plan, const PointList &list, Console &console, int frameMs, std::int64_t to)
{
    Plan sample = withFrameMs(plan, frameMs);
    sample.frames.to = to;
    sample.holdEndMs = 0;
    sample.frames.posterMs = 0;
    return encodedBytes(sample, list, console);
}

int animationWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console)
{
    const std::int64_t budget = *plan.maxSize;
    const QList<int> lengths = frameLengths(plan.frames.frameMs);
    const int shortestMs = lengths.first(), longestMs = lengths.last();
    Attempt shortest = attempt(withFrameMs(plan, shortestMs), list, console, true);
    const int problems = shortest.problems;
    if (shortest.size <= budget) {
        copyOut(shortest, out);
        return problems;
    }
    if (lengths.size() == 1)
        nothingFits(plan, list, console, shortest.size, QStringLiteral(" with frames of %1 ms").arg(shortestMs));
    // Bytes go as a + b / frameMs: the drawing's own and the frames'. The
    // two are found on the start of the animation, at the shortest and the
    // longest frames, and scaled to the whole.
    const std::int64_t shown = plan.frames.to - plan.frames.from;
    const std::int64_t sampleTo = plan.frames.from + std::max<std::int64_t>(shown / 10, 3000);
    Attempt longest;
    double s0 = double(shortest.size), s1 = 0;
    if (sampleTo >= plan.frames.to) {
        longest = attempt(withFrameMs(plan, longestMs), list, console, false);
        s1 = double(longest.size);
    } else {
        s0 = double(sampleSize(plan, list, console, shortestMs, sampleTo));
        s1 = double(sampleSize(plan, list, console, longestMs, sampleTo));
    }
    const double b = (s0 - s1) / (1.0 / shortestMs - 1.0 / longestMs);
    const double a = s1 - b / longestMs;
    const auto predicted = [&](int ms) { return double(shortest.size) * (a + b / ms) / s0; };
    const double perFrameShare = std::clamp(1 - a / s1, 0.0, 1.0);
    int chosen = longestMs;
    for (int ms : lengths)
        if (ms > shortestMs && predicted(ms) <= double(budget) * 0.97) {
            chosen = ms;
            break;
        }
    shortest = {};
    if (chosen != longestMs || !longest.file) {
        Attempt tried = attempt(withFrameMs(plan, chosen), list, console, false);
        if (tried.size <= budget) {
            copyOut(tried, out);
            return problems;
        }
        if (chosen == longestMs)
            nothingFits(plan, list, console, tried.size, QStringLiteral(" with frames of %1 ms").arg(longestMs),
                        perFrameShare);
        longest = attempt(withFrameMs(plan, longestMs), list, console, false);
    }
    if (longest.size > budget)
        nothingFits(plan, list, console, longest.size, QStringLiteral(" with frames of %1 ms").arg(longestMs),
                    perFrameShare);
    copyOut(longest, out);
    return problems;
}

int videoWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console)
{
    const std::int64_t budget = *plan.maxSize;
    const double seconds = std::max(0.01, double(plannedMs(plan)) / 1000);
    // The container's own bytes are a few per cent.
    Plan tried = plan;
    tried.maxBitRate = std::int64_t(double(budget) * 8 * 0.95 / seconds);
    std::int64_t smallest = INT64_MAX;
    int problems = 0;
    for (int round = 0; round < 2 && tried.maxBitRate >= 1000; ++round) {
        Attempt a = attempt(tried, list, console, round == 0);
        if (round == 0)
            problems = a.problems;
        if (a.size <= budget) {
            copyOut(a, out);
            return problems;
        }
        smallest = std::min(smallest, a.size);
        tried.maxBitRate = std::int64_t(double(tried.maxBitRate) * double(budget) / double(a.size) * 0.9);
    }
    if (smallest == INT64_MAX)
        throw OutputError(QStringLiteral("--max-size %1 is too small for a video of %2 s").arg(bytes(budget)).arg(seconds),
                          true);
    nothingFits(plan, list, console, smallest, QString());
}

} // namespace

int encodeWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console)
{
    switch (plan.format->kind) {
    case FormatKind::Animation:
        return animationWithin(plan, list, out, console);
    case FormatKind::Video:
        return videoWithin(plan, list, out, console);
    case FormatKind::Still:
    case FormatKind::Page:
        break;
    }
    Attempt a = attempt(plan, list, console, true);
    if (a.size > *plan.maxSize)
        nothingFits(plan, list, console, a.size, QString());
    copyOut(a, out);
    return a.problems;
}
