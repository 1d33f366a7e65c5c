// Decoding a 16Base pack (3072 x 2048) on one core: PcdSelectLevel walks the
// level's rows to learn that the file holds it whole, and the first read
// after it decodes the level into the handle's planes (a one-pixel read here,
// so the time is the decode's). Timed: open, select and read together; the
// select alone; the first read alone. Also timed: a sparse gigabyte pack whose
// coded data is all zero, refused by the selects. The pack comes from the test-pack
// writer (a plasma picture); ImageMagick and FFmpeg decode the same file in
// the same run, as separate processes, for comparison. Also timed: a whole
// turned 16Base picture through PcdReadWhole, with and without its decode.
//
// Each of the decode timings runs with 1, 2, 4 and 8 decode threads and with
// the library's own count; pin the run (taskset -c 0-3 and the like) to give
// the threads their cores. The faults counter is the minor page faults per
// decode.
//
// Goals: 16Base in under 60 ms on one thread; select and first read of
// 16Base together at most 12 ms on four.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/pcdlib/runtime/walkcache.h"
#include "platform/pcdlib/runtime/pool.h"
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
            !packwriter::writePack(source, {}, pack, nullptr, nullptr, &error) ||
            !packbits::writeFile(file, pack)) {
            std::fprintf(stderr, "hires_bench: %s\n", error.c_str());
            return std::string();
        }
        return file;
    }();
    return path;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The decode threads of a run with an argument: that many (the library's own
// count otherwise). Pin the process (taskset) to give them the cores.
void useThreads(benchmark::State& state) {
    pcd::setDecodeThreads(state.range(0) > 0 ? static_cast<unsigned>(state.range(0)) : 0);
}

void decode(benchmark::State& state, int32_t level) {
    useThreads(state);
    const std::string& file = packPath();
    if (file.empty()) {
        state.SkipWithError("no pack");
        return;
    }
    const LevelRect pixel{0, 0, 1, 1};
    uint8_t bgr[3];
    const long faults = minorFaults();
    for (auto _ : state) {
        pcd::emptyWalkCache();  // each decode as of a file not walked before
        PcdHandle handle = nullptr;
        if (PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, level) != 0 ||
            PcdReadArea(handle, &pixel, bgr, 3) != 0) {
            state.SkipWithError("decode failed");
            if (handle != nullptr) PcdClose(handle);
            return;
        }
        PcdClose(handle);
    }
    const double pixels = static_cast<double>(96 << level) * static_cast<double>(64 << level);
    state.counters["Mpixel/s"] =
        benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    // First-touch page faults per decode (planes taken anew, or reused).
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - faults),
                                                  benchmark::Counter::kAvgIterations);
    pcd::setDecodeThreads(0);
}

void BM_Decode16Base(benchmark::State& state) {
    decode(state, 5);
}
void BM_Decode4Base(benchmark::State& state) {
    decode(state, 4);
}

// Open and select only: the walk over the rows (what a probe costs).
void BM_Select16Base(benchmark::State& state) {
    useThreads(state);
    const std::string& file = packPath();
    for (auto _ : state) {
        pcd::emptyWalkCache();
        PcdHandle handle = nullptr;
        if (file.empty() || PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, 5) != 0) {
            state.SkipWithError("select failed");
            if (handle != nullptr) PcdClose(handle);
            return;
        }
        PcdClose(handle);
    }
}

// Open and select of a file another handle selected before, as a host's
// load after its info: the walk cache's entry instead of the walk. The pack
// is a copy dated long ago (a file written a moment ago is not kept).
void BM_SelectAgain16Base(benchmark::State& state) {
    useThreads(state);
    const std::string& pack = packPath();
    const std::string file = std::string(BENCH_WORK) + "/settled.pcd";
    std::vector<uint8_t> bytes;
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    if (pack.empty() || !packbits::readFile(pack, bytes) || !packbits::writeFile(file, bytes) ||
        ::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
        state.SkipWithError("no settled pack");
        return;
    }
    pcd::emptyWalkCache();
    const uint64_t walks = pcd::codedWalks();
    for (auto _ : state) {
        PcdHandle handle = nullptr;
        if (PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, 5) != 0) {
            state.SkipWithError("select failed");
            if (handle != nullptr) PcdClose(handle);
            return;
        }
        PcdClose(handle);
    }
    // The first select walks (4Base and 16Base rows), no other.
    state.counters["walks"] = static_cast<double>(pcd::codedWalks() - walks);
    pcd::setDecodeThreads(0);
}

// The first read after the select only: the decode.
void BM_FirstRead16Base(benchmark::State& state) {
    useThreads(state);
    const std::string& file = packPath();
    const LevelRect pixel{0, 0, 1, 1};
    uint8_t bgr[3];
    for (auto _ : state) {
        state.PauseTiming();
        pcd::emptyWalkCache();
        PcdHandle handle = nullptr;
        const bool selected =
            !file.empty() && PcdOpen(file.c_str(), &handle) == 0 && PcdSelectLevel(handle, 5) == 0;
        state.ResumeTiming();
        if (!selected || PcdReadArea(handle, &pixel, bgr, 3) != 0) {
            state.SkipWithError("read failed");
            if (handle != nullptr) PcdClose(handle);
            return;
        }
        state.PauseTiming();
        PcdClose(handle);
        state.ResumeTiming();
    }
}

// The first 388 sectors of the pack, then zeros to 1 GiB (sparse: no disk
// space): no sync anywhere. Both coded levels' selects are refused.
void BM_SparseZeroGigabyteRefused(benchmark::State& state) {
    const std::string& pack = packPath();
    const std::string file = std::string(BENCH_WORK) + "/sparse.pcd";
    std::vector<uint8_t> bytes;
    if (pack.empty() || !packbits::readFile(pack, bytes) || bytes.size() < 388 * 2048) {
        state.SkipWithError("no pack");
        return;
    }
    bytes.resize(388 * 2048);
    if (!packbits::writeFile(file, bytes) || ::truncate(file.c_str(), off_t{1} << 30) != 0) {
        state.SkipWithError("cannot write the sparse pack");
        return;
    }
    for (auto _ : state) {
        PcdHandle handle = nullptr;
        if (PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, 4) == 0 ||
            PcdSelectLevel(handle, 5) == 0) {
            state.SkipWithError("not refused");
            if (handle != nullptr) PcdClose(handle);
            break;
        }
        PcdClose(handle);
    }
    ::unlink(file.c_str());
}

// The whole 16Base picture turned 90 degrees clockwise into one block. With
// decode: a fresh handle per iteration; without: one handle whose planes were
// decoded before the timing starts, so only the turn and the colour
// conversion are timed.
bool readTurned(PcdHandle handle) {
    const LevelRect all{0, 0, 3072, 2048};
    HGLOBAL memory = nullptr;
    if (PcdApplyOrientation(handle, 4) != 0 || PcdReadWhole(handle, &all, &memory) != 0)
        return false;
    PcdFreeWhole(memory);
    return true;
}

void BM_ReadWholeTurned16Base(benchmark::State& state) {
    const std::string& file = packPath();
    if (file.empty()) {
        state.SkipWithError("no pack");
        return;
    }
    for (auto _ : state) {
        PcdHandle handle = nullptr;
        const bool ok = PcdOpen(file.c_str(), &handle) == 0 && PcdSelectLevel(handle, 5) == 0 &&
                        readTurned(handle);
        if (handle != nullptr) PcdClose(handle);
        if (!ok) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(3072.0 * 2048.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadWholeTurned16BaseDecoded(benchmark::State& state) {
    const std::string& file = packPath();
    PcdHandle handle = nullptr;
    if (file.empty() || PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, 5) != 0 ||
        !readTurned(handle)) {
        if (handle != nullptr) PcdClose(handle);
        state.SkipWithError("no pack or read failed");
        return;
    }
    useThreads(state);
    for (auto _ : state) {
        if (!readTurned(handle)) {
            state.SkipWithError("read failed");
            break;
        }
    }
    pcd::setDecodeThreads(0);
    PcdClose(handle);
    state.counters["Mpixel/s"] =
        benchmark::Counter(3072.0 * 2048.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// The colour conversion alone: the decoded 16Base picture read upright in the
// strips the filter reads (64 KiB of rows: 7 rows), bottom row first.
void BM_ReadStrips16BaseDecoded(benchmark::State& state) {
    const std::string& file = packPath();
    PcdHandle handle = nullptr;
    const LevelRect corner{0, 0, 1, 1};
    uint8_t pixel[3];
    if (file.empty() || PcdOpen(file.c_str(), &handle) != 0 || PcdSelectLevel(handle, 5) != 0 ||
        PcdReadArea(handle, &corner, pixel, 3) != 0) {
        if (handle != nullptr) PcdClose(handle);
        state.SkipWithError("no pack or read failed");
        return;
    }
    useThreads(state);
    constexpr int32_t kRowBytes = 3 * 3072;
    constexpr int32_t kRows = 65536 / kRowBytes;
    std::vector<uint8_t> strip(static_cast<size_t>(kRowBytes) * kRows);
    for (auto _ : state) {
        for (int32_t top = 0; top < 2048; top += kRows) {
            const LevelRect rect{static_cast<int16_t>(top), 0,
                                 static_cast<int16_t>(std::min(top + kRows, 2048)), 3072};
            if (PcdReadArea(handle, &rect, strip.data(), kRowBytes) != 0) {
                state.SkipWithError("read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(strip.data());
    }
    pcd::setDecodeThreads(0);
    PcdClose(handle);
    state.counters["Mpixel/s"] =
        benchmark::Counter(3072.0 * 2048.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// A whole other process per iteration; wall time, as the child's CPU time is
// not the benchmark thread's.
void external(benchmark::State& state, const std::vector<std::string>& argv) {
    if (packPath().empty() || argv.front().empty()) {
        state.SkipWithError("no pack or no program");
        return;
    }
    for (auto _ : state) packwriter::run(argv);
    state.counters["Mpixel/s"] =
        benchmark::Counter(3072.0 * 2048.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// ImageMagick decodes the 16Base luma and gives up at the first chroma row
// (which it cannot decode), so it does somewhat less than a full decode.
void BM_ImageMagick16Base(benchmark::State& state) {
    external(state, {BENCH_IMAGEMAGICK, "pcds:" + packPath() + "[5]",
                     "ppm:" + std::string(BENCH_WORK) + "/im.ppm"});
}

void BM_FFmpeg16Base(benchmark::State& state) {
    external(state,
             {BENCH_FFMPEG, "-v", "quiet", "-y", "-threads", "1", "-lowres", "0", "-i", packPath(),
              "-f", "rawvideo", "-pix_fmt", "yuv420p", std::string(BENCH_WORK) + "/ff.yuv"});
}

// threads:0 is the library's own count (the processors the process may use).
#define THREAD_ARGS                                                                  \
    ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime()->Unit( \
        benchmark::kMillisecond)
BENCHMARK(BM_Decode16Base)->THREAD_ARGS;
BENCHMARK(BM_Decode4Base)->THREAD_ARGS;
BENCHMARK(BM_Select16Base)->THREAD_ARGS;
BENCHMARK(BM_SelectAgain16Base)->THREAD_ARGS;
BENCHMARK(BM_FirstRead16Base)->THREAD_ARGS;
BENCHMARK(BM_SparseZeroGigabyteRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWholeTurned16Base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWholeTurned16BaseDecoded)->THREAD_ARGS;
BENCHMARK(BM_ReadStrips16BaseDecoded)->THREAD_ARGS;
BENCHMARK(BM_ImageMagick16Base)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FFmpeg16Base)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
