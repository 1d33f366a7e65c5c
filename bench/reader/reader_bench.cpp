// A level of the sample read in-process: as pcdhost reads it (the client's
// describe and read on a filter loaded once), and through the reading
// library (open, read, close: the pack's scan included, as ovpcd.read does).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/ovpcd_client.h"
#include "reader/ovpcd_read.h"

namespace {

void BM_HostRead(benchmark::State& state) {
    const auto level = static_cast<int32_t>(state.range(0));
    OvcFilter* filter = nullptr;
    auto error = std::make_unique<OvcError>();
    if (ovcOpenFilter(OVPCD_BENCH_FILTER, &filter, error.get()) != OVC_OK) {
        state.SkipWithError(error->message);
        return;
    }
    for (auto _ : state) {
        OvcLevelInfo info{};
        ovcDescribeLevel(filter, OVPCD_BENCH_SAMPLE_PACK, level, &info, error.get());
        const size_t stride = static_cast<size_t>(info.width) * 3;
        // A picture of its own each time, zeroed, as the host keeps it.
        std::vector<uint8_t> pixels(stride * static_cast<size_t>(info.height), 0);
        const OvcImage image{pixels.data(), stride, info.width, info.height, 8};
        if (ovcReadLevel(filter, OVPCD_BENCH_SAMPLE_PACK, level, &image, nullptr, nullptr,
                         error.get()) != OVC_OK)
            state.SkipWithError(error->message);
        benchmark::DoNotOptimize(pixels.data());
    }
    ovcCloseFilter(filter);
}

void BM_ReaderRead(benchmark::State& state) {
    const auto level = static_cast<int32_t>(state.range(0));
    auto error = std::make_unique<OvrError>();
    for (auto _ : state) {
        OvrPack* pack = nullptr;
        if (ovrOpen(OVPCD_BENCH_SAMPLE_PACK, &pack, error.get()) != OVR_OK) {
            state.SkipWithError(error->message);
            break;
        }
        OvrLevels levels{};
        ovrGetLevels(pack, &levels);
        const size_t stride = static_cast<size_t>(levels.width[level]) * 3;
        std::vector<uint8_t> pixels(stride * static_cast<size_t>(levels.height[level]));
        if (ovrRead(pack, level, 8, pixels.data(), stride, error.get()) != OVR_OK)
            state.SkipWithError(error->message);
        ovrClose(pack);
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_HostRead)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderRead)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
