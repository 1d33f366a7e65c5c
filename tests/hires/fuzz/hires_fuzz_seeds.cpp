// Writes the fuzz target's seed corpus with the test-pack writer's pieces:
// small row streams in several layouts, and the coded part of packs that
// send a few rows of each plane.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tests/packwriter/packwriter.h"

namespace {

bool put(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    if (!packbits::writeFile(dir + "/" + name, bytes)) {
        std::fprintf(stderr, "hires_fuzz_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        return false;
    }
    return true;
}

std::vector<uint8_t> streamSeed(int width, int height, bool chroma, const packbits::StreamOptions& options) {
    std::vector<uint8_t> out{0, static_cast<uint8_t>(width / 2 - 1), static_cast<uint8_t>(height / 2 - 1),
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
        const std::vector<uint8_t> t = tables[i].serialize();
        out.insert(out.end(), t.begin(), t.end());
        planes.push_back({codes[i], w, h, r, &tables[i]});
    }
    packbits::BitWriter bits;
    packbits::writeStream(bits, planes, options, 5, nullptr);
    out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
    return out;
}

// The coded part of a pack from sector 388 on, with only a few rows per
// plane (rows never sent keep their prediction), so that the seed stays
// small: the 4Base table and rows, then the 16Base tables 12 sectors after
// the stop sector S and the rows 14 sectors after it. S is the first
// boundary after the 4Base end marker, plus shift; the field holds field.
std::vector<uint8_t> packSeed(int level, int shift, bool writeField) {
    const size_t sector = packbits::kSector;
    auto plane = [](unsigned code, int w, int h, const packbits::Table* t) {
        std::vector<int8_t> r(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int8_t>(static_cast<int>(i * 7 % 11) - 5);
        return packbits::PlaneRows{code, w, h, r, t};
    };
    std::array<uint64_t, 256> counts{};
    for (int v = -5; v <= 5; ++v) counts[static_cast<uint8_t>(v)] = static_cast<uint64_t>(20 - v * v);
    static const packbits::Table table = packbits::buildTable(counts);
    const std::vector<uint8_t> t = table.serialize();

    // Rows 0, 1 and the last of each plane, and the end marker.
    auto rows = [&](packbits::BitWriter& bits, const std::vector<packbits::PlaneRows>& planes) {
        const int height = planes.front().rows;
        for (const packbits::PlaneRows& p : planes) {
            const int scale = p.planeCode == 0 ? 1 : 2;
            for (int line : {0, 1, p.rows - 1}) {
                bits.sync();
                bits.header(p.planeCode, static_cast<unsigned>(line * scale));
                for (int x = 0; x < p.width; ++x) {
                    const packbits::Code c =
                        table.codes[static_cast<uint8_t>(p.residuals[static_cast<size_t>(line * p.width + x)])];
                    bits.put(c.bits, c.length);
                }
            }
        }
        bits.sync();
        bits.header(0, static_cast<unsigned>(height));
    };

    std::vector<uint8_t> tail(sector, 0);  // sector 388
    std::memcpy(tail.data(), t.data(), t.size());
    packbits::BitWriter bits4;
    rows(bits4, {plane(0, packwriter::kW4, packwriter::kH4, &table)});
    tail.insert(tail.end(), bits4.bytes().begin(), bits4.bytes().end());
    const size_t stop = 388 + (tail.size() + sector - 1) / sector + static_cast<size_t>(shift);
    if (level == 5) {
        tail.resize((stop + 12 - 388) * sector, 0);
        for (int i = 0; i < 3; ++i) tail.insert(tail.end(), t.begin(), t.end());
        tail.resize((stop + 14 - 388) * sector, 0);
        packbits::BitWriter bits16;
        rows(bits16, {plane(0, packwriter::kW16, packwriter::kH16, &table),
                      plane(2, packwriter::kW16 / 2, packwriter::kH16 / 2, &table),
                      plane(3, packwriter::kW16 / 2, packwriter::kH16 / 2, &table)});
        tail.insert(tail.end(), bits16.bytes().begin(), bits16.bytes().end());
    }
    tail.resize((tail.size() + sector - 1) / sector * sector, 0);
    const size_t field = writeField ? stop : 0;
    std::vector<uint8_t> seed{static_cast<uint8_t>(level == 5 ? 3 : 1), static_cast<uint8_t>(field >> 8),
                              static_cast<uint8_t>(field & 0xFF)};
    seed.insert(seed.end(), tail.begin(), tail.end());
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hires_fuzz_seeds DIR\n");
        return 2;
    }
    // Two corpora: the row streams run fast, the packs decode whole levels.
    const std::string root = argv[1];
    const std::string dir = root + "/streams", packs = root + "/packs";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(packs.c_str(), 0755);
    bool ok = put(dir, "stream_luma", streamSeed(16, 4, false, {})) &&
              put(dir, "stream_chroma", streamSeed(32, 8, true, {})) &&
              put(dir, "stream_padded_reversed", streamSeed(24, 6, true, {true, true, false})) &&
              put(dir, "stream_interleaved", streamSeed(8, 8, true, {false, false, true}));
    ok = ok && put(packs, "pack_4base", packSeed(4, 0, true)) && put(packs, "pack_16base", packSeed(5, 0, true)) &&
         put(packs, "pack_16base_no_field", packSeed(5, 0, false)) &&
         put(packs, "pack_16base_later", packSeed(5, 2, true));
    return ok ? 0 : 1;
}
