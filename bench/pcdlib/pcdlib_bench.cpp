// Base (768 x 512) to B, G, R through PcdReadArea in 64 KiB strips, as the
// filter reads it; and the same picture as 16-bit R'G'B' through
// PcdReadArea16, as the host's 16-bit output reads it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/pcdlib_deep.h"
#include "services/pcdlib.h"

namespace {

// A pack with smoothly varying content in all three stored levels.
std::string writePack() {
    std::vector<uint8_t> bytes(pcd::kStoredPackBytes, 0);
    for (int i = 0; i < 32; ++i) bytes[i] = 0xFF;
    const char sig[] = "PCD_IPI";
    for (int i = 0; i < 7; ++i) bytes[0x800 + i] = static_cast<uint8_t>(sig[i]);
    uint32_t seed = 12345;
    for (int level = 1; level <= 3; ++level) {
        const int w = pcd::levelWidth(level);
        const int h = pcd::levelHeight(level);
        uint8_t* p = bytes.data() + pcd::storedLevelOffset(level);
        for (int k = 0; k < h / 2; ++k) {
            for (int x = 0; x < 3 * w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                *p++ = static_cast<uint8_t>((x * 7 + k * 5) / 3 + (seed >> 29));
            }
        }
    }
    char name[] = "/tmp/pcdbenchXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    FILE* f = fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return name;
}

// Reads the Base picture strip by strip with `read` (PcdReadArea or
// PcdReadArea16), `Sample` values per channel, `rowsPerStrip` rows a read.
template <typename Sample, typename Read>
void timeStrips(benchmark::State& state, Read read, int rowsPerStrip) {
    const std::string name = writePack();
    PcdHandle handle = nullptr;
    if (PcdOpen(name.c_str(), &handle) != 0 || PcdSelectLevel(handle, 3) != 0) {
        state.SkipWithError("cannot open the pack");
        if (handle != nullptr) PcdClose(handle);
        std::remove(name.c_str());
        return;
    }
    const int width = 768;
    const int height = 512;
    const int rowBytes = width * 3 * static_cast<int>(sizeof(Sample));
    std::vector<Sample> buffer(static_cast<size_t>(rowsPerStrip) * width * 3);
    for (auto _ : state) {
        for (int top = 0; top < height; top += rowsPerStrip) {
            const int bottom = top + rowsPerStrip < height ? top + rowsPerStrip : height;
            LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                           static_cast<int16_t>(width)};
            if (read(handle, &rect, buffer.data(), rowBytes) != 0) {
                state.SkipWithError("read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(width) * height * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    PcdClose(handle);
    std::remove(name.c_str());
}

// The filter's strips: as many rows as fit in 64 KiB (28).
void BM_BaseStrips(benchmark::State& state) {
    timeStrips<uint8_t>(state, PcdReadArea, 65536 / (768 * 3));
}
BENCHMARK(BM_BaseStrips)->Unit(benchmark::kMicrosecond);

void BM_BaseStrips16(benchmark::State& state) {
    timeStrips<uint16_t>(state, PcdReadArea16, 64);
}
BENCHMARK(BM_BaseStrips16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
