#include "Timeline.h"

#include "Failure.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Notes where dots go without drawing them.
class BoundsSurface : public Surface
{
public:
    explicit BoundsSurface(int cap) : m_cap(cap) {}

    void setFillColour(TColor) override {}
    void clear() override {}
    void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override
    {
        if (!counting)
            return;
        // Where the box ends on the right and at the bottom (GDI leaves that
        // edge out), as far as the dot goes, before 32 bits would wrap it.
        const std::int64_t far = std::abs(std::int64_t(r));
        const std::int64_t r0 = std::int64_t(x) + far, b0 = std::int64_t(y) + far;
        if (r0 <= 0 || b0 <= 0) {
            ++off; // left of or above the picture: no canvas shows it
            return;
        }
        right = std::max(right, std::min<std::int64_t>(r0, m_cap));
        bottom = std::max(bottom, std::min<std::int64_t>(b0, m_cap));
        if (r0 > m_cap || b0 > m_cap)
            ++cut;
    }

    bool counting = true;
    std::int64_t right = 1, bottom = 1, cut = 0, off = 0;

private:
    std::int64_t m_cap;
};

// Runs the stepper alone over one pass and returns its length in ticks,
// or 0 if it does not end within `limit` ticks.
std::int64_t passLength(const PointList &list, const ReplaySettings &s, std::int32_t &playIndex, Surface &surface,
                        std::int64_t limit)
{
    for (std::int64_t t = 1; t <= limit; ++t) {
        try {
            if (playbackTick(playIndex, TickInput{list, s.speed, s.dotSize, s.colour, false}, surface))
                return t;
        } catch (const ConvertError &) {
        }
    }
    return 0;
}

std::int64_t roundTo10(double ms)
{
    return std::int64_t(std::floor(ms / 10 + 0.5)) * 10;
}

} // namespace

PassLengths passLengths(const PointList &list, const ReplaySettings &settings, DotExtent *extent, int cap)
{
    // A pass ends at the latest after one tick per line and one more.
    const std::int64_t limit = std::int64_t(list.Count()) + 2;
    BoundsSurface bounds(cap);
    std::int32_t playIndex = 0;
    PassLengths lengths;
    lengths.first = passLength(list, settings, playIndex, bounds, limit);
    // Later passes draw a subset of the first one's dots.
    bounds.counting = false;
    if (lengths.first > 0)
        lengths.later = passLength(list, settings, playIndex, bounds, limit);
    if (extent) {
        extent->fitting = QSize(int(bounds.right), int(bounds.bottom));
        extent->cut = bounds.cut;
        extent->off = bounds.off;
    }
    return lengths;
}

std::optional<std::int64_t> parseMoment(const QString &text, std::int64_t whole)
{
    // Digits are ASCII only, as the page's script reads them.
    static const QRegularExpression ticks(QStringLiteral("^([0-9]{1,15})t?\\z"));
    static const QRegularExpression seconds(QStringLiteral("^([0-9]{1,15})(?:\\.([0-9]{1,6}))?s\\z"));
    static const QRegularExpression clock(
        QStringLiteral("^(?:([0-9]{1,9}):([0-5][0-9])|([0-9]{1,9})):([0-5][0-9])(?:\\.([0-9]{1,6}))?\\z"));
    static const QRegularExpression share(QStringLiteral("^([0-9]{1,15}(?:\\.[0-9]{1,6})?)%\\z"));
    // The tick shown at a moment given in seconds: hundredths, the rest
    // of the fraction dropped.
    const auto hundredths = [](const QString &fraction) { return (fraction + QStringLiteral("00")).left(2).toLongLong(); };
    QRegularExpressionMatch m;
    if ((m = ticks.match(text)).hasMatch())
        return m.captured(1).toLongLong();
    if ((m = seconds.match(text)).hasMatch())
        return m.captured(1).toLongLong() * 100 + hundredths(m.captured(2));
    if ((m = clock.match(text)).hasMatch()) {
        const std::int64_t minutes = m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong() + m.captured(3).toLongLong();
        return (minutes * 60 + m.captured(4).toLongLong()) * 100 + hundredths(m.captured(5));
    }
    if ((m = share.match(text)).hasMatch()) {
        const double value = m.captured(1).toDouble();
        if (value <= 100)
            return std::int64_t(std::llround(value / 100 * double(whole)));
    }
    return std::nullopt;
}

FramePlan::FramePlan(const PassLengths &passes, const FrameOptions &options) : m_passes(passes), m_options(options)
{
    m_options.to = std::max(m_options.to, m_options.from);
}

bool FramePlan::startSegment()
{
    const std::int64_t start = m_started ? m_segmentEnd : m_options.from;
    if (m_started && start >= m_options.to)
        return false;
    m_started = true;
    // The next pass end after the start, if it comes before the end.
    std::int64_t end = m_options.to;
    if (m_passes.first > 0) {
        std::int64_t passEnd = m_passes.first;
        if (start >= m_passes.first && m_passes.later > 0)
            passEnd = m_passes.first + ((start - m_passes.first) / m_passes.later + 1) * m_passes.later;
        if (passEnd > start && passEnd < end)
            end = passEnd;
    }
    m_segmentStart = start;
    m_segmentEnd = end;
    const double shownMs = double(end - start) * 10 / m_options.speedup;
    m_frames = std::max<std::int64_t>(1, std::int64_t(shownMs / m_options.frameMs + 1e-9));
    m_frame = 0;
    return true;
}

bool FramePlan::next(PlannedFrame &frame)
{
    if (m_options.posterMs > 0 && !m_posterDone) {
        m_posterDone = true;
        frame = PlannedFrame{lastTick(), m_options.posterMs, true};
        return true;
    }
    if ((!m_started || m_frame == m_frames) && !startSegment())
        return false;
    // When the animation starts and when this frame begins and ends, in
    // ms of animation; the ticks it covers follow from them.
    const double startMs = double(m_segmentStart - m_options.from) * 10 / m_options.speedup;
    const double endOfSegmentMs = double(m_segmentEnd - m_options.from) * 10 / m_options.speedup;
    const double beginMs = startMs + double(m_frame) * m_options.frameMs;
    const bool last = m_frame + 1 == m_frames;
    const double endMs = last ? endOfSegmentMs : beginMs + m_options.frameMs;
    std::int64_t endTick = m_segmentEnd;
    if (!last)
        endTick = std::clamp<std::int64_t>(m_segmentStart + std::int64_t(std::floor(
                                                                 (endMs - startMs) * m_options.speedup / 10 + 0.5)),
                                           m_segmentStart + 1, m_segmentEnd);
    ++m_frame;
    frame.poster = false;
    frame.tick = std::max(endTick - 1, m_segmentStart); // an empty animation shows the white image
    if (last && m_segmentEnd == m_options.to)
        frame.tick = lastTick();
    // Browsers show a frame of 10 ms or less for 100 ms.
    frame.durationMs = std::max<std::int64_t>(MinFrameMs, roundTo10(endMs) - roundTo10(beginMs));
    return true;
}
