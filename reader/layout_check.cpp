#include "reader/layout_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace ovreader {

namespace {

constexpr uint64_t kSector = 2048;
// Where each stored level's samples end: 96x64 is made from Base/16, which
// starts at sector 4; Base/4 at 23 and Base at 96, 1.5 bytes a pixel.
constexpr std::array<uint64_t, 4> kStoredEnd = {
    4 * kSector + 192 * 128 * 3 / 2, 4 * kSector + 192 * 128 * 3 / 2,
    23 * kSector + 384 * 256 * 3 / 2, 96 * kSector + 768 * 512 * 3 / 2};
// The 4Base code table's sector; the 16Base tables lie 12 sectors after the
// header's 4Base stop sector and may run into the next.
constexpr uint64_t k4BaseTableSector = 388;
constexpr uint64_t k16BaseTablesAfterStop = 12;
constexpr uint64_t kStopSectorOffset = 0xE03;
// A writer pads the last sector with zeros; more than this many bytes of
// zeros after the end marker is a layout this look does not know.
constexpr size_t kTailBytes = 8 * kSector;
constexpr uint32_t kSync = 0xFFFFFE;  // 24 bits: 23 ones, then a zero

class File {
public:
    explicit File(const char* name) noexcept
        : fd_(::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The size of a regular file; 0 for anything else or a failure.
    uint64_t regularSize() const noexcept {
        struct stat status {};
        if (fd_ < 0 || fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
        return static_cast<uint64_t>(status.st_size);
    }

    bool readAt(uint64_t offset, std::span<uint8_t> into) const noexcept {
        size_t done = 0;
        while (done < into.size()) {
            const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// One code table (N-1, then N entries of code length - 1, the code's two
// bytes left-justified, the value): inside `bytes`, every length 1..16, no
// code a prefix of another. Returns the bytes it takes, 0 when unreadable.
size_t tableBytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const size_t entries = size_t{bytes[0]} + 1;
    const size_t size = 1 + 4 * entries;
    if (size > bytes.size()) return 0;
    // Each code takes the 16-bit windows [code, code + span); sorted by
    // where they start, none may start before the one before it ends.
    std::array<std::pair<uint32_t, uint32_t>, 256> spans{};
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = bytes.data() + 1 + 4 * i;
        const unsigned length = unsigned{e[0]} + 1;
        if (length > 16) return 0;
        const uint32_t code = (uint32_t{e[1]} << 8) | e[2];
        const uint32_t span = uint32_t{1} << (16 - length);
        if ((code & (span - 1)) != 0) return 0;
        spans[i] = {code, code + span};
    }
    std::sort(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(entries));
    for (size_t i = 1; i < entries; ++i) {
        if (spans[i].first < spans[i - 1].second) return 0;
    }
    return size;
}

bool tablesReadable(const File& file, uint64_t fileSize, uint64_t offset, size_t count,
                    size_t room) {
    if (offset >= fileSize) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(room, fileSize - offset)));
    if (!file.readAt(offset, bytes)) return false;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t used = tableBytes(std::span<const uint8_t>(bytes).subspan(at));
        if (used == 0) return false;
        at += used;
    }
    return true;
}

bool bitAt(std::span<const uint8_t> bytes, size_t bit) {
    return ((bytes[bit / 8] >> (7 - bit % 8)) & 1) != 0;
}

uint32_t bitsAt(std::span<const uint8_t> bytes, size_t bit, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 1) | (bitAt(bytes, bit + i) ? 1 : 0);
    return value;
}

// Whether the last bits set in `tail` are a sync and the header of the end
// marker of a level `height` rows high (that row number, a plane other than
// the invalid 1), with only zeros after them.
bool endsOnEndMarker(std::span<const uint8_t> tail, uint32_t height) {
    size_t last = tail.size();
    while (last > 0 && tail[last - 1] == 0) --last;
    if (last == 0) return false;
    const uint8_t byte = tail[last - 1];
    const size_t lastOne = 8 * (last - 1) + 7 - static_cast<size_t>(__builtin_ctz(byte));
    constexpr size_t kMarkerBits = 24 + 16;
    // The sync starts with a one, at or before the last; the marker ends after it.
    for (size_t start = lastOne + 1; start-- > 0 && start + kMarkerBits > lastOne;) {
        if (start + kMarkerBits > 8 * tail.size()) continue;
        if (bitsAt(tail, start, 24) != kSync) continue;
        const uint32_t header = bitsAt(tail, start + 24, 16);
        if ((header >> 14) != 1 && ((header >> 1) & 0x1FFF) == height) return true;
    }
    return false;
}

bool holds(const File& file, uint64_t size, int32_t highest) {
    if (highest < 0 || highest > 5) return false;
    if (highest <= 3) return size >= kStoredEnd[static_cast<size_t>(highest)];
    // The coded levels are predicted from Base, and 4Base's table comes first.
    if (size < kStoredEnd[3] ||
        !tablesReadable(file, size, k4BaseTableSector * kSector, 1, kSector))
        return false;
    uint32_t height = 1024;
    if (highest == 5) {
        std::array<uint8_t, 2> stop{};
        if (!file.readAt(kStopSectorOffset, stop)) return false;
        const uint64_t stop4Base = (uint64_t{stop[0]} << 8) | stop[1];
        // Without the header's stop sector the 16Base tables are found only
        // by walking 4Base's rows.
        if (stop4Base <= k4BaseTableSector) return false;
        if (!tablesReadable(file, size, (stop4Base + k16BaseTablesAfterStop) * kSector, 3,
                            2 * kSector))
            return false;
        height = 2048;
    }
    const size_t tailSize =
        static_cast<size_t>(std::min<uint64_t>(kTailBytes, size - kStoredEnd[3]));
    std::vector<uint8_t> tail(tailSize);
    return file.readAt(size - tailSize, tail) && endsOnEndMarker(tail, height);
}

}  // namespace

bool layoutHoldsLevels(const char* file, int32_t highest) noexcept {
    try {
        const File opened(file);
        const uint64_t size = opened.regularSize();
        return size > 0 && holds(opened, size, highest);
    } catch (...) {
        // No memory for the look: the scan will tell.
        return false;
    }
}

}  // namespace ovreader
