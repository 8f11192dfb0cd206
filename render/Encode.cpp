#include "Encode.h"

#include "Animation.h"
#include "Fitted.h"
#include "PageWriter.h"
#include "Replay.h"

#include <QFileInfo>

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

void playFrames(const Plan &plan, const PointList &list, Replay &replay, QIODevice &out, const FramePlan &frames,
                Console &console)
{
    const Format &format = *plan.format;
    QImage finished;
    if (format.finishedFirst || plan.frames.posterMs > 0)
        finished = pictureAfter(list, plan.settings, plan.frame.canvas, frames.lastTick());
    // With --fit the writer is handed whole frames, the margins drawn here.
    const OutputOptions options = writtenOptions(plan);
    const bool fitted = plan.frame.fitted;
    std::unique_ptr<FrameSink> sink =
        format.make(format, out, options,
                    fitted && format.finishedFirst ? fittedPicture(finished, plan.frame, options.paper) : finished);
    if (fitted)
        sink = fittedSink(std::move(sink), plan.frame, options.paper);
    if (plan.frames.posterMs == 0)
        finished = QImage(); // a default image is written: no longer needed
    playAnimation(replay, frames, sink.get(), finished, plan.holdEndMs,
                  [&console](double done) { console.progress(done); });
}

} // namespace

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
    options.maxBitRate = plan.maxBitRate;
    options.spoolFolder = outputFolder(plan);
    options.paper = plan.settings.paper;
    options.background = plan.background;
    return options;
}

int encode(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines)
{
    int problems = 0;
    Replay replay(list, plan.settings, plan.frame.canvas);
    replay.onBadLine = [&problems, &console, sayBadLines](std::int32_t line, const ConvertError &e) {
        ++problems;
        if (sayBadLines)
            console.say(QStringLiteral("line %1: %2").arg(line).arg(badNumberMessage(e)));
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
        playFrames(plan, list, replay, out, frames, console);
        break;
    }
    return problems;
}
