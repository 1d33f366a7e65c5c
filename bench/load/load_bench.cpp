// fltLoad of a 3072 x 2048 picture (the largest level) through the fakes:
// what the filter itself costs per row when the library's reads are cheap.
// Counts the allocations made during each load, so that any allocation per
// row shows as a figure near the row count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filter/module.h"
#include "filter/ovpcd.h"
#include "tests/fakes/fakes.h"

namespace {

std::atomic<long> gNewCalls{0};

constexpr int32_t kWidth = 3072;
constexpr int32_t kHeight = 2048;

struct Host {
    long rows = 0;
    uint32_t checksum = 0;

    static int32_t OVPCD_CALL Row(ImageDescription*, BitmapDescriptor*, const uint8_t* row, int32_t,
                                  int32_t, int32_t, void* userData) {
        auto* self = static_cast<Host*>(userData);
        ++self->rows;
        // Read the row's far end, as a host copying it would.
        self->checksum += row[kWidth * 3 - 1];
        return 1;
    }
};

void RunLoads(benchmark::State& state, int32_t orientation) {
    if (ovpcd::levelSlot == SLOT_NONE && DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr) != 1) {
        state.SkipWithError("process attach refused");
        return;
    }
    ImageDescription description{};
    description.width = kWidth;
    description.height = kHeight;
    description.bitsPerPixel = 24;
    std::vector<PaletteEntry> palette(PCD_PALETTE_SIZE);
    BitmapDescriptor bitmap{};
    bitmap.palette = palette.data();
    bitmap.width = kWidth;
    bitmap.height = kHeight;
    bitmap.bitsPerPixel = 24;
    Host host;
    LoadRequest request{};
    request.fileName = "big.pcd";
    request.bitmap = &bitmap;
    request.rowCallback = &Host::Row;
    request.userData = &host;
    request.description = &description;

    long loads = 0;
    long allocations = 0;
    size_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fakes::Reset();  // the journal would otherwise grow without end
        fakes::Pcd().orientation = orientation;
        ovpcd::LookUpLevelCell().store(5);
        state.ResumeTiming();
        const long before = gNewCalls.load(std::memory_order_relaxed);
        const int32_t result = fltLoad(&request);
        allocations += gNewCalls.load(std::memory_order_relaxed) - before;
        if (result != FLT_SUCCESS) {
            state.SkipWithError("fltLoad failed");
            return;
        }
        ++loads;
    }
    calls = fakes::Journal().size();  // the last load's calls
    benchmark::DoNotOptimize(host.checksum);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(host.rows), benchmark::Counter::kIsRate);
    // Allocations of the whole process per load, the fakes' journal included
    // (one entry per library call, not per row).
    state.counters["allocs/load"] = loads ? static_cast<double>(allocations) / static_cast<double>(loads) : 0;
    state.counters["libcalls/load"] = static_cast<double>(calls);
    state.counters["rows/load"] = loads ? static_cast<double>(host.rows) / static_cast<double>(loads) : 0;
    state.counters["kernbuffers/load"] = static_cast<double>(fakes::BufferSizes().size());
}

void BM_LoadStrips(benchmark::State& state) { RunLoads(state, 0); }
void BM_LoadWholeImage(benchmark::State& state) { RunLoads(state, 5); }

BENCHMARK(BM_LoadStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWholeImage)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
