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

    // Whether tick t (from 1) ends a pass: it draws nothing, or clears.
    bool endsPass(std::int64_t t) const
    {
        return first > 0 && (t == first || (later > 0 && t > first && (t - first) % later == 0));
    }

    // The picture a later pass shows after tick t is the second pass's at
    // the same place in it: every later pass draws the same dots in the
    // same colour over what the one before left. The earliest tick with
    // the picture after tick t.
    std::int64_t sameAs(std::int64_t t) const
    {
        if (first == 0 || later == 0 || t <= first + later)
            return t;
        return first + (t - first - 1) % later + 1;
    }
};

// Where the dots of a pass go: the smallest image from the origin that
// holds every one that can be seen (at least 1x1, at most `cap` on a
// side), how many reach beyond the cap and are cut there, and how many
// lie wholly left of or above the origin.
struct DotExtent
{
    QSize fitting{1, 1};
    std::int64_t cut = 0;
    std::int64_t off = 0;
};

// The automatic canvas holds dots this far out.
inline constexpr int AutomaticCanvasCap = 8192;

PassLengths passLengths(const PointList &list, const ReplaySettings &settings, DotExtent *extent = nullptr,
                        int cap = AutomaticCanvasCap);

// A moment of a replay as people give it, in the grammar the replay
// page's address takes too: ticks ("250", "250t"), seconds of the replay
// at the window's pace ("2.5s", "1:23", "1:02:03.5"; the tick shown then)
// or a share of the whole ("50%", at most 100%). Empty when the text is
// none of these.
std::optional<std::int64_t> parseMoment(const QString &text, std::int64_t whole);

// The shortest frame browsers show as long as it says.
inline constexpr int MinFrameMs = 20;

// How an animation cuts its ticks into frames.
struct FrameOptions
{
    int frameMs = MinFrameMs; // a multiple of 10, at least MinFrameMs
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
// every tick of its interval, so the last one of a pass is the whole pass,
// and the last one of all the picture after the last tick (but one that
// ends a pass); no frame spans a pass end or is shorter than the frame
// length (a pass shorter than that gets one frame of its own length, at
// least 20 ms), and the frames of each pass add up to its ticks at the
// speed-up's pace.
class FramePlan
{
public:
    FramePlan(const PassLengths &passes, const FrameOptions &options);

    bool next(PlannedFrame &frame);

    // The picture the animation ends on: the one after its last tick,
    // unless that tick ends a pass (then the one before it).
    std::int64_t lastTick() const { return endPicture(m_passes, m_options.from, m_options.to); }
    static std::int64_t endPicture(const PassLengths &passes, std::int64_t from, std::int64_t to)
    {
        return to > from && !passes.endsPass(to) ? to : std::max(from, to - 1);
    }

private:
    bool startSegment();

    PassLengths m_passes;
    FrameOptions m_options;
    bool m_posterDone = false;
    bool m_started = false;
    std::int64_t m_segmentStart = 0, m_segmentEnd = 0;
    std::int64_t m_frame = 0, m_frames = 0; // within the segment
};
