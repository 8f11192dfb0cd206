#include "TApplication.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct FullScreenForm
{
    TForm1 form;
    FullScreenForm()
    {
        form.resize(1920, 1080);
        form.show();
        QCoreApplication::processEvents();
    }
};

void sendMove(QWidget *surface, QPoint p)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
}

// One mouse move while recording, as the surface receives it: the event,
// the two appended lines and the dot drawn into the image.
void BM_RecordedMove(benchmark::State &state)
{
    FullScreenForm f;
    f.form.Button1->click();
    PenDown = true;
    int i = 0;
    for (auto _ : state) {
        sendMove(f.form.Image1, QPoint(100 + i % 1700, 100 + (i / 1700) % 900));
        ++i;
        if (state.range(0) != 0)
            QCoreApplication::processEvents(); // and the repaint of its rectangle
    }
    PenDown = false;
    state.counters["lines"] = f.form.Memo1.Count();
}
BENCHMARK(BM_RecordedMove)->Arg(0)->ArgName("repaint")->Arg(1);

// Playback in real time: ticks per second the 10 ms timer really gives,
// and the CPU each tick costs, on a short and a very long recording.
void BM_Playback(benchmark::State &state)
{
    FullScreenForm f;
    for (std::int32_t k = 0; f.form.Memo1.Count() < state.range(0); ++k)
        f.form.Memo1.recordPosition(100 + k % 1700, 100 + (k / 1700) % 900);
    int ticks = 0;
    QObject::connect(f.form.Timer1, &QTimer::timeout, &f.form, [&ticks] { ++ticks; });
    constexpr int runMs = 3000;
    for (auto _ : state) {
        ticks = 0;
        f.form.Button2->click();
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(runMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = cpuSeconds() - cpuBefore;
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);
        state.counters["ticks_per_second"] = ticks * 1000.0 / double(wall.elapsed());
        state.counters["cpu_us_per_tick"] = ticks ? cpu * 1e6 / ticks : 0;
        f.form.Button9->click(); // stops the timer
    }
}
BENCHMARK(BM_Playback)->Arg(10)->Arg(10'000'000)->ArgName("lines")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
