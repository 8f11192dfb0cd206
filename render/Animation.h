#pragma once

#include "FrameSink.h"
#include "Replay.h"
#include "Timeline.h"

#include <cstdint>
#include <functional>

struct AnimationSummary
{
    std::int64_t frames = 0;
    std::int64_t durationMs = 0;
};

// Plays the plan's frames on the replay and hands them to the sink (none:
// only counts them): a frame that changes no pixel joins the one before,
// and each is handed on with only the rectangle it changes once its
// duration is known. `finished` is the poster's picture; `holdEndMs` is
// added to the last frame. Holds one copy of the picture besides the
// replay's own.
AnimationSummary playAnimation(Replay &replay, FramePlan plan, FrameSink *sink, const QImage &finished,
                               std::int64_t holdEndMs, const std::function<void(double)> &progress = {});

// The picture after `ticks` ticks of a fresh replay.
QImage pictureAfter(const PointList &list, const ReplaySettings &settings, QSize canvas, std::int64_t ticks);

// The colours a replay can paint, for indexed formats: white, black, the
// fill colour and the button face (fewer when some coincide).
QList<QRgb> replayPalette(const ReplaySettings &settings);
