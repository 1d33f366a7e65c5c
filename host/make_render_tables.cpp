// Writes render_tables.inc, the host renderer's tables carried as constant
// data, from computeRenderTables():
//
//   make_render_tables > host/render_tables.inc
//
// (the build's render_tables target does this). The output is the body of
// a RenderTables initialiser.
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "host/render_tables.h"

namespace {

// Hexadecimal floating point: exact, so the carried values are the computed ones.
template <size_t N>
void writeFloats(const char* name, const float (&v)[N]) {
    std::printf("    // %s\n    {\n", name);
    for (size_t i = 0; i < N; i += 4) {
        std::printf("       ");
        for (size_t k = i; k < N && k < i + 4; ++k) std::printf(" %af,", static_cast<double>(v[k]));
        std::printf("\n");
    }
    std::printf("    },\n");
}

}  // namespace

int main() {
    const pcdhost::RenderTables t = pcdhost::computeRenderTables();
    std::printf("// Written by make_render_tables (host/make_render_tables.cpp); do not edit.\n");
    writeFloats("lightAbove", t.lightAbove);
    writeFloats("gain", t.gain);
    writeFloats("encode16", t.encode16);
    std::printf("    // byteStart\n    {\n");
    for (const auto& starts : t.byteStart) {
        std::printf("        {\n");
        for (size_t i = 0; i < std::size(starts); i += 8) {
            std::printf("           ");
            for (size_t k = i; k < std::size(starts) && k < i + 8; ++k)
                std::printf(" %" PRIu32 "u,", starts[k]);
            std::printf("\n");
        }
        std::printf("        },\n");
    }
    std::printf("    },\n");
    return 0;
}
