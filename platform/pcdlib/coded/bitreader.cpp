// The bit reader's window over its byte source, and the sync search.
#include "platform/pcdlib/coded/bitreader.h"

namespace pcd::hires {

bool MemorySource::readAt(uint64_t offset, void* destination, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) std::memcpy(destination, data_ + offset, n);
    return true;
}

BitReader::BitReader(const ByteSource& source, uint64_t start, uint64_t limit, size_t window)
    : source_(source),
      window_(window),
      buffer_(window + kGuardBytes, 0),
      base_(start),
      limit_(std::max(start, limit)),
      limitBits_(limit_ * 8) {
    p_ = buffer_.data();
    atEnd_ = base_ >= limit_;
}

bool BitReader::ensure(size_t bytes) {
    const size_t need = bytes + 24;  // the refill may run up to 16 bytes ahead
    const auto offset = static_cast<size_t>(p_ - buffer_.data());
    if (filled_ >= offset && filled_ - offset >= need) return true;
    if (atEnd_ && window_ - std::min(offset, window_) >= need) return true;
    // Move what is left to the front and read on.
    const size_t keep = filled_ > offset ? filled_ - offset : 0;
    if (keep > 0) std::memmove(buffer_.data(), p_, keep);
    base_ += offset;
    p_ = buffer_.data();
    filled_ = keep;
    const uint64_t next = base_ + filled_;
    if (!atEnd_ && next < limit_) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(window_ - filled_, limit_ - next));
        if (!source_.readAt(next, buffer_.data() + filled_, want)) {
            failed_ = true;
            return false;
        }
        filled_ += want;
    }
    if (base_ + filled_ >= limit_) atEnd_ = true;
    std::memset(buffer_.data() + filled_, 0, buffer_.size() - filled_);
    return atEnd_ || filled_ >= need;
}

bool BitReader::seekBit(uint64_t bit) {
    const uint64_t byte = bit / 8;
    if (byte >= base_ && byte - base_ <= filled_) {
        p_ = buffer_.data() + (byte - base_);
    } else {
        base_ = byte;
        filled_ = 0;
        p_ = buffer_.data();
        atEnd_ = base_ >= limit_;
    }
    acc_ = 0;
    count_ = 0;
    if (!ensure(16)) return false;
    refill();
    skip(static_cast<unsigned>(bit % 8));
    return true;
}

namespace {

// At least 56 bits are in view after a refill; a skip stays inside them.
constexpr unsigned kMaxSkipBits = 48;
// The ones a sync starts with.
constexpr unsigned kSyncOnes = kSyncBits - 1;
static_assert(kSync == ((uint32_t{1} << kSyncBits) - 2));

unsigned leadingZeros(uint64_t v) {
#if defined(__GNUC__)
    return v == 0 ? 64u : static_cast<unsigned>(__builtin_clzll(v));
#else
    unsigned n = 0;
    while (n < 64 && (v & (uint64_t{1} << (63 - n))) == 0) ++n;
    return n;
#endif
}

}  // namespace

bool BitReader::findSync() {
    for (;;) {
        if (!ensure(16)) return false;
        refill();
        if (bitPosition() + kSyncBits > limitBits_) return false;
        const unsigned ones = leadingOnes(acc_);
        if (ones == kSyncOnes) {
            skip(kSyncBits);
            return true;
        }
        // A zero among the first 23 bits rules out every start up to it;
        // a longer run of ones can only end in a sync 23 bits before its end.
        // No sync starts with a zero: a run of zeros (empty or wiped data)
        // goes at once, as far as the bits in view reach.
        const unsigned step = ones == 0          ? leadingZeros(acc_)
                              : ones < kSyncOnes ? ones + 1
                                                 : ones - kSyncOnes;
        skip(std::min(step, kMaxSkipBits));
    }
}

}  // namespace pcd::hires
