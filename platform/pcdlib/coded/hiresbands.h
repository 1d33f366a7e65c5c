// The last stage of a 16Base decode in bands of rows: the 4Base luma and
// chroma grown to full size and the 16Base residuals added, a band at a
// time, so that the rows at the top can be converted and delivered while
// the bands below still decode.
//
// The bands run on the pool side by side, each task growing its own rows in
// place and adding its own rows' residuals. The growth works inside the
// output planes (the lower level is packed at their tail), so a band that
// writes over source rows another band still reads waits for that band's
// growth first; that only happens in the last quarter of the picture, where
// the output reaches the source, and the growth is a small part of a band's
// work. The bytes are those of the whole-picture growth in row order.
//
// Failures: the rows were all found by the walk before the planes were
// made, so a band can only fail when memory runs short or the file changed
// since the walk. A band that fails is still marked done, with its status;
// waitThrough reports the first failure in row order, so a reader that meets
// it sees what a decode of the whole picture would have returned.
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_HIRESBANDS_H
#define OVPCD_PLATFORM_PCDLIB_CODED_HIRESBANDS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pcdlib/coded/bitreader.h"
#include "platform/pcdlib/coded/huffman.h"
#include "platform/pcdlib/coded/rowstream.h"
#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/container/planes.h"
#include "platform/pcdlib/runtime/pool.h"

namespace pcd::hires {

using Tables16 = std::array<HuffTable, 3>;

class HiResBands {
public:
    // 16Base luma rows per band (a multiple of 4, so that a band's chroma
    // rows and its source rows at both lower sizes are whole). 32 bands:
    // four a thread on eight, each a few hundred microseconds of one
    // thread's work, so that waking and parking is a small share of it.
    static constexpr int32_t kBandRows = 64;

    // planes: 3072 x 2048, the 4Base luma (1536 x 1024) packed at the tail
    // of the luma plane and the 4Base chroma (768 x 512) at the tail of each
    // chroma plane. rows: the walk's 16Base rows; limit: where the data
    // ends. The planes' buffers must stay where they are until the bands are
    // done. May throw std::bad_alloc.
    HiResBands(const ByteSource& source, uint64_t limit, std::shared_ptr<const Tables16> tables,
               const RowIndex& rows, YccPlanes& planes);
    HiResBands(const HiResBands&) = delete;
    HiResBands& operator=(const HiResBands&) = delete;
    ~HiResBands() = default;

    // Keeps the source the bands read (when the caller's would not outlive them).
    void keepSource(std::unique_ptr<ByteSource> source) { ownedSource_ = std::move(source); }

    int32_t bands() const { return bands_; }
    // The band that decodes 16Base luma row `row` (and chroma row row / 2).
    static int32_t bandOfRow(int32_t row) { return row / kBandRows; }

    // Decodes one band; never throws. Each band is run exactly once, by
    // runAll or by tasks the caller runs (after markStarted).
    void runBand(int32_t band);
    static void task(void* context, size_t band) {
        static_cast<HiResBands*>(context)->runBand(static_cast<int32_t>(band));
    }

    // The bands are handed to tasks of the caller's; runAll will not run them.
    void markStarted() { started_ = true; }
    bool started() const { return started_; }

    // Waits until bands 0 .. band are done: the first failure among them in
    // row order, else kOk.
    Status waitThrough(int32_t band);
    // Whether waitThrough(band) would answer at once; takes no lock.
    bool settledThrough(int32_t band);
    // Every band run on the pool, unless started already: then their end is
    // awaited. The decode's status.
    Status runAll();

private:
    int32_t growthNeeded(int32_t band) const;
    void grow(int32_t band);
    Status addResiduals(int32_t band);
    // Under the gate.
    void advance(std::vector<uint8_t>& flags, int32_t& prefix);

    const ByteSource& source_;
    std::unique_ptr<ByteSource> ownedSource_;
    uint64_t end_ = 0;
    std::shared_ptr<const Tables16> tables_;
    RowTarget target_;
    // The rows' entries, band by band (in stream order within a band).
    std::vector<RowEntry> entries_;
    std::vector<uint32_t> firstEntry_;
    int32_t bands_ = 0;
    bool started_ = false;

    // Under the gate: which bands have grown and which are done, the
    // prefixes of both in row order, the status of each done band and the
    // first failure in row order (-1: none).
    Gate gate_;
    static constexpr int kGrown = 0;
    static constexpr int kDone = 1;
    std::vector<uint8_t> grown_;
    std::vector<uint8_t> done_;
    std::vector<Status> results_;
    int32_t grownPrefix_ = 0;
    // Read without the gate too (settledThrough), for a look that costs no lock.
    std::atomic<int32_t> donePrefix_{0};
    std::atomic<int32_t> firstFailed_{-1};
    int32_t growthWaiters_ = 0;
    int32_t doneWaiters_ = 0;
};

}  // namespace pcd::hires

#endif
