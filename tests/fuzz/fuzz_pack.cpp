/*
 * Builds a small pack in memory, copies it to an anonymous file and lets a fuzz input damage that
 * copy and have it put back. makePack lays the sections out in file order and notes where each
 * region and each level's data lies. DamagedFile writes those bytes to the file, and damage() uses
 * locate() to turn script numbers into offsets inside the regions. It records what it touched, so
 * restore() rewrites only that much; restore() has to run before the next damage(). scriptHead
 * encodes what damage() decodes, and broken expectations end in fail().
 */
#include "tests/fuzz/fuzz_pack.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/packwriter/packbits.h"
#include "tests/packwriter/packwriter.h"

namespace fuzzpack {

namespace {

constexpr uint64_t kTable4Sector = 388;
constexpr uint64_t kDefaultGrowth = uint64_t{1} << 30;

// Big-endian: 00 10 09 gives 4105. Reads three bytes, which damage() has checked are there.
uint32_t u24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void putBe16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

// A stored level as row-pair records: luma rows 2k and 2k+1, then C1 and C2 row k.
void putStoredLevel(std::vector<uint8_t>& bytes, uint64_t offset, int level) {
    const int w = 96 << level, h = 64 << level;
    uint8_t* out = bytes.data() + offset;
    // Each pass writes 3w bytes, two luma rows and two half-width chroma rows, so a level takes w
    // * h * 3 / 2 bytes. Level 1 is 192 x 128 and takes 36864, the figure storedEnd relies on.
    for (int k = 0; k < h / 2; ++k) {
        for (int r = 0; r < 2; ++r) {
            const int y = 2 * k + r;
            for (int x = 0; x < w; ++x)
                *out++ = static_cast<uint8_t>(40 + (x * 160 / w) + (y * 40 / h));
        }
        for (int x = 0; x < w / 2; ++x) *out++ = static_cast<uint8_t>(120 + (x * 64 / w));
        for (int x = 0; x < w / 2; ++x) *out++ = static_cast<uint8_t>(170 - (k * 64 / h));
    }
}

packbits::PlaneRows residualPlane(unsigned code, int w, int h, const packbits::Table* table) {
    std::vector<int8_t> r(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<int8_t>(static_cast<int>(i * 7 % 11) - 5);
    return packbits::PlaneRows{code, w, h, r, table};
}

// Rows 0, 1 and the last of each plane, then the end marker.
void sparseRows(packbits::BitWriter& bits, const packbits::Table& table,
                const std::vector<packbits::PlaneRows>& planes) {
    // The end marker is numbered by the first plane's height, so plane 0 must come first in the
    // list.
    const int height = planes.front().rows;
    for (const packbits::PlaneRows& p : planes) {
        // Row headers count in full-height rows, so a half-height plane's line k is sent as 2k.
        const int scale = p.planeCode == 0 ? 1 : 2;
        for (int line : {0, 1, p.rows - 1}) {
            bits.sync();
            bits.header(p.planeCode, static_cast<unsigned>(line * scale));
            for (int x = 0; x < p.width; ++x) {
                // The table is indexed by the residual's unsigned byte: -5 looks up entry 251.
                const packbits::Code c = table.codes[static_cast<uint8_t>(
                    p.residuals[static_cast<size_t>(line * p.width + x)])];
                bits.put(c.bits, c.length);
            }
        }
    }
    bits.sync();
    bits.header(0, static_cast<unsigned>(height));
}

}  // namespace

void checkWholeBlock(HGLOBAL memory, const LevelRect& r) {
    const auto* block = static_cast<const uint8_t*>(GlobalLock(memory));
    if (block == nullptr) fail("the whole-picture block does not lock");
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    if (header.biWidth != r.right - r.left || header.biHeight != r.bottom - r.top ||
        header.biBitCount != 24 || header.biClrUsed != 0)
        fail("the whole-picture block describes another picture");
    const size_t pixels =
        static_cast<size_t>(r.bottom - r.top) * static_cast<size_t>(r.right - r.left) * 3;
    // The volatile read keeps the compiler from dropping an access whose value is not used.
    volatile uint8_t last = block[sizeof header + pixels - 1];
    (void)last;
    GlobalUnlock(memory);
}

// Must not return: checkWholeBlock, for one, copies from the block straight after its null check.
void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
}

// Sections are appended in file order because the 16Base offsets depend on stop, which is known
// only once the 4Base rows are written. The two stop sectors are therefore filled in last.
Pack makePack(uint8_t attributes) {
    Pack pack;
    std::vector<uint8_t>& b = pack.bytes;
    b.assign((kTable4Sector + 1) * kSector, 0);
    for (size_t i = 0; i < 8; ++i) b[i] = 0xFF;
    std::memcpy(b.data() + 0x800, "PCD_IPI", 7);
    b[0xE02] = attributes;
    // Sector starts, with index 0 unused. Level 1 fills sectors 4 to 21, level 2 23 to 94 and
    // level 3 96 to 383, all below the table at 388.
    const uint64_t storedStart[4] = {0, 4 * kSector, 23 * kSector, 96 * kSector};
    for (int level = 1; level <= 3; ++level) putStoredLevel(b, storedStart[level], level);

    std::array<uint64_t, 256> counts{};
    for (int v = -5; v <= 5; ++v)
        counts[static_cast<uint8_t>(v)] = static_cast<uint64_t>(20 - v * v);
    const packbits::Table table = packbits::buildTable(counts);
    const std::vector<uint8_t> serialized = table.serialize();

    // The buffer ends with this sector, so the serialized table must fit in 2048 bytes.
    std::memcpy(b.data() + kTable4Sector * kSector, serialized.data(), serialized.size());
    packbits::BitWriter rows4;
    sparseRows(rows4, table, {residualPlane(0, packwriter::kW4, packwriter::kH4, &table)});
    b.insert(b.end(), rows4.bytes().begin(), rows4.bytes().end());
    // Taken before padding, so damage to the padding does not count against the level.
    pack.dataEnd[4] = b.size();
    const uint64_t stop = (b.size() + kSector - 1) / kSector;
    pack.stopSector = static_cast<uint32_t>(stop);

    b.resize((stop + 12) * kSector, 0);
    // The three copies lie back to back and must fit in two sectors, or the resize below would cut
    // them off.
    for (int i = 0; i < 3; ++i) b.insert(b.end(), serialized.begin(), serialized.end());
    b.resize((stop + 14) * kSector, 0);
    packbits::BitWriter rows16;
    sparseRows(rows16, table,
               {residualPlane(0, packwriter::kW16, packwriter::kH16, &table),
                residualPlane(2, packwriter::kW16 / 2, packwriter::kH16 / 2, &table),
                residualPlane(3, packwriter::kW16 / 2, packwriter::kH16 / 2, &table)});
    b.insert(b.end(), rows16.bytes().begin(), rows16.bytes().end());
    pack.dataEnd[5] = b.size();
    b.resize((b.size() + kSector - 1) / kSector * kSector, 0);
    putBe16(b, 0xE03, static_cast<uint32_t>(stop));
    putBe16(b, 0xE05, static_cast<uint32_t>(b.size() / kSector - 1));

    const uint64_t size = b.size();
    pack.regions[kLeadIn] = {{0, 16}};
    pack.regions[kSignature] = {{0x800, 16}};
    pack.regions[kAttributes] = {{0xE00, 16}};
    const uint64_t storedEnd[4] = {0, 4 * kSector + 36864, 23 * kSector + 147456,
                                   96 * kSector + 589824};
    pack.dataEnd[0] = storedEnd[1];
    for (int level = 1; level <= 3; ++level) {
        pack.dataEnd[level] = storedEnd[level];
        // locate() counts places through these spans in order, 192 per level, and the seeds'
        // places depend on it: 128 is the first byte after level 1.
        pack.regions[kStoredEnds].push_back({storedStart[level], 64});
        pack.regions[kStoredEnds].push_back({storedEnd[level] - 64, 128});
    }
    pack.regions[kTable4] = {{kTable4Sector * kSector, kSector}};
    pack.regions[kRows4] = {{(kTable4Sector + 1) * kSector, (stop - kTable4Sector - 1) * kSector}};
    pack.regions[kTables16] = {{(stop + 12) * kSector, 2 * kSector}};
    pack.regions[kRows16] = {{(stop + 14) * kSector, size - (stop + 14) * kSector}};
    pack.regions[kWhole] = {{0, size}};
    return pack;
}

uint64_t maxGrowth() {
    // Read once per process. Text that is not a number gives 0, and any limit under 256 makes
    // damage() grow the file by nothing.
    static const uint64_t limit = [] {
        const char* text = std::getenv("OVPCD_FUZZ_MAX_GROWTH");
        return text != nullptr ? std::strtoull(text, nullptr, 10) : kDefaultGrowth;
    }();
    return limit;
}

namespace {

// Maps any region byte and any place to a valid offset by taking both modulo. In kStoredEnds,
// place 202 passes the 64-byte and 128-byte spans of level 1 and lands 10 bytes into level 2.
uint64_t locate(const Pack& pack, uint8_t region, uint32_t place) {
    const std::vector<Span>& spans = pack.regions[region % kRegionCount];
    uint64_t total = 0;
    for (const Span& s : spans) total += s.length;
    uint64_t at = total == 0 ? 0 : place % total;
    for (const Span& s : spans) {
        if (at < s.length) return s.start + at;
        at -= s.length;
    }
    return 0;
}

}  // namespace

DamagedFile::DamagedFile(Pack pack) : pack_(std::move(pack)) {
    fd_ = ::memfd_create("fuzzpack", MFD_CLOEXEC);
    if (fd_ < 0) fail("memfd_create");
    // This name works only inside this process and while fd_ stays open.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    if (::pwrite(fd_, pack_.bytes.data(), pack_.bytes.size(), 0) !=
        static_cast<ssize_t>(pack_.bytes.size()))
        fail("writing the pack");
    length_ = pack_.bytes.size();
    // Equal to the full length means that nothing has been cut or changed.
    restoreFrom_ = length_;
    firstChange_ = length_;
}

DamagedFile::~DamagedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Byte 0 is the patch count, 1 the kind, 2 the region of the cut, 3-5 its place and 6 the growth;
// patches start at 7. Input under 7 bytes is taken whole and changes nothing.
size_t DamagedFile::damage(const uint8_t* data, size_t size) {
    const uint64_t full = pack_.bytes.size();
    if (size < 7) return size;
    const size_t patches = data[0] % 17;
    const uint8_t kind = data[1], lengthRegion = data[2];
    const uint32_t lengthPlace = u24(data + 3);
    const uint8_t growth = data[6];
    size_t at = 7;
    // A patch with fewer than 5 bytes left is not applied; those bytes go to the target. Patches
    // are written before the cut, so one beyond it is lost and cannot lengthen the file.
    for (size_t i = 0; i < patches && at + 5 <= size; ++i, at += 5) {
        const uint64_t offset = locate(pack_, data[at], u24(data + at + 1));
        const uint8_t value = data[at + 4];
        if (::pwrite(fd_, &value, 1, static_cast<off_t>(offset)) != 1) fail("patching");
        patched_.push_back(offset);
        if (value != pack_.bytes[offset] && offset < firstChange_) firstChange_ = offset;
    }
    uint64_t cut = full;
    switch (kind % 4) {
    case 1:
    case 3: cut = locate(pack_, lengthRegion, lengthPlace); break;
    // Place 4105 gives 4105 % 4096 = 9, so the copy loses its last 10 bytes.
    case 2: cut = full - 1 - lengthPlace % 4096; break;
    default: break;
    }
    if (cut != full) {
        if (::ftruncate(fd_, static_cast<off_t>(cut)) != 0) fail("cutting");
        restoreFrom_ = cut;
        length_ = cut;
        if (cut < firstChange_) firstChange_ = cut;
    }
    if (kind % 4 == 3) {
        // With the default limit a step is 4 MiB: growth 3 adds 16 MiB, 255 the full 1 GiB.
        // Extending with ftruncate after the cut makes the added bytes read as zeros.
        length_ = cut + (uint64_t{growth} + 1) * (maxGrowth() / 256);
        if (::ftruncate(fd_, static_cast<off_t>(length_)) != 0) fail("growing");
    }
    return at;
}

void DamagedFile::restore() {
    const uint64_t full = pack_.bytes.size();
    for (uint64_t offset : patched_) {
        // Offsets from the cut onwards are left to the tail write below.
        if (offset < restoreFrom_ &&
            ::pwrite(fd_, &pack_.bytes[offset], 1, static_cast<off_t>(offset)) != 1)
            fail("restoring");
    }
    patched_.clear();
    // The second test catches a copy that was cut and then grown back to exactly its full length.
    if (length_ != full || restoreFrom_ != full) {
        if (::ftruncate(fd_, static_cast<off_t>(restoreFrom_)) != 0 ||
            ::ftruncate(fd_, static_cast<off_t>(full)) != 0)
            fail("restoring the length");
        const size_t n = full - restoreFrom_;
        if (::pwrite(fd_, pack_.bytes.data() + restoreFrom_, n, static_cast<off_t>(restoreFrom_)) !=
            static_cast<ssize_t>(n))
            fail("restoring the tail");
    }
    length_ = full;
    restoreFrom_ = full;
    firstChange_ = full;
}

// damage() takes the count modulo 17, so at most 16 patches survive the round trip, and places
// keep their low 24 bits. The growth byte is left 0; a caller that wants more sets byte 6 itself.
std::vector<uint8_t> scriptHead(uint8_t lengthKind, Region lengthRegion, uint32_t lengthPlace,
                                const std::vector<Patch>& patches) {
    std::vector<uint8_t> out{static_cast<uint8_t>(patches.size()),
                             lengthKind,
                             static_cast<uint8_t>(lengthRegion),
                             static_cast<uint8_t>(lengthPlace >> 16),
                             static_cast<uint8_t>(lengthPlace >> 8),
                             static_cast<uint8_t>(lengthPlace),
                             0};
    for (const Patch& p : patches) {
        out.insert(out.end(),
                   {static_cast<uint8_t>(p.region), static_cast<uint8_t>(p.place >> 16),
                    static_cast<uint8_t>(p.place >> 8), static_cast<uint8_t>(p.place), p.value});
    }
    return out;
}

}  // namespace fuzzpack
