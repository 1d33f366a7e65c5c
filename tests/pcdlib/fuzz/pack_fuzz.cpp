// libFuzzer target over the whole library as the filter drives it: a real
// image pack, damaged by the input (bytes patched, the file cut short), is
// opened, and the input's calls are made on it: select and query a level,
// turn the picture, read rectangles (also impossible ones) into buffers of
// exactly the size the rectangle needs, read and free the whole picture.
// Whatever the damage, every status must be one of the library's named
// ones and nothing may be touched outside a buffer.
//
// The pack is named by OVPCD_FUZZ_PACK. The damaged copy lives in one file
// that is patched before each run and restored after it.
//
// Input: byte 0 bit 0 asks for a cut, bytes 1-3 give its place (a fraction
// of the length); then 6-byte steps: kind, then five bytes of arguments.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pcdlib/pack.h"
#include "services/pcdlib.h"
#include "services/winmem.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kStep = 6;
constexpr size_t kMaxSteps = 24;

struct Fixture {
    std::vector<uint8_t> original;
    std::string path;
    int fd = -1;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        const char* pack = std::getenv("OVPCD_FUZZ_PACK");
        if (pack == nullptr) {
            std::fprintf(stderr, "pack_fuzz: set OVPCD_FUZZ_PACK to an image pack\n");
            std::abort();
        }
        FILE* in = std::fopen(pack, "rb");
        if (in == nullptr) std::abort();
        uint8_t buffer[1 << 16];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) made.original.insert(made.original.end(), buffer, buffer + got);
        std::fclose(in);
        char name[] = "/tmp/pack_fuzz.XXXXXX";
        made.fd = ::mkstemp(name);
        if (made.fd < 0) std::abort();
        made.path = name;
        if (::pwrite(made.fd, made.original.data(), made.original.size(), 0) !=
            static_cast<ssize_t>(made.original.size()))
            std::abort();
        std::atexit([] { ::unlink(fixture().path.c_str()); });
        return made;
    }();
    return f;
}

uint32_t u24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

void checkStatus(PcdStatus s) {
    if (s > pcd::kNoMemory) __builtin_trap();  // not one of the named statuses
}

// A rectangle from four bytes, reaching past every edge and below zero.
LevelRect rectFrom(const uint8_t* p) {
    LevelRect r;
    r.top = static_cast<int16_t>(static_cast<int8_t>(p[0]) * 24);
    r.bottom = static_cast<int16_t>(r.top + static_cast<int8_t>(p[1]) * 16);
    r.left = static_cast<int16_t>(static_cast<int8_t>(p[2]) * 24);
    r.right = static_cast<int16_t>(r.left + static_cast<int8_t>(p[3]) * 24);
    return r;
}

void readArea(PcdHandle h, const uint8_t* p) {
    const LevelRect r = rectFrom(p);
    const int32_t rows = r.bottom - r.top;
    const int32_t stride = 3 * (r.right - r.left) + (p[4] & 3);
    // Exactly what a valid rectangle needs; a token buffer for one that is not,
    // which the library must leave alone.
    const bool plausible = rows > 0 && stride > 0;
    std::vector<uint8_t> buffer(plausible ? static_cast<size_t>(rows) * static_cast<size_t>(stride) : 1);
    checkStatus(PcdReadArea(h, &r, buffer.data(), plausible ? stride : 3));
}

void readWhole(PcdHandle h, const uint8_t* p) {
    LevelRect r = rectFrom(p);
    if ((p[4] & 1) == 0) {
        // Mostly the whole picture, as the filter asks for it.
        int32_t level = 0;
        if (PcdQueryLevel(h, &level) != 0) return;
        int32_t orientation = 0;
        PcdQueryOrientation(h, &orientation);
        static const int16_t widths[] = {96, 192, 384, 768, 1536, 3072};
        static const int16_t heights[] = {64, 128, 256, 512, 1024, 2048};
        if (level < 0 || level > 5) __builtin_trap();
        r = LevelRect{0, 0, heights[level], widths[level]};
    }
    HGLOBAL memory = nullptr;
    const PcdStatus s = PcdReadWhole(h, &r, &memory);
    checkStatus(s);
    if (s == 0) {
        if (memory == nullptr) __builtin_trap();
        const auto* block = static_cast<const uint8_t*>(GlobalLock(memory));
        if (block == nullptr) __builtin_trap();
        // Touch the last pixel byte the block must hold.
        uint32_t clrUsed = 0;
        std::memcpy(&clrUsed, block + 32, 4);
        const size_t pixels = static_cast<size_t>(r.bottom - r.top) * static_cast<size_t>(r.right - r.left) * 3;
        volatile uint8_t last = block[40 + 4 * static_cast<size_t>(clrUsed) + pixels - 1];
        (void)last;
        GlobalUnlock(memory);
        PcdFreeWhole(memory);
    } else if (memory != nullptr) {
        __builtin_trap();  // a failed read hands nothing back
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    if (size < 4) return 0;
    const size_t steps = std::min((size - 4) / kStep, kMaxSteps);
    const uint8_t* step0 = data + 4;

    // The damage: patches (kind 0) anywhere, most of them in the header and
    // the code-table sectors, then the cut.
    std::vector<size_t> patched;
    for (size_t i = 0; i < steps; ++i) {
        const uint8_t* s = step0 + i * kStep;
        if (s[0] % 5 != 0) continue;
        const uint32_t where = u24(s + 1);
        size_t offset = 0;
        switch (s[0] / 5 % 3) {
            case 0: offset = where % (3 * kSector); break;                 // header sectors
            case 1: offset = 388 * kSector + where % (16 * kSector); break; // 4Base table and rows
            default: offset = static_cast<size_t>((uint64_t{where} * f.original.size()) >> 24); break;
        }
        if (offset >= f.original.size()) continue;
        const uint8_t value = s[4] ^ s[5];
        ::pwrite(f.fd, &value, 1, static_cast<off_t>(offset));
        patched.push_back(offset);
    }
    const bool cut = (data[0] & 1) != 0;
    if (cut) {
        const size_t length = static_cast<size_t>((uint64_t{u24(data + 1)} * f.original.size()) >> 24);
        if (::ftruncate(f.fd, static_cast<off_t>(length)) != 0) std::abort();
    }

    PcdHandle h = nullptr;
    const PcdStatus opened = PcdOpen(f.path.c_str(), &h);
    checkStatus(opened);
    if (opened == 0) {
        for (size_t i = 0; i < steps; ++i) {
            const uint8_t* s = step0 + i * kStep;
            switch (s[0] % 5) {
                case 0: break;  // a patch, made above
                case 1: {
                    checkStatus(PcdSelectLevel(h, static_cast<int8_t>(s[1]) % 8));
                    int32_t level = -1;
                    checkStatus(PcdQueryLevel(h, &level));
                    int32_t format = 0;
                    checkStatus(PcdQueryFormat(h, &format));
                    break;
                }
                case 2: {
                    int32_t orientation = 0;
                    checkStatus(PcdQueryOrientation(h, &orientation));
                    checkStatus(PcdApplyOrientation(h, (s[1] & 1) != 0 ? orientation : s[2] % 9));
                    break;
                }
                case 3: readArea(h, s + 1); break;
                default: readWhole(h, s + 1); break;
            }
        }
        PcdClose(h);
    } else if (h != nullptr && opened != 0) {
        // Nothing may be open after a failed open; the handle is not ours to use.
    }

    // Back to the original for the next input.
    for (size_t offset : patched) ::pwrite(f.fd, &f.original[offset], 1, static_cast<off_t>(offset));
    if (cut) {
        if (::pwrite(f.fd, f.original.data(), f.original.size(), 0) != static_cast<ssize_t>(f.original.size()))
            std::abort();
    }
    return 0;
}
