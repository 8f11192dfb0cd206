/*
 * Steps a replay through a frame plan and turns its picture into a run of changed rectangles for a
 * sink. One frame is held back, since its duration still grows while later planned frames change
 * no pixel; it goes out when a differing frame or the end arrives. Damage reported by the replay
 * is narrowed by comparing pixels, and just that part is copied into the held picture, which the
 * next frame is compared with.
 */
#include "Animation.h"

#include <algorithm>
#include <new>

namespace {

// Where two pictures of one size differ within `area`.
QRect differences(const QImage &a, const QImage &b, const QRect &area)
{
    // A top of -1 means that no row has differed yet; left starts at the largest int so that the
    // first differing row sets it.
    int left = INT_MAX, right = -1, top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        int x = area.left();
        while (x <= area.right() && p[x] == q[x])
            ++x;
        if (x > area.right())
            continue;
        int last = area.right();
        // Needs no lower bound: column x is known to differ, so the scan stops there at the
        // latest.
        while (p[last] == q[last])
            --last;
        left = std::min(left, x);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void copyArea(QImage &to, const QImage &from, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::copy_n(reinterpret_cast<const QRgb *>(from.constScanLine(y)) + area.left(), area.width(),
                    reinterpret_cast<QRgb *>(to.scanLine(y)) + area.left());
}

} // namespace

AnimationSummary playAnimation(Replay &replay, FramePlan plan, FrameSink *sink, const QImage &finished,
                               std::int64_t holdEndMs, const std::function<void(double)> &progress)
{
    AnimationSummary summary;
    QImage held;         // the picture of the frame waiting for its duration
    QRect heldChanged;   // where it differs from the frame before it
    QImage heldBefore;   // the frame before it, there
    std::int64_t heldMs = 0;
    bool holding = false;
    QRect dirty = replay.takeDamage(); // where the replay may differ from `held`
    // At least 1, as progress divides by it.
    const std::int64_t lastTick = std::max<std::int64_t>(plan.lastTick(), 1);

    auto handOn = [&] {
        if (!holding)
            return;
        ++summary.frames;
        summary.durationMs += heldMs;
        if (sink)
            sink->frame(held, heldChanged, heldBefore, heldMs);
    };

    PlannedFrame frame;
    while (plan.next(frame)) {
        QRect changed;
        if (frame.poster) {
            handOn();
            held = finished; // the first frame: the replay's damage is all of it already
            heldBefore = QImage();
            changed = held.rect();
        } else {
            while (replay.ticks() < frame.tick)
                replay.tick();
            dirty |= replay.takeDamage();
            if (held.isNull()) {
                held = replay.image().copy();
                if (held.isNull())
                    throw std::bad_alloc();
                changed = held.rect();
                heldBefore = QImage();
            } else {
                changed = dirty.isEmpty() ? QRect() : differences(replay.image(), held, dirty);
                dirty = QRect();
                if (changed.isEmpty()) {
                    // Three planned frames of 20 ms, the last two without a change, go out as one
                    // frame of 60 ms.
                    heldMs += frame.durationMs; // nothing new: the last frame stays longer
                    continue;
                }
                // The order matters: the sink must get the old picture before it is overwritten,
                // and the pixels under the change are saved before copyArea replaces them.
                handOn();
                heldBefore = held.copy(changed);
                copyArea(held, replay.image(), changed);
            }
            dirty = QRect();
        }
        heldChanged = changed;
        heldMs = frame.durationMs;
        holding = true;
        if (progress)
            progress(double(std::min(replay.ticks(), lastTick)) / double(lastTick));
    }
    // The hold goes onto the frame still waiting, so it must be added before that frame is handed
    // on. A plan without frames counts no hold, but the sink is still finished.
    heldMs += holdEndMs;
    handOn();
    if (sink)
        sink->finish();
    return summary;
}

QImage pictureAfter(const PointList &list, const ReplaySettings &settings, QSize canvas, std::int64_t ticks)
{
    Replay replay(list, settings, canvas);
    while (replay.ticks() < ticks)
        replay.tick();
    return replay.image();
}

QList<QRgb> replayPalette(const ReplaySettings &settings)
{
    QList<QRgb> palette{settings.paper | 0xFF000000, 0xFF000000};
    const QRgb fill = 0xFF000000 | settings.colour.rgb;
    // With white paper and a white fill the list is white, black and the button face: three
    // colours, not four.
    for (QRgb c : {settings.colour.buttonFace ? StandardButtonFace : fill, StandardButtonFace})
        if (!palette.contains(c))
            palette << c;
    return palette;
}
