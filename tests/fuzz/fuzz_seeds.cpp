// Writes the fuzz targets' seed corpora, one folder per target, or with
// --check compares a folder tree with what it would write (so the committed
// seeds keep up with the input layouts):
//
//   fuzz_seeds DIR          writes DIR/<target>/<seed>
//   fuzz_seeds --check DIR  exit 1 when a seed in DIR differs or is missing
//
// The row streams come from the test-pack writer's bit writer and code
// tables; the other seeds are edit scripts over the small pack (see
// fuzz_pack.h) followed by each target's calls.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_pack.h"
#include "tests/packwriter/packbits.h"

namespace {

using fuzzpack::Patch;
using fuzzpack::scriptHead;
using Bytes = std::vector<uint8_t>;

struct Seed {
    std::string target;
    std::string name;
    Bytes bytes;
};

Bytes streamSeed(int width, int height, bool chroma, const packbits::StreamOptions& options) {
    Bytes out{static_cast<uint8_t>(width / 2 - 1), static_cast<uint8_t>(height / 2 - 1),
              static_cast<uint8_t>(chroma ? 1 : 0)};
    std::vector<packbits::PlaneRows> planes;
    const unsigned codes[3] = {0, 2, 3};
    static packbits::Table tables[3];
    for (int i = 0; i < (chroma ? 3 : 1); ++i) {
        const int w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
        std::vector<int8_t> r(static_cast<size_t>(w * h));
        std::array<uint64_t, 256> counts{};
        uint32_t seed = 99u + static_cast<uint32_t>(i);
        for (int8_t& v : r) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int8_t>(static_cast<int>((seed >> 24) % 9) - 4);
            ++counts[static_cast<uint8_t>(v)];
        }
        tables[i] = packbits::buildTable(counts);
        const Bytes t = tables[i].serialize();
        out.insert(out.end(), t.begin(), t.end());
        planes.push_back({codes[i], w, h, r, &tables[i]});
    }
    packbits::BitWriter bits;
    packbits::writeStream(bits, planes, options, 5, nullptr);
    out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
    return out;
}

Bytes join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Length changes: kind 0 none, 1 a cut inside a region, 2 a cut near the end.
Bytes intact() {
    return scriptHead(0, fuzzpack::kWhole, 0, {});
}
Bytes cutIn(fuzzpack::Region region, uint32_t place) {
    return scriptHead(1, region, place, {});
}
Bytes patched(const std::vector<Patch>& patches) {
    return scriptHead(0, fuzzpack::kWhole, 0, patches);
}

std::vector<Seed> seeds() {
    using namespace fuzzpack;
    std::vector<Seed> all;
    auto add = [&](const char* target, const char* name, Bytes bytes) {
        all.push_back({target, name, std::move(bytes)});
    };

    add("hires_rows", "luma", streamSeed(16, 4, false, {}));
    add("hires_rows", "chroma", streamSeed(32, 8, true, {}));
    add("hires_rows", "padded_reversed", streamSeed(24, 6, true, {true, true, false}));
    add("hires_rows", "interleaved", streamSeed(8, 8, true, {false, false, true}));

    // Whole levels: the mask of levels to read, then the rectangle's rows.
    const Bytes both{0x30, 0, 1}, all6{0x3F, 128, 3}, only5{0x20, 255, 0};
    add("pcdlib_level", "intact", join(intact(), all6));
    add("pcdlib_level", "cut_in_4base_rows", join(cutIn(kRows4, 900), both));
    add("pcdlib_level", "cut_in_16base_tables", join(cutIn(kTables16, 100), only5));
    add("pcdlib_level", "cut_in_16base_rows", join(cutIn(kRows16, 5000), only5));
    add("pcdlib_level", "one_byte_short", join(scriptHead(2, kWhole, 0, {}), only5));
    add("pcdlib_level", "table_entries", join(patched({{kTable4, 0, 0xFF}}), both));
    add("pcdlib_level", "code_length",
        join(patched({{kTable4, 1, 0x10}, {kTables16, 5, 0x0F}}), both));
    add("pcdlib_level", "stop_sector",
        join(patched({{kAttributes, 3, 0x00}, {kAttributes, 4, 0x02}}), only5));
    add("pcdlib_level", "row_header", join(patched({{kRows4, 3, 0x7F}, {kRows16, 3, 0x40}}), both));
    add("pcdlib_level", "claims_4base_only", join(patched({{kAttributes, 2, 0x04}}), both));

    // The availability build of the same target: the same seeds, and cuts
    // inside and at the ends of the stored levels.
    const std::vector<Seed> levelSeeds(all.begin() + 4, all.end());
    for (const Seed& seed : levelSeeds) add("pcdlib_avail", seed.name.c_str(), seed.bytes);
    // kStoredEnds spans: each stored level's first 64 bytes, then the 128
    // around its end (Base/16 ends at place 128, Base at 512).
    add("pcdlib_avail", "cut_after_base16", join(cutIn(kStoredEnds, 128), Bytes{0x07, 0, 0}));
    add("pcdlib_avail", "cut_inside_base4", join(cutIn(kStoredEnds, 192 + 10), Bytes{0x07, 10, 1}));
    add("pcdlib_avail", "cut_after_base", join(cutIn(kStoredEnds, 512), Bytes{0x0F, 0, 0}));

    // Library calls: 6-byte steps (0 select, 1 orientation, 2 area, 3 whole, 4 turned = upright turned).
    const Bytes walk{0, 0, 0, 0, 0, 0, 2, 0,  2, 0, 4,  0, 0, 2,    0,    0,    0, 0,
                     4, 0, 0, 0, 0, 0, 4, 1,  0, 0, 0,  0, 4, 2,    0,    0,    0, 0,
                     0, 3, 0, 0, 0, 0, 2, 10, 2, 1, 30, 1, 3, 0,    0,    0,    0, 0,
                     1, 0, 4, 0, 0, 0, 3, 0,  0, 0, 0,  0, 2, 0xF0, 0x20, 0xFF, 2, 0};
    const Bytes hires{0, 4, 0, 0, 0, 0, 2, 40, 4, 0, 64, 0, 0, 5, 0, 0, 0, 0, 1, 0, 7,
                      0, 0, 0, 2, 0, 2, 0, 2,  0, 0, 9,  0, 0, 0, 0, 1, 0, 3, 0, 0, 0};
    add("pcdlib_ops", "intact_walk", join(intact(), walk));
    add("pcdlib_ops", "intact_hires", join(intact(), hires));
    add("pcdlib_ops", "turned_pack", join(patched({{kAttributes, 2, 0x09}}), walk));
    add("pcdlib_ops", "cut_in_base", join(cutIn(kStoredEnds, 300), walk));
    add("pcdlib_ops", "cut_in_16base", join(cutIn(kRows16, 2000), hires));
    add("pcdlib_ops", "damaged_4base_table", join(patched({{kTable4, 2, 0x00}}), hires));

    // Filter calls: 2-byte steps (0 fltGetRes, 1 fltInfo, 2 fltLoad). fltInfo's
    // argument: below 192 level argument % 3, from 192 on argument % 7 - 1.
    const Bytes scanLoad{0, 0, 1, 193, 2, 0, 1, 0, 2, 0, 1, 196, 0, 0};
    const Bytes upper{0, 0, 1, 194, 2, 0, 1, 195, 2, 0};
    const Bytes stopped{0, 0, 1, 193, 2, 0x87, 1, 2, 2, 0x07};
    add("filter", "intact_scan_load", join(intact(), scanLoad));
    add("filter", "intact_upper_levels", join(intact(), upper));
    add("filter", "host_stops", join(intact(), stopped));
    add("filter", "turned_upper_levels", join(patched({{kAttributes, 2, 0x0B}}), upper));
    add("filter", "cut_in_16base", join(cutIn(kRows16, 3000), upper));
    add("filter", "turned_damaged_16base",
        join(patched({{kAttributes, 2, 0x09}, {kRows16, 4, 0x00}, {kRows16, 5, 0x00}}), upper));
    add("filter", "no_signature", join(patched({{kSignature, 1, 'Q'}}), scanLoad));
    return all;
}

bool same(const std::string& path, const Bytes& bytes) {
    Bytes had;
    return packbits::readFile(path, had) && had == bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: fuzz_seeds [--check] DIR\n");
        return 2;
    }
    const std::string root = argv[argc - 1];
    int bad = 0;
    if (!check) ::mkdir(root.c_str(), 0755);
    for (const Seed& s : seeds()) {
        const std::string dir = root + "/" + s.target;
        const std::string path = dir + "/" + s.name;
        if (check) {
            if (!same(path, s.bytes)) {
                std::fprintf(stderr,
                             "fuzz_seeds: %s is not what the generator makes (run fuzz_seeds %s)\n",
                             path.c_str(), root.c_str());
                ++bad;
            }
            continue;
        }
        ::mkdir(dir.c_str(), 0755);
        if (!packbits::writeFile(path, s.bytes)) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            ++bad;
        }
    }
    return bad == 0 ? 0 : 1;
}
