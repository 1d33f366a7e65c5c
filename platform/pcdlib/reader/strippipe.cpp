// The strip pipe's ring of bands and the hand-over between the workers that
// fill it and the reads that empty it, under one gate.
#include "platform/pcdlib/reader/strippipe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/pcdlib/runtime/pool.h"
#include "platform/pcdlib/reader/bands.h"
#include "platform/pcdlib/reader/geometry.h"

namespace pcd {

namespace {

// The bands a pipe converts at a time: large enough that the hand-over costs
// little beside the conversion, small enough that many fit in the ring.
constexpr size_t kPipeBandBytes = size_t{32} * 1024;

}  // namespace

// How the work is shared: each worker runs one loop that takes, under the
// gate, the next band of rows when its slot is free and the decode bands it
// reads are done, else the next decode band, and waits only when neither is
// there. So a worker never sits on a band it cannot convert while there is
// decoding to do, and the bands of rows are converted as soon as they can
// be. A read that needs a band no worker has taken converts it itself rather
// than wait for one to wake.
struct StripPipe::Run {
    const ReadState* reads = nullptr;  // constant while the run lives
    // The decode whose bands the workers run too (null: the planes are whole).
    hires::HiResBands* decode = nullptr;
    int32_t decodeBands = 0;
    int32_t left = 0;
    int32_t right = 0;
    int32_t start = 0;  // the picture row band 0 begins at
    int32_t height = 0;
    int32_t bandRows = 0;
    int32_t bands = 0;  // from `start` to the picture's bottom
    int32_t ringBands = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> ring;
    std::vector<std::vector<uint8_t>> turnRows;  // a slot's rows as turned
    // Under the gate: which bands are converted (and how that went), how
    // many bands the reads are done with, the next band of rows and of the
    // decode to take, and whether the run is ending.
    std::vector<uint8_t> done;
    std::vector<Status> results;
    int32_t released = 0;
    int32_t nextBand = 0;
    int32_t nextDecode = 0;
    bool ending = false;
    int32_t workersWaiting = 0;   // for work (condition kWork)
    int32_t readerWaitsFor = -1;  // the band the read waits for (condition kBandDone)
    Gate gate;
    static constexpr int kWork = 0;
    static constexpr int kBandDone = 1;
    BackgroundTasks tasks;

    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
        gate.lock();
        ending = true;
        gate.wakeAll(kWork);
        gate.unlock();
        // The workers finish the decode bands left (the decode never stops
        // half way) and take no more bands of rows.
        (void)tasks.wait();
    }

    uint8_t* slot(int32_t band) {
        return ring.data() +
               static_cast<size_t>(band % ringBands) * static_cast<size_t>(bandRows) * rowBytes;
    }

    // A band's slot is free once the reads are past the band that used it
    // before and that band is done: the reads may skip bands, and a band
    // they skipped may still be converting.
    bool slotFree(int32_t band) const {
        return band < released + ringBands &&
               (band < ringBands || done[static_cast<size_t>(band - ringBands)] != 0);
    }

    LevelRect partOf(int32_t band) const {
        LevelRect part{};
        part.top = static_cast<int16_t>(start + band * bandRows);
        part.bottom = static_cast<int16_t>(std::min(part.top + bandRows, height));
        part.left = static_cast<int16_t>(left);
        part.right = static_cast<int16_t>(right);
        return part;
    }

    // The last decode band the rows above `bottom` read: the chroma row
    // after the last one's pair is interpolated into it.
    int32_t decodeBandFor(int32_t bottom) const {
        return hires::HiResBands::bandOfRow(std::min(height - 1, bottom + 1));
    }

    bool decodedFor(int32_t band) const {
        return decode == nullptr || decode->settledThrough(decodeBandFor(partOf(band).bottom));
    }

    // Converts a band into its slot (not under the gate). A band that throws
    // is still done, with its status, so no read waits for it in vain.
    Status convert(int32_t band) {
        const LevelRect part = partOf(band);
        Status s = kOk;
        if (decode != nullptr) s = decode->waitThrough(decodeBandFor(part.bottom));
        if (s != kOk) return s;
        const ovthread::Outcome ran = ovthread::guarded([&] {
            s = convertPart(*reads, part, slot(band), static_cast<ptrdiff_t>(rowBytes),
                            turnRows[static_cast<size_t>(band % ringBands)]);
        });
        return ran == ovthread::Outcome::Done ? s : kNoMemory;
    }

    // Under the gate: whether a worker could take the next band of rows (one
    // the reads have passed is skipped, not taken).
    bool canTake() const {
        return !ending && nextBand < bands && nextBand >= released && slotFree(nextBand) &&
               decodedFor(nextBand);
    }

    // Under the gate: a waiting worker is woken only when there is a band
    // for it, and one at a time: the one that takes it wakes the next when
    // there is another.
    void wakeWorkers() {
        if (workersWaiting > 0 && canTake()) gate.wakeOne(kWork);
    }

    // Under the gate.
    void finish(int32_t band, Status s) {
        results[static_cast<size_t>(band)] = s;
        done[static_cast<size_t>(band)] = 1;
        if (readerWaitsFor == band) gate.wakeAll(kBandDone);
        wakeWorkers();
    }

    // Under the gate: the bands the reads have passed are not wanted any
    // more. Each is done once the band before it in its slot is: a band is
    // done only when its slot is free for the next (the one that used it may
    // still be converting).
    void skipPassed() {
        while (nextBand < bands && nextBand < released &&
               (nextBand < ringBands || done[static_cast<size_t>(nextBand - ringBands)] != 0)) {
            finish(nextBand++, kOk);
        }
    }

    // Under the gate: the bands before `band` are done with.
    void release(int32_t band) {
        if (band <= released) return;
        released = band;
        wakeWorkers();
    }

    void work() {
        gate.lock();
        for (;;) {
            skipPassed();
            if (canTake()) {
                const int32_t band = nextBand++;
                wakeWorkers();
                gate.unlock();
                const Status s = convert(band);
                gate.lock();
                finish(band, s);
                continue;
            }
            if (nextDecode < decodeBands) {
                const int32_t band = nextDecode++;
                gate.unlock();
                decode->runBand(band);
                gate.lock();
                // Rows that waited for it may be ready now.
                wakeWorkers();
                continue;
            }
            if (ending || nextBand >= bands) break;
            ++workersWaiting;
            gate.wait(kWork);
            --workersWaiting;
        }
        gate.unlock();
    }

    static void task(void* context, size_t) { static_cast<Run*>(context)->work(); }
};

StripPipe::StripPipe() = default;

StripPipe::~StripPipe() = default;

void StripPipe::end() {
    run_.reset();
    // A run's end is its decode's: kept only to tell a failure.
    if (decode_ != nullptr && decode_->started() &&
        decode_->waitThrough(decode_->bands() - 1) == kOk) {
        decode_.reset();
    }
}

Status StripPipe::finishDecode() {
    end();
    if (decode_ == nullptr) return kOk;
    const Status s = decode_->runAll();
    decode_.reset();
    return s;
}

void StripPipe::setDecoding(YccPlanes&& planes, int32_t level,
                            std::unique_ptr<hires::HiResBands> bands) {
    setPlanes(std::move(planes), level);
    decode_ = std::move(bands);
}

void StripPipe::setLevel(int32_t level) {
    end();
    state_.level = level;
}

void StripPipe::setOrientation(int32_t orientation) {
    end();
    state_.orientation = orientation;
}

void StripPipe::setPlanes(YccPlanes&& planes, int32_t level) {
    end();
    decode_.reset();
    state_.planes = std::move(planes);
    state_.planesLevel = level;
}

YccPlanes StripPipe::releasePlanes() {
    end();
    decode_.reset();
    YccPlanes planes = std::move(state_.planes);
    state_.planes = YccPlanes{};
    state_.planesLevel = -1;
    return planes;
}

// Starts converting the picture's rows from the read's top row down, on the
// pool. False (and no run) when the pool cannot take the work or memory is
// short: the read is then converted as it is.
bool StripPipe::start(const LevelRect& rect) {
    // A decode another run began is done and failed; turned rows read the
    // whole planes.
    if (decode_ != nullptr && (decode_->started() || state_.orientation != kOrientUpright))
        return false;
    int32_t width = 0;
    int32_t height = 0;
    pictureSize(state_, width, height);
    const size_t rowBytes = 3 * static_cast<size_t>(rect.right - rect.left);
    auto bandRows = static_cast<int32_t>(
        std::max<size_t>(kMinBandRows, (kPipeBandBytes + rowBytes - 1) / rowBytes));
    // Quarter-turned rows are built kTurnBlock at a time.
    if (quarterTurned(state_.orientation)) {
        bandRows = (bandRows + kTurnBlock - 1) / kTurnBlock * kTurnBlock;
    }
    const auto bandBytes = static_cast<size_t>(bandRows) * rowBytes;
    const auto ringBands = static_cast<int32_t>(kWindowBytes / bandBytes);
    // A read takes at most two bands more than its rows fill, and one more
    // band keeps a worker busy while it is copied.
    const int32_t readBands = (rect.bottom - rect.top + bandRows - 1) / bandRows + 1;
    if (ringBands < readBands + 1) return false;
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (run == nullptr) return false;
    run->reads = &state_;
    run->left = rect.left;
    run->right = rect.right;
    run->start = rect.top;
    run->height = height;
    run->bandRows = bandRows;
    run->bands = (height - rect.top + bandRows - 1) / bandRows;
    run->ringBands = ringBands;
    run->rowBytes = rowBytes;
    try {
        run->ring.resize(bandBytes * static_cast<size_t>(ringBands));
        // Empty until a turned band builds its rows there.
        run->turnRows.resize(static_cast<size_t>(ringBands));
        run->done.assign(static_cast<size_t>(run->bands), 0);
        run->results.assign(static_cast<size_t>(run->bands), kOk);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (decode_ != nullptr) {
        run->decode = decode_.get();
        run->decodeBands = decode_->bands();
    }
    // A loop for each worker; the reads take their share themselves.
    const size_t workers = decodeThreads() - 1;
    if (!run->tasks.start(workers, &Run::task, run.get())) return false;
    if (decode_ != nullptr) decode_->markStarted();
    run_ = std::move(run);
    return true;
}

bool StripPipe::serve(const LevelRect& rect, uint8_t* first, ptrdiff_t step, Status& status) {
    Run* run = run_.get();
    if (run == nullptr || run->left != rect.left || run->right != rect.right ||
        rect.top < run->start + run->released * run->bandRows)
        return false;
    const int32_t firstBand = (rect.top - run->start) / run->bandRows;
    const int32_t lastBand = (rect.bottom - 1 - run->start) / run->bandRows;
    if (lastBand - firstBand >= run->ringBands || lastBand >= run->bands) return false;
    run->gate.lock();
    // The bands above this read are done with. They are handed back half a
    // ring at a time, so that the workers waiting for slots wake once for
    // several bands, and at once when this read needs their slots.
    const int32_t lag = firstBand - run->released;
    if (lastBand >= run->released + run->ringBands || lag >= (run->ringBands + 1) / 2)
        run->release(firstBand);
    for (int32_t band = firstBand; band <= lastBand; ++band) {
        run->skipPassed();
        while (run->done[static_cast<size_t>(band)] == 0) {
            if (band == run->nextBand && run->slotFree(band)) {
                // No worker has it: this read converts it.
                ++run->nextBand;
                run->gate.unlock();
                const Status s = run->convert(band);
                run->gate.lock();
                run->finish(band, s);
                break;
            }
            run->readerWaitsFor = band;
            run->gate.wait(Run::kBandDone);
        }
    }
    run->readerWaitsFor = -1;
    status = kOk;
    for (int32_t band = firstBand; band <= lastBand && status == kOk; ++band) {
        status = run->results[static_cast<size_t>(band)];
    }
    run->gate.unlock();
    if (status != kOk) return true;
    for (int32_t r = rect.top; r < rect.bottom; ++r) {
        const int32_t band = (r - run->start) / run->bandRows;
        const int32_t line = (r - run->start) - band * run->bandRows;
        std::memcpy(first + (r - rect.top) * step,
                    run->slot(band) + static_cast<size_t>(line) * run->rowBytes, run->rowBytes);
    }
    return true;
}

bool StripPipe::read(const LevelRect& rect, uint8_t* first, ptrdiff_t step, bool mayStart,
                     Status& status) {
    if (serve(rect, first, step, status)) return true;
    end();
    if (!mayStart || !start(rect)) return false;
    if (serve(rect, first, step, status)) return true;
    end();
    return false;
}

}  // namespace pcd
