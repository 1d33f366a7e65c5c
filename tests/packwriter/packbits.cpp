/*
 * Builds Huffman tables from byte counts and writes rows of residuals as a bit stream, each row
 * led by a sync and a header. buildTable gets code lengths from a heap, then has limitLengths and
 * assign turn them into codes, retrying with less code space when needed. writeStream puts the
 * rows of the planes in order and hands them to writeRow, which looks up each residual in its
 * plane's table, so the tables must be ready first. Separate helpers double a plane's size,
 * convert RGB to luma and chroma, and read or write whole files.
 */
#include "tests/packwriter/packbits.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <queue>

namespace packbits {

// Appends the low bits of value, highest first. bits_ counts the bits written so far, so a new
// zero byte is started whenever it is a multiple of 8. Putting 101 when bits_ is 6 sets mask 0x02,
// leaves the last bit 0, then opens a byte with 0x80. Zero bits write nothing.
void BitWriter::put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
        ++bits_;
    }
}

// One count byte, then four bytes for each value that has a code: length minus 1, the code
// left-justified in 16 bits, and the value. Code 101 of length 3 gives 2, 0xA0, 0x00, v. The table
// needs at least one code.
std::vector<uint8_t> Table::serialize() const {
    std::vector<uint8_t> out{0};
    unsigned n = 0;
    for (unsigned v = 0; v < 256; ++v) {
        const Code& c = codes[v];
        if (c.length == 0) continue;
        const auto justified = static_cast<uint16_t>(c.bits << (16 - c.length));
        out.push_back(static_cast<uint8_t>(c.length - 1));
        out.push_back(static_cast<uint8_t>(justified >> 8));
        out.push_back(static_cast<uint8_t>(justified & 0xFF));
        out.push_back(static_cast<uint8_t>(v));
        ++n;
    }
    // Stored as the count minus one, so that a full table of 256 entries fits in a byte as 255.
    out[0] = static_cast<uint8_t>(n - 1);
    return out;
}

unsigned Table::maxLength() const {
    unsigned m = 0;
    for (const Code& c : codes) m = std::max(m, c.length);
    return m;
}

namespace {

// Cuts lengths to 16, then lengthens the longest codes below 16 (rarest
// first) until the Kraft sum is at most budget / 2^16.
bool limitLengths(std::array<unsigned, 256>& lengths, const std::array<uint64_t, 256>& counts, uint64_t budget) {
    uint64_t kraft = 0;  // in units of 2^-16
    for (unsigned& l : lengths) {
        if (l == 0) continue;
        l = std::min(l, 16u);
        kraft += uint64_t{1} << (16 - l);
    }
    while (kraft > budget) {
        int pick = -1;
        for (int v = 0; v < 256; ++v) {
            const unsigned l = lengths[static_cast<size_t>(v)];
            if (l == 0 || l >= 16) continue;
            if (pick < 0 || l > lengths[static_cast<size_t>(pick)] ||
                (l == lengths[static_cast<size_t>(pick)] &&
                 counts[static_cast<size_t>(v)] < counts[static_cast<size_t>(pick)])) {
                pick = v;
            }
        }
        // Every code is at 16 bits and nothing can be lengthened. 256 such codes sum to only 256
        // units, so the budgets used by buildTable never lead here.
        if (pick < 0) return false;
        unsigned& l = lengths[static_cast<size_t>(pick)];
        // One more bit halves a code's share: going from length 3 to 4 takes it from 8192 to 4096
        // units, a drop of 1 << (15 - 3).
        kraft -= uint64_t{1} << (15 - l);
        ++l;
    }
    return true;
}

unsigned leadingOnes(uint32_t code, unsigned length) {
    unsigned n = 0;
    while (n < length && ((code >> (length - 1 - n)) & 1u) != 0) ++n;
    return n;
}

unsigned trailingOnes(uint32_t code, unsigned length) {
    unsigned n = 0;
    while (n < length && ((code >> n) & 1u) != 0) ++n;
    return n;
}

// Canonical codes in (length, value) order, skipping every code word that is
// all ones or has more than 10 ones at either end: then no run of ones in
// coded rows reaches the 23 of a sync marker, which some readers look for
// between any two codes. False when the code space runs out.
bool assign(const std::array<unsigned, 256>& lengths, Table& table) {
    std::vector<int> order;
    for (int v = 0; v < 256; ++v) {
        if (lengths[static_cast<size_t>(v)] != 0) order.push_back(v);
    }
    // A stable sort keeps values of equal length in ascending order, which gives the (length,
    // value) order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return lengths[static_cast<size_t>(a)] < lengths[static_cast<size_t>(b)];
    });
    uint32_t code = 0;
    // Needs at least one nonzero length; buildTable sees to that even when all counts are zero.
    unsigned previous = lengths[static_cast<size_t>(order[0])];
    for (int v : order) {
        const unsigned l = lengths[static_cast<size_t>(v)];
        code <<= (l - previous);
        previous = l;
        // The first test is needed for short codes, which could be all ones without passing 10. As
        // every code then holds a zero, a run can span at most two codes, 10 + 10 = 20 ones.
        auto bad = [l](uint32_t c) {
            return leadingOnes(c, l) == l || leadingOnes(c, l) > 10 || trailingOnes(c, l) > 10;
        };
        while (code < (1u << l) && bad(code)) ++code;
        if (code >= (1u << l)) return false;
        table.codes[static_cast<size_t>(v)] = {l, static_cast<uint16_t>(code)};
        ++code;
    }
    return true;
}

}  // namespace

// A heap tie goes to the lower node index, so equal counts always give the same table.
Table buildTable(const std::array<uint64_t, 256>& counts) {
    // Huffman lengths from a heap of (weight, node).
    struct Node {
        uint64_t weight;
        int left, right;  // -1 for a leaf
        int value;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int v = 0; v < 256; ++v) {
        if (counts[static_cast<size_t>(v)] == 0) continue;
        nodes.push_back({counts[static_cast<size_t>(v)], -1, -1, v});
        heap.push({counts[static_cast<size_t>(v)], static_cast<int>(nodes.size()) - 1});
    }
    if (nodes.empty()) {
        // With no counts at all, value 0 gets a code, so the steps below always have a leaf to
        // work on.
        nodes.push_back({1, -1, -1, 0});
        heap.push({1, 0});
    }
    std::array<unsigned, 256> lengths{};
    if (nodes.size() == 1) {
        // A lone leaf would sit at depth 0, and length 0 means "no code", so it is given one bit.
        lengths[static_cast<size_t>(nodes[0].value)] = 1;
    } else {
        while (heap.size() > 1) {
            const Item a = heap.top();
            heap.pop();
            const Item b = heap.top();
            heap.pop();
            nodes.push_back({a.first + b.first, a.second, b.second, -1});
            heap.push({a.first + b.first, static_cast<int>(nodes.size()) - 1});
        }
        std::vector<std::pair<int, unsigned>> stack{{heap.top().second, 0u}};
        while (!stack.empty()) {
            const auto [index, depth] = stack.back();
            stack.pop_back();
            const Node& node = nodes[static_cast<size_t>(index)];
            if (node.left < 0) {
                lengths[static_cast<size_t>(node.value)] = depth;
            } else {
                stack.push_back({node.left, depth + 1});
                stack.push_back({node.right, depth + 1});
            }
        }
    }
    // Limit to 16 bits and leave some code space unused (see assign), then
    // assign canonically. Less space is left for the limit each time the
    // assignment runs out.
    for (uint64_t budget = 65536 - 2048; budget >= 32768; budget -= 2048) {
        // Each try starts from the unlimited lengths. Counts 5, 2, 1 give lengths 1, 2, 2 with a
        // sum of 65536, over the first budget of 63488; the rarest value goes to length 3, the sum
        // falls to 57344, and the codes become 0, 10 and 110.
        std::array<unsigned, 256> limited = lengths;
        if (limitLengths(limited, counts, budget)) {
            Table table;
            if (assign(limited, table)) return table;
        }
    }
    return Table{};  // not reached for 256 values or fewer
}

// Source samples land on even columns and rows, and the others are rounded averages of two or four
// neighbours: 10 and 13 give (10 + 13 + 1) >> 1 = 12. dst must hold 4 * w * h bytes.
void interp2x(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = 2 * w;
    // Clamps only at the right and bottom, as callers never go below 0. The last column and row
    // are thus repeated outwards.
    auto at = [&](int x, int y) -> int {
        return src[static_cast<size_t>(std::min(y, h - 1)) * static_cast<size_t>(w) +
                   static_cast<size_t>(std::min(x, w - 1))];
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t even = static_cast<size_t>(2 * y) * static_cast<size_t>(ow) + static_cast<size_t>(2 * x);
            const size_t odd = even + static_cast<size_t>(ow);
            dst[even] = static_cast<uint8_t>(at(x, y));
            dst[even + 1] = static_cast<uint8_t>((at(x, y) + at(x + 1, y) + 1) >> 1);
            dst[odd] = static_cast<uint8_t>((at(x, y) + at(x, y + 1) + 1) >> 1);
            dst[odd + 1] = static_cast<uint8_t>(
                (at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1) + 2) >> 2);
        }
    }
}

std::vector<uint8_t> interp2x(const std::vector<uint8_t>& src, int w, int h) {
    std::vector<uint8_t> dst(src.size() * 4);
    interp2x(src.data(), w, h, dst.data());
    return dst;
}

namespace {

void writeRow(BitWriter& out, const PlaneRows& p, int line, unsigned headerRow) {
    out.sync();
    out.header(p.planeCode, headerRow);
    const int8_t* r = p.residuals.data() + static_cast<size_t>(line) * static_cast<size_t>(p.width);
    for (int x = 0; x < p.width; ++x) {
        // The cast maps a negative residual to its byte value, so -1 uses code 255. A value
        // without a code has length 0 and would add no bits, so the table must cover every
        // residual in the row.
        const Code& c = p.table->codes[static_cast<uint8_t>(r[x])];
        out.put(c.bits, c.length);
    }
}

}  // namespace

void writeStream(BitWriter& out, const std::vector<PlaneRows>& planes, const StreamOptions& options,
                 int level, std::vector<RowRecord>* records) {
    struct Item {
        const PlaneRows* plane;
        int line;
        unsigned headerRow;
    };
    std::vector<Item> items;
    // The first plane sets the row count for all of them, so planes must not be empty.
    const int height = planes.front().rows;  // luma first
    auto add = [&](const PlaneRows& p, int r) {
        if (p.planeCode == 0) {
            items.push_back({&p, r, static_cast<unsigned>(r)});
        } else if (r % 2 == 0) {
            items.push_back({&p, r / 2, static_cast<unsigned>(r)});
        }
    };
    if (options.interleave) {
        for (int r = 0; r < height; ++r) {
            for (const PlaneRows& p : planes) add(p, r);
        }
    } else {
        for (const PlaneRows& p : planes) {
            for (int r = 0; r < height; ++r) add(p, r);
        }
    }
    if (options.reverse) std::reverse(items.begin(), items.end());
    unsigned padSeed = 1;
    for (const Item& item : items) {
        if (records != nullptr) {
            // The position is taken before the row's sync is written.
            records->push_back({level, item.plane->planeCode, item.headerRow, out.bitCount()});
        }
        writeRow(out, *item.plane, item.line, item.headerRow);
        if (options.pad) {
            // 1 to 29 bits of a pattern with short runs of ones.
            padSeed = padSeed * 1103515245u + 12345u;
            // With n at most 29, the shift below stays within 32 bits. The seed restarts in every
            // call, so the padding is repeatable.
            const unsigned n = 1 + (padSeed >> 16) % 29;
            out.put(0x16B5A6D6u & ((1u << n) - 1u), n);
        }
    }
    // The stream closes with a header whose row is the height, one past the last real row.
    out.sync();
    out.header(0, static_cast<unsigned>(height));
}

// The luma weights add up to 1 and the chroma weights to nearly 0, so greys stay close to 156 and
// 137: r = g = b = 100 gives 110, 156, 137. White gives a luma of about 280, hence the clamp.
void rgbToYcc(int r, int g, int b, uint8_t& y, uint8_t& c1, uint8_t& c2) {
    const double yy = 1.099 * (0.2988 * r + 0.5868 * g + 0.1144 * b);
    const double cc1 = 156.0 + 1.099 * (-0.2988 * r - 0.5868 * g + 0.886 * b);
    const double cc2 = 137.0 + 1.099 * (0.701 * r - 0.5868 * g - 0.1144 * b);
    y = clamp255(static_cast<int>(std::lround(yy)));
    c1 = clamp255(static_cast<int>(std::lround(cc1)));
    c2 = clamp255(static_cast<int>(std::lround(cc2)));
}

// If the file can't be opened, bytes keeps its old content; otherwise that is replaced.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// An existing file is emptied on opening, so its old content is gone even if the write then fails.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace packbits
