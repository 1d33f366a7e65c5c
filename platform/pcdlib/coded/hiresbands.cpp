// The bands of a 16Base decode: each grows its rows of the three planes in
// place and adds its rows' residuals (hiresbands.h says why in that order).
#include "platform/pcdlib/coded/hiresbands.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <utility>

#include "platform/pcdlib/coded/hires.h"

namespace pcd::hires {

namespace {

constexpr int32_t kWidth = 3072;
constexpr int32_t kHeight = 2048;
static_assert(HiResBands::kBandRows % 4 == 0);

// The band of a row entry, from the line within its plane.
int32_t bandOf(const RowEntry& e, int32_t bands) {
    const int32_t lumaRow = e.plane == 0 ? e.line : 2 * int32_t{e.line};
    // A line past the picture (the walk finds none) is left to the last
    // band, whose check of it fails.
    return std::min(HiResBands::bandOfRow(lumaRow), bands - 1);
}

// The bands before `band` whose growth must be done before it writes: the
// growth of a w x h source into a 2w x 2h buffer in place writes output
// pairs y0 .. y1-1 over bytes [4*y0*w, 4*y1*w), where source row y lies at
// byte (3h + y)*w; so it overwrites the source rows below 4*y1 - 3h, and
// every band that reads one of those (a band reads its own rows and the
// next one) must have grown already.
int32_t bandsReading(int32_t band, int32_t sourceRowsPerBand, int32_t sourceHeight) {
    const int32_t y1 = std::min(sourceHeight, (band + 1) * sourceRowsPerBand);
    const int32_t below = 4 * y1 - 3 * sourceHeight;
    if (below <= 0) return 0;
    return std::min(band, (below + sourceRowsPerBand - 1) / sourceRowsPerBand);
}

}  // namespace

HiResBands::HiResBands(const ByteSource& source, uint64_t limit,
                       std::shared_ptr<const Tables16> tables, const RowIndex& rows,
                       YccPlanes& planes)
    : source_(source),
      end_(std::min(limit, rows.limitByte)),
      tables_(std::move(tables)),
      bands_((kHeight + kBandRows - 1) / kBandRows) {
    target_.width = kWidth;
    target_.height = kHeight;
    target_.planes[0] = planes.y.data();
    target_.planes[1] = planes.c1.data();
    target_.planes[2] = planes.c2.data();
    for (size_t i = 0; i < tables_->size(); ++i) target_.tables[i] = &(*tables_)[i];
    // The entries sorted by band, each band's in stream order: a band reads
    // its stretches of the stream forwards.
    firstEntry_.assign(static_cast<size_t>(bands_) + 1, 0);
    for (const RowEntry& e : rows.rows) ++firstEntry_[static_cast<size_t>(bandOf(e, bands_)) + 1];
    for (size_t b = 1; b < firstEntry_.size(); ++b) firstEntry_[b] += firstEntry_[b - 1];
    entries_.resize(rows.rows.size());
    std::vector<uint32_t> next(firstEntry_.begin(), firstEntry_.end() - 1);
    for (const RowEntry& e : rows.rows) entries_[next[static_cast<size_t>(bandOf(e, bands_))]++] = e;
    grown_.assign(static_cast<size_t>(bands_), 0);
    done_.assign(static_cast<size_t>(bands_), 0);
    results_.assign(static_cast<size_t>(bands_), kOk);
}

int32_t HiResBands::growthNeeded(int32_t band) const {
    // Luma grows from 1536 x 1024, chroma from 768 x 512, each band taking
    // its share of the source rows.
    return std::max(bandsReading(band, kBandRows / 2, kHeight / 2),
                    bandsReading(band, kBandRows / 4, kHeight / 4));
}

void HiResBands::grow(int32_t band) {
    std::array<uint8_t, kWidth> rows;  // two source rows of the widest plane grown here
    const int32_t lumaRows = kBandRows / 2;
    upsample2xRowsInPlace(target_.planes[0], kWidth / 2, kHeight / 2, band * lumaRows,
                          std::min(kHeight / 2, (band + 1) * lumaRows), rows.data());
    const int32_t chromaRows = kBandRows / 4;
    for (int plane = 1; plane <= 2; ++plane) {
        upsample2xRowsInPlace(target_.planes[plane], kWidth / 4, kHeight / 4, band * chromaRows,
                              std::min(kHeight / 4, (band + 1) * chromaRows), rows.data());
    }
}

Status HiResBands::addResiduals(int32_t band) {
    const size_t first = firstEntry_[static_cast<size_t>(band)];
    const size_t last = firstEntry_[static_cast<size_t>(band) + 1];
    return addIndexedRows(source_, end_, target_,
                          std::span<const RowEntry>(entries_.data() + first, last - first));
}

void HiResBands::advance(std::vector<uint8_t>& flags, int32_t& prefix) {
    while (prefix < bands_ && flags[static_cast<size_t>(prefix)] != 0) ++prefix;
}

void HiResBands::runBand(int32_t band) {
    if (band < 0 || band >= bands_) return;
    const int32_t needed = growthNeeded(band);
    gate_.lock();
    while (grownPrefix_ < needed) {
        ++growthWaiters_;
        gate_.wait(kGrown);
        --growthWaiters_;
    }
    gate_.unlock();
    grow(band);
    gate_.lock();
    grown_[static_cast<size_t>(band)] = 1;
    advance(grown_, grownPrefix_);
    if (growthWaiters_ > 0) gate_.wakeAll(kGrown);
    gate_.unlock();

    Status s = kNoMemory;
    try {
        s = addResiduals(band);
    } catch (...) {
        // The band's reader could not be made: memory, reported as such.
    }

    gate_.lock();
    results_[static_cast<size_t>(band)] = s;
    done_[static_cast<size_t>(band)] = 1;
    const int32_t before = donePrefix_.load(std::memory_order_relaxed);
    int32_t prefix = before;
    advance(done_, prefix);
    int32_t failed = firstFailed_.load(std::memory_order_relaxed);
    for (int32_t b = before; b < prefix && failed < 0; ++b) {
        if (results_[static_cast<size_t>(b)] != kOk) failed = b;
    }
    firstFailed_.store(failed, std::memory_order_release);
    donePrefix_.store(prefix, std::memory_order_release);
    // The last band done lets go of the tables and the entries.
    std::shared_ptr<const Tables16> tables;
    std::vector<RowEntry> entries;
    if (prefix == bands_) {
        tables = std::move(tables_);
        entries.swap(entries_);
    }
    if (doneWaiters_ > 0) gate_.wakeAll(kDone);
    gate_.unlock();
}

Status HiResBands::waitThrough(int32_t band) {
    band = std::min(band, bands_ - 1);
    gate_.lock();
    for (;;) {
        const int32_t failed = firstFailed_.load(std::memory_order_relaxed);
        if (failed >= 0 && failed <= band) {
            const Status s = results_[static_cast<size_t>(failed)];
            gate_.unlock();
            return s;
        }
        if (donePrefix_.load(std::memory_order_relaxed) > band) break;
        ++doneWaiters_;
        gate_.wait(kDone);
        --doneWaiters_;
    }
    gate_.unlock();
    return kOk;
}

bool HiResBands::settledThrough(int32_t band) {
    band = std::min(band, bands_ - 1);
    const int32_t failed = firstFailed_.load(std::memory_order_acquire);
    return donePrefix_.load(std::memory_order_acquire) > band || (failed >= 0 && failed <= band);
}

Status HiResBands::runAll() {
    if (!started_) {
        started_ = true;
        // runBand catches what its work throws; the pool's net is not needed.
        (void)runTasks(static_cast<size_t>(bands_), &HiResBands::task, this);
    }
    return waitThrough(bands_ - 1);
}

}  // namespace pcd::hires
