#pragma once

#include "DrawingSettings.h"
#include "PointList.h"
#include "RasterSurface.h"

#include <QImage>
#include <QIODevice>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

// The window's button face where the desktop sets none, as Qt's own
// standard palette has it; the clear paints with it.
inline constexpr QRgb StandardButtonFace = 0xFFEFEFEF;

struct ReplaySettings
{
    std::int32_t speed = DefaultSpeed;
    std::int32_t dotSize = DefaultDotSize;
    TColor colour = clBlue;
    bool clear = false;
};

// A recording played as the window plays it after Play: a white image,
// the fill colour black, then one tick every 10 ms.
class Replay
{
public:
    Replay(const PointList &list, const ReplaySettings &settings, QSize canvas);

    // One tick. A line that does not convert draws nothing, as in the
    // window; it is reported through onBadLine once (1-based number).
    void tick();

    bool passEnded() const { return m_passEnded; } // the last tick ended a pass
    std::int64_t ticks() const { return m_ticks; }
    const QImage &image() const { return m_surface.picture(); }
    QRect takeDamage() { return m_surface.takeDamage(); }

    std::function<void(std::int32_t line, const QString &message)> onBadLine;

private:
    const PointList &m_list;
    ReplaySettings m_settings;
    ImageSurface m_surface;
    std::int32_t m_playIndex = 0;
    std::int64_t m_ticks = 0;
    bool m_passEnded = false;
    std::set<std::int32_t> m_reported;
};

// The ticks of the first pass and of each later one, the pass-ending tick
// included; 0 when a pass never ends (speed 0 on a long enough list).
struct PassLengths
{
    std::int64_t first = 0, later = 0;
};
// With `fitting`, also the smallest image that holds every dot drawn (see
// fittingCanvas), from the same run.
PassLengths passLengths(const PointList &list, const ReplaySettings &settings, QSize *fitting = nullptr,
                        int maxSide = 16384);

// The smallest image from the origin that holds every dot playback draws,
// at least 1x1 and at most maxSide on a side.
QSize fittingCanvas(const PointList &list, const ReplaySettings &settings, int maxSide = 16384);

// An animation's frames, each shown for a whole number of ticks.
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    // The image as it is now; `changed` is where it differs from the last
    // frame given (the whole image for the first one).
    virtual void frame(const QImage &image, const QRect &changed, int durationMs) = 0;
    virtual void finish() = 0;
};

struct AnimationPlan
{
    std::int64_t totalTicks = 0; // ticks the animation plays
    int ticksPerFrame = 1;
    int holdEndMs = 0; // added to the last frame
};

// Plays `plan.totalTicks` ticks and hands out a frame every ticksPerFrame
// ticks, merging frames that change nothing into the one before; the
// durations add up to totalTicks * 10 ms plus the hold. Holds one frame
// back (the changed part only) until its duration is known.
void playAnimation(Replay &replay, const AnimationPlan &plan, FrameSink &sink,
                   const std::function<void(double)> &progress = {});

// How many frames playAnimation will hand out, without encoding any.
int countFrames(const PointList &list, const ReplaySettings &settings, QSize canvas, const AnimationPlan &plan);

// The colours a replay can paint, for indexed formats: white, black, the
// fill colour and the button face (fewer when some coincide).
QList<QRgb> replayPalette(const ReplaySettings &settings);

// Encoders. Each writes to `out` as frames arrive.
std::unique_ptr<FrameSink> gifWriter(QIODevice &out, QSize canvas, const QList<QRgb> &palette);
std::unique_ptr<FrameSink> webpWriter(QIODevice &out, QSize canvas);
std::unique_ptr<FrameSink> apngWriter(QIODevice &out, QSize canvas, const QList<QRgb> &palette, int frames);
