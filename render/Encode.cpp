#include "Encode.h"

#include "Animation.h"
#include "Fitted.h"
#include "PageWriter.h"
#include "Replay.h"

#include <QFileInfo>

#include <utility>

namespace {

void playStill(const Plan &plan, Replay &replay, QIODevice &out, const FramePlan &frames, Console &console)
{
    // Any later pass shows what the second does: no moment costs more
    // than two passes.
    const std::int64_t at = plan.passes.sameAs(plan.at.value_or(frames.lastTick()));
    while (replay.ticks() < at) {
        replay.tick();
        if ((replay.ticks() & 0xFFFF) == 0)
            console.progress(double(replay.ticks()) / double(at));
    }
    const OutputOptions options = writtenOptions(plan);
    writePng(out, options,
             plan.frame.fitted ? fittedPicture(replay.image(), plan.frame, options.paper) : replay.image());
}

void playPage(const Plan &plan, const PointList &list, Replay &replay, QIODevice &out, const FramePlan &frames,
              Console &console)
{
    PageOptions options;
    // Shown as a message shows it: odd bytes as \xNN.
    options.title = plan.input == QLatin1String("-")
                        ? QStringLiteral("-")
                        : QString::fromUtf8(printable(bytesOfText(QFileInfo(plan.input).fileName())));
    options.positions = list.Count() / 2;
    options.from = plan.frames.from;
    options.last = frames.lastTick();
    options.to = plan.frames.to;
    options.ticks = plan.total;
    options.speedup = plan.frames.speedup;
    options.frameMs = plan.frames.frameMs;
    options.passes = plan.passes;
    options.poster = plan.frames.posterMs > 0;
    options.plays = plan.plays;
    options.holdEndMs = plan.holdEndMs;
    options.background = plan.background;
    writePage(out, writtenOptions(plan), plan.settings, replay, options,
              [&console](double done) { console.progress(done); });
}

// The picture `ticks` ticks in, played on from a copy of `replay` (which
// says nothing of the lines it meets).
QImage pictureAfter(const Replay &replay, std::int64_t ticks)
{
    Replay on(replay);
    on.onBadLine = nullptr;
    while (on.ticks() < ticks)
        on.tick();
    return on.image();
}

// A piece's first frame as one pixel: what a piece holds at every frame
// length alike is left out.
class FirstFrameAPixel : public FrameSink
{
public:
    explicit FirstFrameAPixel(std::unique_ptr<FrameSink> inner) : m_inner(std::move(inner)) {}

    void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) override
    {
        if (std::exchange(m_first, false))
            m_inner->frame(image, QRect(changed.topLeft(), QSize(1, 1)), QImage(), durationMs);
        else
            m_inner->frame(image, changed, before, durationMs);
    }
    void finish() override { m_inner->finish(); }

private:
    std::unique_ptr<FrameSink> m_inner;
    bool m_first = true;
};

void playFrames(const Plan &plan, Replay &replay, QIODevice &out, const FramePlan &frames, Console &console,
                bool piece = false)
{
    const Format &format = *plan.format;
    // The finished picture: the poster, and what readers that do not
    // animate show. A piece's poster is the picture it starts from, and its
    // default image a pixel: both the same at every frame length.
    QImage poster, shown;
    if (piece) {
        poster = replay.image().copy();
        if (format.finishedFirst) {
            shown = QImage(1, 1, QImage::Format_ARGB32);
            shown.fill(plan.settings.paper | 0xFF000000);
        }
    } else if (format.finishedFirst || plan.frames.posterMs > 0) {
        poster = shown = pictureAfter(replay, frames.lastTick());
    }
    // With --fit the writer is handed whole frames, the margins drawn here.
    const OutputOptions options = writtenOptions(plan);
    const bool fitted = plan.frame.fitted;
    std::unique_ptr<FrameSink> sink =
        format.make(format, out, options,
                    fitted && format.finishedFirst ? fittedPicture(shown, plan.frame, options.paper) : shown);
    shown = QImage(); // a default image is written: no longer needed
    if (fitted)
        sink = fittedSink(std::move(sink), plan.frame, options.paper);
    if (piece)
        sink = std::make_unique<FirstFrameAPixel>(std::move(sink));
    if (plan.frames.posterMs == 0)
        poster = QImage();
    playAnimation(replay, frames, sink.get(), poster, plan.holdEndMs,
                  [&console](double done) { console.progress(done); });
}

} // namespace

std::int64_t plannedMs(const Plan &plan)
{
    FramePlan frames(plan.passes, plan.frames);
    std::int64_t ms = plan.holdEndMs;
    for (PlannedFrame f; frames.next(f);)
        ms += f.durationMs;
    return ms;
}

QByteArray outputFolder(const Plan &plan)
{
    return plan.output == QLatin1String("-") ? QByteArray() : bytesOfText(QFileInfo(plan.output).absolutePath());
}

OutputOptions writtenOptions(const Plan &plan)
{
    OutputOptions options;
    static_cast<FrameGeometry &>(options) = plan.frame.forWriter();
    options.palette = replayPalette(plan.settings);
    options.plays = plan.plays;
    options.frameMs = plan.frames.frameMs;
    options.quality = plan.quality;
    options.spoolFolder = outputFolder(plan);
    options.paper = plan.settings.paper;
    options.background = plan.background;
    return options;
}

void encodePiece(const Plan &plan, const Replay &from, QIODevice &out, Console &console)
{
    Plan piece = plan;
    piece.frames.posterMs = MinFrameMs;
    piece.holdEndMs = 0;
    Replay replay(from);
    replay.onBadLine = nullptr;
    playFrames(piece, replay, out, FramePlan(piece.passes, piece.frames), console, true);
}

int encode(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines)
{
    int problems = 0;
    Replay replay(list, plan.settings, plan.frame.canvas);
    replay.onBadLine = [&problems, &console, sayBadLines](std::int32_t line, const ConvertError &e) {
        ++problems;
        if (sayBadLines)
            console.say(badLineMessage(line, e));
    };
    const FramePlan frames(plan.passes, plan.frames);
    switch (plan.format->kind) {
    case FormatKind::Still:
        playStill(plan, replay, out, frames, console);
        break;
    case FormatKind::Page:
        playPage(plan, list, replay, out, frames, console);
        break;
    case FormatKind::Animation:
    case FormatKind::Video:
        playFrames(plan, replay, out, frames, console);
        break;
    }
    return problems;
}
