// risuem-render's work: a drag-like recording to GIF, a huge one to the
// still picture, and memory against the number of frames.
#include "Animation.h"
#include "FrameSink.h"
#include "Timeline.h"

#include <QBuffer>
#include <QFile>

#include "PeakMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A drag: positions a few pixels apart along a wave.
PointList dragRecording(int positions)
{
    PointList list;
    for (int k = 0; k < positions; ++k)
        list.recordPosition(40 + (k * 3) % 1800, 500 + std::int32_t(300 * std::sin(k / 40.0)));
    return list;
}

void renderGif(const PointList &list, std::int64_t ticks, QIODevice &out)
{
    const ReplaySettings settings;
    DotExtent extent;
    const PassLengths passes = passLengths(list, settings, &extent);
    Replay replay(list, settings, extent.fitting);
    OutputOptions options;
    static_cast<FrameGeometry &>(options) = FrameGeometry::of(extent.fitting, 1);
    options.palette = replayPalette(settings);
    auto sink = gifWriter(out, options);
    FrameOptions frames;
    frames.to = ticks;
    playAnimation(replay, FramePlan(passes, frames), sink.get(), QImage(), 0);
}

void BM_GifOf3000Positions(benchmark::State &state)
{
    const PointList list = dragRecording(3000);
    const std::int64_t ticks = passLengths(list, ReplaySettings{}).first;
    qint64 bytes = 0;
    for (auto _ : state) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        renderGif(list, ticks, out);
        bytes = out.size();
    }
    state.counters["gif_bytes"] = double(bytes);
}
BENCHMARK(BM_GifOf3000Positions)->Unit(benchmark::kMillisecond);

void BM_StillOf10MillionLines(benchmark::State &state)
{
    const PointList list = dragRecording(5'000'000);
    const ReplaySettings settings;
    for (auto _ : state) {
        DotExtent extent;
        const std::int64_t ticks = passLengths(list, settings, &extent).first - 1;
        Replay replay(list, settings, extent.fitting);
        for (std::int64_t t = 0; t < ticks; ++t)
            replay.tick();
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        replay.image().save(&png, "PNG");
        benchmark::DoNotOptimize(png.size());
    }
}
BENCHMARK(BM_StillOf10MillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peak memory of a GIF of n frames, written to nowhere: it should not grow
// with the frames (compare the rows).
class NullDevice : public QIODevice
{
protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override { return size; }
};

void BM_GifMemoryByFrames(benchmark::State &state)
{
    const PointList list = dragRecording(int(state.range(0)));
    const std::int64_t ticks = passLengths(list, ReplaySettings{}).first;
    qint64 peak = 0;
    for (auto _ : state) {
        NullDevice out;
        out.open(QIODevice::WriteOnly);
        resetPeakResident();
        const qint64 before = peakResident();
        renderGif(list, ticks, out);
        peak = peakResident() - before;
    }
    state.counters["frames"] = double(ticks / 2);
    state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_GifMemoryByFrames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
