#include "Replay.h"

#include "Failure.h"
#include "IntText.h"

#include <algorithm>

Replay::Replay(const PointList &list, const ReplaySettings &settings, QSize canvas)
    : m_list(list), m_settings(settings), m_surface(canvas, StandardButtonFace)
{
    m_surface.setFillColour(clBlack); // as Play leaves it: a fresh white image
}

void Replay::tick()
{
    ++m_ticks;
    try {
        m_passEnded = playbackTick(m_playIndex,
                                   TickInput{m_list, m_settings.speed, m_settings.dotSize, m_settings.colour,
                                             m_settings.clear},
                                   m_surface);
    } catch (const ConvertError &e) {
        m_passEnded = false;
        const std::int32_t line = e.line();
        if (m_reported.insert(line).second && onBadLine)
            onBadLine(line + 1, e.message());
    }
}

namespace {

// Notes where dots go without drawing them.
class BoundsSurface : public Surface
{
public:
    void setFillColour(TColor) override {}
    void clear() override {}
    void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override
    {
        const DotBox b = dotBox(x, y, r);
        right = std::max<std::int64_t>(right, std::max(b.left, b.right));
        bottom = std::max<std::int64_t>(bottom, std::max(b.top, b.bottom));
        // A box whose corners wrapped paints a band across everything.
        if (std::int64_t(x) + std::abs(std::int64_t(r)) > INT32_MAX || std::int64_t(x) - std::abs(std::int64_t(r)) < INT32_MIN ||
            std::int64_t(y) + std::abs(std::int64_t(r)) > INT32_MAX || std::int64_t(y) - std::abs(std::int64_t(r)) < INT32_MIN)
            wrapped = true;
    }
    std::int64_t right = 1, bottom = 1;
    bool wrapped = false;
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

} // namespace

PassLengths passLengths(const PointList &list, const ReplaySettings &settings, QSize *fitting, int maxSide)
{
    // A pass ends at the latest after one tick per line and one more.
    const std::int64_t limit = std::int64_t(list.Count()) + 2;
    BoundsSurface bounds;
    std::int32_t playIndex = 0;
    PassLengths lengths;
    lengths.first = passLength(list, settings, playIndex, bounds, limit);
    if (lengths.first > 0)
        lengths.later = passLength(list, settings, playIndex, bounds, limit);
    // Later passes draw a subset of the first one's dots.
    if (fitting)
        *fitting = bounds.wrapped ? QSize(maxSide, maxSide)
                                  : QSize(int(std::clamp<std::int64_t>(bounds.right, 1, maxSide)),
                                          int(std::clamp<std::int64_t>(bounds.bottom, 1, maxSide)));
    return lengths;
}

QSize fittingCanvas(const PointList &list, const ReplaySettings &settings, int maxSide)
{
    QSize canvas;
    passLengths(list, settings, &canvas, maxSide);
    return canvas;
}

namespace {

// Hands frames on with their durations once known.
class FrameHolder
{
public:
    explicit FrameHolder(FrameSink *sink) : m_sink(sink) {}

    void add(const QImage &image, const QRect &changed, int durationMs)
    {
        if (m_has && changed.isEmpty()) {
            m_duration += durationMs; // nothing new: the last frame stays longer
            return;
        }
        flush();
        m_has = true;
        m_changed = changed;
        m_part = image.copy(changed);
        m_duration = durationMs;
        m_canvas = image.size();
    }

    void finish(int holdMs)
    {
        m_duration += holdMs;
        flush();
        if (m_sink)
            m_sink->finish();
    }

    int frames() const { return m_frames; }

private:
    void flush()
    {
        if (!m_has)
            return;
        ++m_frames;
        if (m_sink) {
            // The sink sees the whole image as it was at this frame.
            if (m_image.size() != m_canvas) {
                m_image = QImage(m_canvas, QImage::Format_RGB32);
                m_image.fill(Qt::white);
            }
            for (int y = 0; y < m_part.height(); ++y)
                std::copy_n(reinterpret_cast<const QRgb *>(m_part.constScanLine(y)), m_part.width(),
                            reinterpret_cast<QRgb *>(m_image.scanLine(m_changed.top() + y)) + m_changed.left());
            m_sink->frame(m_image, m_changed, m_duration);
        }
        m_has = false;
    }

    FrameSink *m_sink;
    bool m_has = false;
    QRect m_changed;
    QImage m_part, m_image;
    QSize m_canvas;
    int m_duration = 0;
    int m_frames = 0;
};

void run(Replay &replay, const AnimationPlan &plan, FrameHolder &holder, const std::function<void(double)> &progress)
{
    replay.takeDamage();
    holder.add(replay.image(), replay.image().rect(), 0); // the image Play shows before its first tick
    std::int64_t done = 0;
    while (done < plan.totalTicks) {
        // A last frame shorter than the others joins the one before it, so
        // no frame is shorter than the frame time (GIF's 20 ms included).
        const std::int64_t left = plan.totalTicks - done;
        const std::int64_t n = left < 2 * plan.ticksPerFrame ? left : plan.ticksPerFrame;
        // The frame shown so far lasts while these ticks run.
        for (std::int64_t i = 0; i < n; ++i)
            replay.tick();
        done += n;
        holder.add(replay.image(), QRect(), int(n * 10));
        const QRect changed = replay.takeDamage();
        if (!changed.isEmpty() && done < plan.totalTicks)
            holder.add(replay.image(), changed, 0);
        if (progress)
            progress(double(done) / double(plan.totalTicks));
    }
    holder.finish(plan.holdEndMs);
}

} // namespace

void playAnimation(Replay &replay, const AnimationPlan &plan, FrameSink &sink, const std::function<void(double)> &progress)
{
    FrameHolder holder(&sink);
    run(replay, plan, holder, progress);
}

int countFrames(const PointList &list, const ReplaySettings &settings, QSize canvas, const AnimationPlan &plan)
{
    Replay replay(list, settings, canvas);
    FrameHolder holder(nullptr);
    run(replay, plan, holder, {});
    return holder.frames();
}

QList<QRgb> replayPalette(const ReplaySettings &settings)
{
    QList<QRgb> palette{0xFFFFFFFF, 0xFF000000};
    const QRgb fill = 0xFF000000 | settings.colour.rgb;
    for (QRgb c : {settings.colour.buttonFace ? StandardButtonFace : fill, StandardButtonFace})
        if (!palette.contains(c))
            palette << c;
    return palette;
}
