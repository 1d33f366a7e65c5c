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

struct StripPipe::Run {
    const ReadState* reads = nullptr;  // constant while the run lives
    // The decode whose bands are among the tasks (null: the planes are whole).
    hires::HiResBands* decode = nullptr;
    // With a decode, the tasks in the order they are taken: a band of rows
    // (from 0), or decode band -1 - v.
    std::vector<int32_t> order;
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
    // many bands the reads are done with, and whether the run is ending.
    std::vector<uint8_t> done;
    std::vector<Status> results;
    int32_t released = 0;
    bool ending = false;
    int32_t workersWaiting = 0;       // for the reads to pass a band (condition kSlotFree)
    int32_t workersAwaitingDone = 0;  // for a skipped band to end (condition kSlotFree)
    int32_t readerWaitsFor = -1;      // the band the read waits for (condition kBandDone)
    Gate gate;
    static constexpr int kSlotFree = 0;
    static constexpr int kBandDone = 1;
    BackgroundTasks tasks;

    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
        gate.lock();
        ending = true;
        gate.wakeAll(kSlotFree);
        gate.unlock();
        // Every band's outcome is in its result.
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

    void runBand(int32_t band) {
        gate.lock();
        while (!ending && !slotFree(band)) {
            const bool forDone = band < released + ringBands;
            (forDone ? workersAwaitingDone : workersWaiting) += 1;
            gate.wait(kSlotFree);
            (forDone ? workersAwaitingDone : workersWaiting) -= 1;
        }
        // A band the reads have passed is not wanted any more.
        const bool skip = ending || band < released;
        gate.unlock();
        Status s = kOk;
        LevelRect part{};
        part.top = static_cast<int16_t>(start + band * bandRows);
        part.bottom = static_cast<int16_t>(std::min(part.top + bandRows, height));
        part.left = static_cast<int16_t>(left);
        part.right = static_cast<int16_t>(right);
        if (!skip && decode != nullptr) s = decode->waitThrough(decodeBandFor(part.bottom));
        if (!skip && s == kOk) {
            // A band that throws is still marked done, so no read waits
            // for it in vain.
            const ovthread::Outcome ran = ovthread::guarded([&] {
                s = convertPart(*reads, part, slot(band), static_cast<ptrdiff_t>(rowBytes),
                                turnRows[static_cast<size_t>(band % ringBands)]);
            });
            if (ran != ovthread::Outcome::Done) s = kNoMemory;
        }
        gate.lock();
        results[static_cast<size_t>(band)] = s;
        done[static_cast<size_t>(band)] = 1;
        if (readerWaitsFor == band) gate.wakeAll(kBandDone);
        if (workersAwaitingDone > 0) gate.wakeAll(kSlotFree);
        gate.unlock();
    }

    // Under the gate: the bands before `band` are done with.
    void release(int32_t band) {
        if (band <= released) return;
        released = band;
        if (workersWaiting > 0) gate.wakeAll(kSlotFree);
    }

    // The last decode band the rows above `bottom` read: the chroma row
    // after the last one's pair is interpolated into it.
    int32_t decodeBandFor(int32_t bottom) const {
        return hires::HiResBands::bandOfRow(std::min(height - 1, bottom + 1));
    }

    // The tasks' order with a decode: each band of rows a few decode bands
    // after the last it reads, so that when a worker takes it those are
    // mostly done and it seldom waits.
    void orderTasks(int32_t lag) {
        const int32_t decodeBands = decode->bands();
        order.reserve(static_cast<size_t>(decodeBands + bands));
        int32_t next = 0;
        const auto needs = [&](int32_t band) {
            return decodeBandFor(std::min(height, start + (band + 1) * bandRows));
        };
        for (int32_t d = 0; d < decodeBands; ++d) {
            order.push_back(-1 - d);
            while (next < bands && needs(next) + lag <= d) order.push_back(next++);
        }
        while (next < bands) order.push_back(next++);
    }

    static void task(void* context, size_t index) {
        auto* run = static_cast<Run*>(context);
        const int32_t v = run->order.empty() ? static_cast<int32_t>(index) : run->order[index];
        if (v < 0) {
            run->decode->runBand(-1 - v);
        } else {
            run->runBand(v);
        }
    }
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
        if (decode_ != nullptr) {
            run->decode = decode_.get();
            run->orderTasks(static_cast<int32_t>(decodeThreads()));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t tasks = run->order.empty() ? static_cast<size_t>(run->bands) : run->order.size();
    if (!run->tasks.start(tasks, &Run::task, run.get())) return false;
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
        while (run->done[static_cast<size_t>(band)] == 0) {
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
