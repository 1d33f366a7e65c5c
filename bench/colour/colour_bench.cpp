// The colour work on the sample pack's pictures, per pixel, one thread:
//   * BM_Srgb8/L: the filter's 8-bit sRGB conversion (convertRowBgr) of the
//     level's Y, C1, C2, as the default path renders it;
//   * BM_Srgb8Noise: the same on uniform random Y, C1, C2 (768 x 512), most
//     of it outside sRGB, as damaged or fuzzed data gives: the cost of the
//     gamut fit;
//   * BM_HostSpace8/L/S and BM_HostSpace16/L/S: the host's rendering of the
//     same rows into each space (0 sRGB, 1 Display P3, 2 Rec. 2020,
//     3 ProPhoto), 8 and 16 bits, with its tables and matrix made once
//     (outside the timing, as a run makes them once for every picture).
// The rows are read once, before the timing: decoding is the same for
// every path and measured in bench/hires.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "host/colour_profiles.h"
#include "host/colour_render.h"
#include "platform/pcdlib/colour/render.h"
#include "platform/pcdlib/reader/reader.h"
#include "services/pcdlib.h"

namespace {

struct Rows {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> ycc;  // Y, C1, C2 interleaved
    std::vector<uint8_t> y, c1, c2;
};

const Rows& sampleRows(int level) {
    static Rows rows[6];
    Rows& r = rows[level];
    if (!r.ycc.empty()) return r;
    PcdHandle h = nullptr;
    if (PcdOpen(BENCH_SAMPLE, &h) != 0 || PcdSelectLevel(h, level) != 0) std::abort();
    pcd::pictureSize(*h, r.width, r.height);
    const size_t n = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    r.ycc.resize(3 * n);
    const LevelRect rect{0, 0, static_cast<int16_t>(r.height), static_cast<int16_t>(r.width)};
    if (pcd::readYcc(*h, rect, r.ycc.data(), 3 * static_cast<ptrdiff_t>(r.width)) != pcd::kOk)
        std::abort();
    PcdClose(h);
    for (size_t i = 0; i < n; ++i) {
        r.y.push_back(r.ycc[3 * i]);
        r.c1.push_back(r.ycc[3 * i + 1]);
        r.c2.push_back(r.ycc[3 * i + 2]);
    }
    return r;
}

void pixels(benchmark::State& state, const Rows& r) {
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(r.width) * r.height * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The filter's conversion of every row of `r`, once an iteration.
void convertEveryRow(benchmark::State& state, const Rows& r) {
    std::vector<uint8_t> out(static_cast<size_t>(r.width) * 3);
    for (auto _ : state) {
        for (int32_t row = 0; row < r.height; ++row) {
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(r.width);
            pcd::convertRowBgr(r.y.data() + at, r.c1.data() + at, r.c2.data() + at, r.width,
                               out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    pixels(state, r);
}

void BM_Srgb8(benchmark::State& state) {
    const Rows& r = sampleRows(static_cast<int>(state.range(0)));
    convertEveryRow(state, r);
}
BENCHMARK(BM_Srgb8)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Srgb8Noise(benchmark::State& state) {
    Rows r;
    r.width = 768;
    r.height = 512;
    const size_t n = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    std::mt19937 random(26);
    for (std::vector<uint8_t>* plane : {&r.y, &r.c1, &r.c2})
        for (size_t i = 0; i < n; ++i) plane->push_back(static_cast<uint8_t>(random()));
    convertEveryRow(state, r);
}
BENCHMARK(BM_Srgb8Noise)->Unit(benchmark::kMillisecond);

template <typename Sample>
void hostSpace(benchmark::State& state) {
    const Rows& r = sampleRows(static_cast<int>(state.range(0)));
    pcdhost::ColourChoice choice;
    choice.space = static_cast<pcdhost::ColourSpace>(state.range(1));
    const pcdhost::ColourRenderer renderer(choice, pcdhost::linearConversion(choice),
                                           8 * static_cast<int>(sizeof(Sample)));
    std::vector<Sample> out(static_cast<size_t>(r.width) * 3);
    for (auto _ : state) {
        pcdhost::RenderMemo<Sample> memo;  // one a picture, as a band of rows has its own
        for (int32_t row = 0; row < r.height; ++row) {
            const uint8_t* in = r.ycc.data() + static_cast<size_t>(row) * r.width * 3;
            if constexpr (sizeof(Sample) == 1)
                renderer.row8(in, r.width, out.data(), memo);
            else
                renderer.row16(in, r.width, out.data(), memo);
            benchmark::DoNotOptimize(out.data());
        }
    }
    pixels(state, r);
}

void BM_HostSpace8(benchmark::State& state) {
    hostSpace<uint8_t>(state);
}
void BM_HostSpace16(benchmark::State& state) {
    hostSpace<uint16_t>(state);
}
BENCHMARK(BM_HostSpace8)->ArgsProduct({{3, 5}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSpace16)->ArgsProduct({{3, 5}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
