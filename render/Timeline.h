#pragma once

#include "Replay.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

// The ticks of the first pass and of each later one, the pass-ending tick
// included; 0 when a pass never ends (speed 0 on a long enough list).
struct PassLengths
{
    std::int64_t first = 0, later = 0;

    // The tick that ends pass `n` (1-based); a pass that never ends ends
    // nowhere.
    std::int64_t end(std::int64_t n) const { return first + (n - 1) * later; }
};

// Where the dots of a pass go: the smallest image from the origin that
// holds every one (at least 1x1, at most `cap` on a side), and how many
// reach beyond the cap and are cut there.
struct DotExtent
{
    QSize fitting{1, 1};
    std::int64_t cut = 0;
};

// The automatic canvas holds dots this far out.
inline constexpr int AutomaticCanvasCap = 8192;

PassLengths passLengths(const PointList &list, const ReplaySettings &settings, DotExtent *extent = nullptr,
                        int cap = AutomaticCanvasCap);

// A moment of a replay as people give it: ticks ("250"), seconds of the
// replay at the window's pace ("2.5s") or a share of the whole ("50%").
// Empty when the text is none of these.
std::optional<std::int64_t> parseMoment(const QString &text, std::int64_t whole);

// How an animation cuts its ticks into frames.
struct FrameOptions
{
    int frameMs = 20;        // a multiple of 10, at least 20
    double speedup = 1;      // ticks per 10 ms of animation
    std::int64_t from = 0;   // the ticks shown: [from, to)
    std::int64_t to = 0;
    std::int64_t posterMs = 0; // the finished picture first, this long
};

// One frame: the picture after `tick` ticks, shown `durationMs`; a
// poster shows the animation's finished picture instead.
struct PlannedFrame
{
    std::int64_t tick = 0;
    std::int64_t durationMs = 0;
    bool poster = false;
};

// The frames of an animation, in order. A frame shows the picture after
// every tick of its interval, so the last one of a pass is the whole pass;
// no frame spans a pass end or is shorter than the frame length (a pass
// shorter than that gets one frame of it), and the frames of each pass add
// up to its ticks at the speed-up's pace.
class FramePlan
{
public:
    FramePlan(const PassLengths &passes, const FrameOptions &options);

    bool next(PlannedFrame &frame);

    // The picture the animation ends on.
    std::int64_t lastTick() const { return std::max(m_options.from, m_options.to - 1); }

private:
    bool startSegment();

    PassLengths m_passes;
    FrameOptions m_options;
    bool m_posterDone = false;
    bool m_started = false;
    std::int64_t m_segmentStart = 0, m_segmentEnd = 0;
    std::int64_t m_frame = 0, m_frames = 0; // within the segment
};
