#include "IntText.h"
#include "Playback.h"
#include "PointList.h"

#include "Failure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "PeakMemory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

class NullSurface : public Surface
{
public:
    void setFillColour(TColor colour) override { benchmark::DoNotOptimize(colour); }
    void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override
    {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(r);
    }
    void clear() override {}
};

// A recording of screen-like coordinates, about `bytes` long.
PointList makeRecording(qsizetype bytes)
{
    PointList list;
    std::uint32_t seed = 12345;
    while (list.Text().size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        list.recordPosition(static_cast<std::int32_t>(seed % 1920), static_cast<std::int32_t>((seed >> 16) % 1080));
    }
    return list;
}

struct RecordingFile
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("recording.txt"));
    qsizetype size = 0;

    RecordingFile()
    {
        const PointList list = makeRecording(100 * 1000 * 1000);
        list.Save(path);
        size = list.Text().size();
    }
};

RecordingFile &recordingFile()
{
    static RecordingFile file;
    return file;
}

// The same recording with LF breaks only, as other programs write it.
struct LfRecordingFile
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("recording-lf.txt"));
    qsizetype size = 0;

    LfRecordingFile()
    {
        QByteArray text = makeRecording(100 * 1000 * 1000).Text();
        text.replace("\r\n", "\n");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        size = text.size();
    }
};

void BM_Load(benchmark::State &state)
{
    RecordingFile &file = recordingFile();
    qsizetype memory = 0;
    for (auto _ : state) {
        PointList list;
        list.Load(file.path);
        memory = list.memoryUsed();
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetBytesProcessed(state.iterations() * file.size);
    state.counters["memory_per_file_byte"] = double(memory) / double(file.size);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_LoadLf(benchmark::State &state)
{
    static LfRecordingFile file;
    for (auto _ : state) {
        PointList list;
        list.Load(file.path);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_LoadLf)->Unit(benchmark::kMillisecond);

// The same file read into memory with nothing else done, for comparison.
void BM_ReadOnly(benchmark::State &state)
{
    RecordingFile &file = recordingFile();
    for (auto _ : state) {
        QFile f(file.path);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.readAll().size());
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

// `wc -l` over the same cached file: the floor that a plain line scan of
// the page cache sets, measured in the same run as BM_Load.
void BM_WcL(benchmark::State &state)
{
    RecordingFile &file = recordingFile();
    for (auto _ : state) {
        QProcess wc;
        QElapsedTimer t;
        t.start();
        wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), file.path});
        wc.waitForFinished(-1);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_WcL)->UseManualTime()->Unit(benchmark::kMillisecond);

// A Load refused for a file above the capacity: the memory it takes at its
// peak and the time until it gives up, next to the capacity itself.
void BM_LoadRefusedOverCapacity(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.txt"));
    {
        // 2.2 GB of lines, written once: above the default capacity.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QByteArray block = QByteArray("1234\r\n567\r\n").repeated(1 << 16);
        while (f.size() < 2200LL * 1000 * 1000)
            f.write(block);
    }
    qint64 peak = 0;
    for (auto _ : state) {
        PointList list;
        resetPeakResident();
        const qint64 before = peakResident();
        try {
            list.Load(path);
        } catch (const FileError &) {
        }
        peak = peakResident() - before;
    }
    state.counters["peak_bytes"] = double(peak);
    state.counters["peak_per_capacity"] = double(peak) / double(PointList::DefaultCapacity);
}
BENCHMARK(BM_LoadRefusedOverCapacity)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State &state)
{
    RecordingFile &file = recordingFile();
    PointList list;
    list.Load(file.path);
    const QString target = file.dir.filePath(QStringLiteral("saved.txt"));
    for (auto _ : state)
        list.Save(target);
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// The same save over a file with a second name: written in place, after
// its old content is copied aside.
void BM_SaveInPlace(benchmark::State &state)
{
    RecordingFile &file = recordingFile();
    PointList list;
    list.Load(file.path);
    const QString target = file.dir.filePath(QStringLiteral("linked.txt"));
    list.Save(target);
    const QString second = file.dir.filePath(QStringLiteral("hard-link.txt"));
    QFile::remove(second);
    if (::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) != 0)
        state.SkipWithError("cannot make a hard link");
    for (auto _ : state)
        list.Save(target);
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMillisecond);

// A plain copy of the same file, for comparison with BM_Save.
void BM_Copy(benchmark::State &state)
{
    RecordingFile &file = recordingFile();
    const QString target = file.dir.filePath(QStringLiteral("copied.txt"));
    for (auto _ : state) {
        QFile::remove(target);
        QFile::copy(file.path, target);
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void BM_Tick(benchmark::State &state)
{
    PointList list;
    for (std::int32_t i = 0; list.Count() < 10'000'000; ++i)
        list.recordPosition(i % 1920, i % 1080);
    NullSurface surface;
    std::int32_t playIndex = 0;
    for (auto _ : state)
        playbackTick(playIndex, TickInput{list, 2, 7, clBlue, false}, surface);
}
BENCHMARK(BM_Tick);

void BM_RecordPosition(benchmark::State &state)
{
    PointList list;
    std::int32_t i = 0;
    for (auto _ : state) {
        list.recordPosition(i % 1920, i % 1080);
        ++i;
    }
}
BENCHMARK(BM_RecordPosition);

} // namespace

BENCHMARK_MAIN();
