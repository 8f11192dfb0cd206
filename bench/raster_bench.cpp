// The cost of one dot and of one clear on a screen-sized image.
#include "RasterSurface.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Dot(benchmark::State &state)
{
    const auto r = static_cast<std::int32_t>(state.range(0));
    ImageSurface surface(QSize(1920, 1080), 0xFFD4D0C8);
    surface.setFillColour(clBlue);
    std::int32_t k = 0;
    for (auto _ : state) {
        // Positions like a drag's, a few pixels apart, all over the image.
        surface.drawDot(100 + (k * 3) % 1700, 100 + (k * 7) % 900, r);
        ++k;
    }
    benchmark::DoNotOptimize(surface.picture().constBits());
}
BENCHMARK(BM_Dot)->ArgName("r")->Arg(7)->Arg(100)->Arg(1000)->Arg(100000)->Arg(1000000000);

void BM_Clear(benchmark::State &state)
{
    ImageSurface surface(QSize(1920, 1080), 0xFFD4D0C8);
    for (auto _ : state)
        surface.clear();
    benchmark::DoNotOptimize(surface.picture().constBits());
}
BENCHMARK(BM_Clear)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
