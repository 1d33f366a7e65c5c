// What the EXIF and XMP blocks cost: making them for a header that says
// everything and for one that names only its medium, and a Base picture
// (768 x 512) written as PNG on one thread with and without them, the
// blocks made once per picture as openRowWriter makes them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"

namespace {

using pcdhost::EmbeddedMetadata;
using pcdhost::PackMetadata;

PackMetadata fullHeader() {
    PackMetadata m;
    m.medium = "colour reversal";
    m.scannerMaker = "ACME IMAGING";
    m.scannerModel = "FILM SCANNER 2";
    m.scanTime = "2009-02-13T23:31:30Z";
    m.sceneBalance = true;
    m.filmTerm = "52";
    m.copyright = "restricted (rights file RIGHTS.TXT)";
    m.rightsFile = "RIGHTS.TXT";
    return m;
}

PackMetadata mediumOnly() {
    PackMetadata m;
    m.medium = "synthetic image";
    m.sceneBalance = false;
    return m;
}

void embed(benchmark::State& state, const PackMetadata& metadata) {
    EmbeddedMetadata blocks;
    std::string error;
    for (auto _ : state) {
        if (!pcdhost::embedMetadata(metadata, pcdhost::PictureFacts{768, 512, true, true}, blocks,
                                    error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(blocks.xmp.data());
    }
    state.counters["bytes"] = static_cast<double>(blocks.exif.size() + blocks.xmp.size());
}

void BM_EmbedFullHeader(benchmark::State& state) {
    embed(state, fullHeader());
}
void BM_EmbedMediumOnly(benchmark::State& state) {
    embed(state, mediumOnly());
}
BENCHMARK(BM_EmbedFullHeader);
BENCHMARK(BM_EmbedMediumOnly);

// A Base picture's rows: a smooth picture, as the pack's are.
std::vector<uint8_t> basePicture() {
    std::vector<uint8_t> rgb(size_t{768} * 512 * 3);
    for (size_t y = 0; y < 512; ++y)
        for (size_t x = 0; x < 768; ++x)
            for (size_t c = 0; c < 3; ++c)
                rgb[(y * 768 + x) * 3 + c] = static_cast<uint8_t>((x / 3 + y / 2 + 40 * c) & 0xFF);
    return rgb;
}

void writePng(benchmark::State& state, const PackMetadata& metadata) {
    const std::vector<uint8_t> rgb = basePicture();
    pcdhost::WriteSettings settings;
    settings.threads = 1;
    for (auto _ : state) {
        std::FILE* sink = std::fopen("/dev/null", "wb");
        std::string error;
        auto writer = pcdhost::openRowWriter(pcdhost::ImageFormat::Png, sink, {768, 512, 8},
                                             metadata, settings, error);
        bool ok = writer != nullptr;
        for (size_t y = 0; ok && y < 512; ++y) ok = writer->row(rgb.data() + y * 768 * 3);
        ok = ok && writer->finish();
        std::fclose(sink);
        if (!ok) state.SkipWithError("the PNG was not written");
    }
}

void BM_BasePngWithoutBlocks(benchmark::State& state) {
    writePng(state, PackMetadata{});
}
void BM_BasePngWithBlocks(benchmark::State& state) {
    writePng(state, fullHeader());
}
BENCHMARK(BM_BasePngWithoutBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BasePngWithBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
