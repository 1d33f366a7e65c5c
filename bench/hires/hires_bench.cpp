// Decoding a 16Base pack (3072 x 2048) on one core: PcdSelectLevel decodes
// the level whole into the handle's planes. The pack comes from the
// test-pack writer (a plasma picture); ImageMagick and FFmpeg decode the
// same file in the same run, as separate processes, for comparison.
//
// Goal: 16Base in under 60 ms, that is over 100 Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "services/pcdlib.h"
#include "tests/packwriter/packwriter.h"

namespace {

const std::string& packPath() {
    static const std::string path = [] {
        packwriter::Source source;
        std::vector<uint8_t> pack;
        std::string error;
        const std::string file = std::string(BENCH_WORK) + "/bench.pcd";
        if (!packwriter::makeSource(BENCH_IMAGEMAGICK, BENCH_WORK, source, &error) ||
            !packwriter::writePack(source, {}, pack, nullptr, nullptr, &error) || !packbits::writeFile(file, pack)) {
            std::fprintf(stderr, "hires_bench: %s\n", error.c_str());
            return std::string();
        }
        return file;
    }();
    return path;
}

void decode(benchmark::State& state, int32_t level) {
    const std::string& file = packPath();
    if (file.empty()) {
        state.SkipWithError("no pack");
        return;
    }
    for (auto _ : state) {
        PcdHandle handle = nullptr;
        if (PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, level) != 0) {
            state.SkipWithError("decode failed");
            if (handle != nullptr) PcdClose(handle);
            return;
        }
        PcdClose(handle);
    }
    const double pixels = static_cast<double>(96 << level) * static_cast<double>(64 << level);
    state.counters["Mpixel/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Decode16Base(benchmark::State& state) { decode(state, 5); }
void BM_Decode4Base(benchmark::State& state) { decode(state, 4); }

// A whole other process per iteration; wall time, as the child's CPU time is
// not the benchmark thread's.
void external(benchmark::State& state, const std::vector<std::string>& argv) {
    if (packPath().empty() || argv.front().empty()) {
        state.SkipWithError("no pack or no program");
        return;
    }
    for (auto _ : state) packwriter::run(argv);
    state.counters["Mpixel/s"] = benchmark::Counter(3072.0 * 2048.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// ImageMagick decodes the 16Base luma and gives up at the first chroma row
// (which it cannot decode), so it does somewhat less than a full decode.
void BM_ImageMagick16Base(benchmark::State& state) {
    external(state, {BENCH_IMAGEMAGICK, "pcds:" + packPath() + "[5]", "ppm:" + std::string(BENCH_WORK) + "/im.ppm"});
}

void BM_FFmpeg16Base(benchmark::State& state) {
    external(state, {BENCH_FFMPEG, "-v", "quiet", "-y", "-threads", "1", "-lowres", "0", "-i", packPath(), "-f",
                     "rawvideo", "-pix_fmt", "yuv420p", std::string(BENCH_WORK) + "/ff.yuv"});
}

BENCHMARK(BM_Decode16Base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode4Base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMagick16Base)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FFmpeg16Base)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
