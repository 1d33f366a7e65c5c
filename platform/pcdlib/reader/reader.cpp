// Opening a pack, choosing level and orientation, and producing the rows of a
// rectangle: upright stored levels stream their row-pair records from the file
// strip by strip; other levels and turned reads work from whole planes kept in
// the handle, made (for levels 4 and 5: decoded) at the first read.
#include "platform/pcdlib/reader/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/pcdlib/cache/planecache.h"
#include "platform/pcdlib/pool.h"
#include "platform/pcdlib/colour/render.h"
#include "platform/pcdlib/cache/walkcache.h"

PcdImage::~PcdImage() {
    // The conversion ahead reads the planes: it ends before they go.
    pipe.reset();
    if (planesLevel >= 4) pcd::keepPlanes(planes);
}

namespace pcd {

namespace {

constexpr int32_t kMaxWidth = 3072;  // widest level; every row buffer below fits it

// Rows a quarter-turned read builds per pass over the planes. Such a read walks
// the stored picture column by column; taking neighbouring columns together
// uses each cache line it loads several times. Wider blocks measured slower
// (more output rows written at once), narrower ones no faster.
constexpr int32_t kTurnBlock = 8;

// The colour conversion of the coded levels runs on the pool only in pieces
// worth waking it for. A read of at least kParallelPixels is split among the
// threads as it is; a smaller one (the filter's strips, a few rows) is served
// from rows converted ahead, up to kWindowBytes of them (56 rows of 16Base).
// Windows of 256 KiB to 1 MiB measured within a few per cent of each other
// in speed; with 768 KiB and more the peak memory of a whole 16Base job grew
// by about the window's size, with 512 KiB by about 200 KiB.
constexpr int64_t kParallelPixels = int64_t{1} << 17;
constexpr size_t kWindowBytes = size_t{512} * 1024;
// Fewest rows a thread is given of one conversion.
constexpr int32_t kMinBandRows = 4;

// Ends the conversion ahead, if one is under way. Whatever changes what the
// handle reads (level, planes, turn) ends it first: the conversion reads them.
void endPipe(PcdImage& image);

void dropCaches(PcdImage& image) {
    endPipe(image);
    image.planes = YccPlanes{};
    image.planesLevel = -1;
    std::vector<uint8_t>().swap(image.turnRows);
    image.lastReadBottom = -1;
}

// Makes image.planes hold the current level; the Huffman-coded levels are
// decoded here, by the first read that needs them.
Status ensurePlanes(PcdImage& image) {
    const int32_t level = image.level;
    if (image.planesLevel == level) return kOk;
    dropCaches(image);  // another level's planes: no more use, and in the way of the peak
    YccPlanes planes;
    Status s = kOk;
    if (level == 0) {
        s = makeLevel0Planes(image.file, planes);
    } else if (level <= 3) {
        s = loadStoredPlanes(image.file, level, planes);
    } else {
        Status& failure = image.hiresFailure[level - 4];
        if (failure != kOk) return failure;
        s = decodeHiRes(image.file, image.info, level, planes, &image.hiresRows);
        if (s == kOk && !planesFit(planes, level)) s = kCorrupt;
        // Memory may be there next time; the data will not change.
        if (s == kCorrupt) failure = s;
        if (s == kOk) image.hiresReadable[level - 4] = true;
    }
    if (s != kOk) return s;
    image.planes = std::move(planes);
    image.planesLevel = level;
    return kOk;
}

// Where the rows of a level's planes lie: luma row r at
// y + (r / 2 - firstPair) * pairStride + (r % 2) * oddOffset, chroma row k at
// c + (k - firstPair) * chromaStride. Covers both the file's interleaved
// records and separate planes.
struct PlaneView {
    const uint8_t* y;
    const uint8_t* c1;
    const uint8_t* c2;
    ptrdiff_t pairStride;
    ptrdiff_t oddOffset;
    ptrdiff_t chromaStride;
    int32_t firstPair;
};

template <class Sink>
Status produceUpright(PcdImage& image, const LevelRect& rect, Sink& sink) {
    const int32_t w = levelWidth(image.level);
    const int32_t h = levelHeight(image.level);
    const int32_t cw = w / 2;
    const int32_t ch = h / 2;
    PlaneView view{};
    if (image.level >= 1 && image.level <= 3 && image.planesLevel != image.level) {
        // Only the records that hold these rows, plus the next chroma row.
        const int32_t k0 = rect.top >> 1;
        int32_t k1 = ((rect.bottom - 1) >> 1) + 1;
        if (k1 > ch - 1) k1 = ch - 1;
        const size_t record = 3 * static_cast<size_t>(w);
        const size_t bytes = record * static_cast<size_t>(k1 - k0 + 1);
        try {
            if (image.records.size() < bytes) image.records.resize(bytes);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        if (!image.file.readAt(storedLevelOffset(image.level) + record * static_cast<size_t>(k0),
                               image.records.data(), bytes)) {
            return kCorrupt;
        }
        const uint8_t* base = image.records.data();
        view = PlaneView{base,
                         base + 2 * w,
                         base + 2 * w + cw,
                         static_cast<ptrdiff_t>(record),
                         w,
                         static_cast<ptrdiff_t>(record),
                         k0};
    } else {
        Status s = ensurePlanes(image);
        if (s != kOk) return s;
        const YccPlanes& p = image.planes;
        view = PlaneView{p.y.data(), p.c1.data(), p.c2.data(), 2 * static_cast<ptrdiff_t>(w), w, cw,
                         0};
    }

    std::array<uint8_t, kMaxWidth + 2> u;
    std::array<uint8_t, kMaxWidth + 2> v;
    const int32_t j0 = rect.left >> 1;
    const int32_t pairs = ((rect.right - 1) >> 1) - j0 + 1;
    const int32_t skip = rect.left & 1;
    const int32_t n = rect.right - rect.left;
    for (int32_t r = rect.top; r < rect.bottom; ++r) {
        const int32_t k = r >> 1;
        const uint8_t* y =
            view.y + (k - view.firstPair) * view.pairStride + (r & 1) * view.oddOffset + rect.left;
        const ptrdiff_t at = (k - view.firstPair) * view.chromaStride;
        const ptrdiff_t next = ((r & 1) != 0 && k + 1 < ch) ? view.chromaStride : 0;
        interpolateRow(view.c1 + at, view.c1 + at + next, cw, j0, pairs, u.data());
        interpolateRow(view.c2 + at, view.c2 + at + next, cw, j0, pairs, v.data());
        sink(r, y, u.data() + skip, v.data() + skip, n);
    }
    return kOk;
}

// Turned reads take each pixel's chroma from the subsampled planes through the
// same interpolation as upright reads (interpolateRow over the few stored
// columns needed), so they match the upright picture turned and need no
// full-resolution chroma.
template <class Sink>
Status produceTurned(PcdImage& image, const LevelRect& rect, Sink& sink,
                     std::vector<uint8_t>& turnRows) {
    Status s = ensurePlanes(image);
    if (s != kOk) return s;
    const YccPlanes& p = image.planes;
    const int32_t w = p.width;
    const int32_t h = p.height;
    const int32_t cw = w / 2;
    const int32_t ch = h / 2;
    const int32_t n = rect.right - rect.left;
    const bool half = image.orientation == kOrientHalfTurn;
    const size_t block = static_cast<size_t>(half ? 1 : kTurnBlock) * static_cast<size_t>(n);
    try {
        if (turnRows.size() < 3 * block) turnRows.resize(3 * block);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    uint8_t* ty = turnRows.data();
    uint8_t* tu = ty + block;
    uint8_t* tv = tu + block;
    std::array<uint8_t, kMaxWidth + 2> u;
    std::array<uint8_t, kMaxWidth + 2> v;
    // Chroma of stored row sy, columns 2*j0 .. 2*(j0+pairs)-1, into u and v from index 0.
    auto chroma = [&](int32_t sy, int32_t j0, int32_t pairs) {
        const int32_t k = sy >> 1;
        const ptrdiff_t at = static_cast<ptrdiff_t>(k) * cw;
        const ptrdiff_t next = ((sy & 1) != 0 && k + 1 < ch) ? cw : 0;
        interpolateRow(p.c1.data() + at, p.c1.data() + at + next, cw, j0, pairs, u.data());
        interpolateRow(p.c2.data() + at, p.c2.data() + at + next, cw, j0, pairs, v.data());
    };

    if (half) {
        // out(x, r) = in(W-1-x, H-1-r): stored columns x1 down to x0 of one stored row.
        const int32_t x0 = w - rect.right;
        const int32_t x1 = w - 1 - rect.left;
        const int32_t j0 = x0 >> 1;
        const int32_t pairs = (x1 >> 1) - j0 + 1;
        for (int32_t r = rect.top; r < rect.bottom; ++r) {
            const int32_t sy = h - 1 - r;
            chroma(sy, j0, pairs);
            const uint8_t* y = p.y.data() + static_cast<ptrdiff_t>(sy) * w;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t sx = x1 - i;
                ty[i] = y[sx];
                tu[i] = u[static_cast<size_t>(sx - 2 * j0)];
                tv[i] = v[static_cast<size_t>(sx - 2 * j0)];
            }
            sink(r, ty, tu, tv, n);
        }
        return kOk;
    }

    // Quarter turns: output row r is stored column sx(r), output column
    // left + i is stored row sy(i).
    //   counter-clockwise: out(x, r) = in(W-1-r, x)
    //   clockwise:         out(x, r) = in(r, H-1-x)
    const bool ccw = image.orientation == kOrientCounterClockwise;
    for (int32_t r0 = rect.top; r0 < rect.bottom; r0 += kTurnBlock) {
        const int32_t rows = std::min(kTurnBlock, rect.bottom - r0);
        const int32_t x0 = ccw ? w - r0 - rows : r0;  // the block's stored columns x0 .. x0+rows-1
        const int32_t j0 = x0 >> 1;
        const int32_t pairs = ((x0 + rows - 1) >> 1) - j0 + 1;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t sy = ccw ? rect.left + i : h - 1 - rect.left - i;
            chroma(sy, j0, pairs);
            const uint8_t* y = p.y.data() + static_cast<ptrdiff_t>(sy) * w;
            for (int32_t b = 0; b < rows; ++b) {
                const int32_t sx = ccw ? w - 1 - (r0 + b) : r0 + b;
                const size_t at =
                    static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(i);
                ty[at] = y[sx];
                tu[at] = u[static_cast<size_t>(sx - 2 * j0)];
                tv[at] = v[static_cast<size_t>(sx - 2 * j0)];
            }
        }
        for (int32_t b = 0; b < rows; ++b) {
            const size_t at = static_cast<size_t>(b) * static_cast<size_t>(n);
            sink(r0 + b, ty + at, tu + at, tv + at, n);
        }
    }
    return kOk;
}

template <class Sink>
Status produce(PcdImage& image, const LevelRect& rect, Sink& sink) {
    if (!rectInPicture(image, rect)) return kBadRectangle;
    // A stored level is read whole or not at all, whichever rows are asked for.
    if (image.level <= 3 && !storedLevelInFile(image.file.size(), image.level)) return kCorrupt;
    if (image.orientation == kOrientUpright) return produceUpright(image, rect, sink);
    return produceTurned(image, rect, sink, image.turnRows);
}

// Converts `part` of a coded level whose planes are there into rows
// out + (r - part.top) * step; a turned part builds its rows in `turnRows`.
// Reads only the handle, so parts convert side by side.
Status convertPart(PcdImage& image, const LevelRect& part, uint8_t* out, ptrdiff_t step,
                   std::vector<uint8_t>& turnRows) {
    const int32_t top = part.top;
    auto sink = [&](int32_t r, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n) {
        convertRowBgr(y, u, v, n, out + (r - top) * step);
    };
    return image.orientation == kOrientUpright ? produceUpright(image, part, sink)
                                               : produceTurned(image, part, sink, turnRows);
}

// Converts the rectangle into rows first + (r - rect.top) * step, its rows
// shared out in bands among the pool's threads.
Status convertBands(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    const int32_t rows = rect.bottom - rect.top;
    const int32_t threads = static_cast<int32_t>(decodeThreads());
    const bool quarter =
        image.orientation == kOrientClockwise || image.orientation == kOrientCounterClockwise;
    // Twice as many bands as threads evens out threads that wake late. A
    // turned band builds its rows in a buffer of its own; those buffers
    // together stay within kWindowBytes, whatever the number of threads.
    int32_t wanted = 2 * threads;
    if (image.orientation != kOrientUpright) {
        const size_t scratch = 3 * static_cast<size_t>(quarter ? kTurnBlock : 1) *
                               static_cast<size_t>(rect.right - rect.left);
        const auto fit = static_cast<int32_t>(std::max<size_t>(1, kWindowBytes / scratch));
        if (fit < wanted) wanted = std::min(threads, fit);
    }
    int32_t bandRows = std::max(kMinBandRows, (rows + wanted - 1) / wanted);
    // Quarter-turned rows are built kTurnBlock at a time.
    if (quarter) bandRows = (bandRows + kTurnBlock - 1) / kTurnBlock * kTurnBlock;
    const size_t bands = static_cast<size_t>((rows + bandRows - 1) / bandRows);
    std::vector<std::vector<uint8_t>> turnRows;
    std::vector<Status> results;
    try {
        turnRows.resize(bands);
        results.resize(bands, kOk);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    parallelFor(bands, [&](size_t band) {
        LevelRect part = rect;
        part.top = static_cast<int16_t>(rect.top + static_cast<int32_t>(band) * bandRows);
        part.bottom = static_cast<int16_t>(std::min<int32_t>(part.top + bandRows, rect.bottom));
        results[band] =
            convertPart(image, part, first + (part.top - rect.top) * step, step, turnRows[band]);
    });
    for (const Status s : results) {
        if (s != kOk) return s;
    }
    return kOk;
}

}  // namespace

struct StripPipe {
    PcdImage* image = nullptr;
    int32_t orientation = 0;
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
    // many bands the reads are done with, and whether the pipe is ending.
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

    StripPipe() = default;
    StripPipe(const StripPipe&) = delete;
    StripPipe& operator=(const StripPipe&) = delete;
    ~StripPipe() {
        gate.lock();
        ending = true;
        gate.wakeAll(kSlotFree);
        gate.unlock();
        tasks.wait();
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
        if (!skip) {
            LevelRect part{};
            part.top = static_cast<int16_t>(start + band * bandRows);
            part.bottom = static_cast<int16_t>(std::min(part.top + bandRows, height));
            part.left = static_cast<int16_t>(left);
            part.right = static_cast<int16_t>(right);
            s = convertPart(*image, part, slot(band), static_cast<ptrdiff_t>(rowBytes),
                            turnRows[static_cast<size_t>(band % ringBands)]);
        }
        gate.lock();
        results[static_cast<size_t>(band)] = s;
        done[static_cast<size_t>(band)] = 1;
        if (readerWaitsFor == band) gate.wakeAll(kBandDone);
        if (workersAwaitingDone > 0) gate.wakeAll(kSlotFree);
        gate.unlock();
    }

    static void task(void* context, size_t band) {
        static_cast<StripPipe*>(context)->runBand(static_cast<int32_t>(band));
    }
};

void StripPipeDeleter::operator()(StripPipe* pipe) const {
    delete pipe;
}

namespace {

// The bands a pipe converts at a time: large enough that the hand-over costs
// little beside the conversion, small enough that many fit in the ring.
constexpr size_t kPipeBandBytes = size_t{32} * 1024;

void endPipe(PcdImage& image) {
    image.pipe.reset();
}

// Starts converting the picture's rows from the read's top row down, on the
// pool. False (and no pipe) when the pool cannot take the work or memory
// is short: the read is then converted as it is.
bool startPipe(PcdImage& image, const LevelRect& rect, int32_t height) {
    const size_t rowBytes = 3 * static_cast<size_t>(rect.right - rect.left);
    const bool quarter =
        image.orientation == kOrientClockwise || image.orientation == kOrientCounterClockwise;
    auto bandRows = static_cast<int32_t>(
        std::max<size_t>(kMinBandRows, (kPipeBandBytes + rowBytes - 1) / rowBytes));
    // Quarter-turned rows are built kTurnBlock at a time.
    if (quarter) bandRows = (bandRows + kTurnBlock - 1) / kTurnBlock * kTurnBlock;
    const auto bandBytes = static_cast<size_t>(bandRows) * rowBytes;
    const auto ringBands = static_cast<int32_t>(kWindowBytes / bandBytes);
    // A read takes at most two bands more than its rows fill, and one more
    // band keeps a worker busy while it is copied.
    const int32_t readBands = (rect.bottom - rect.top + bandRows - 1) / bandRows + 1;
    if (ringBands < readBands + 1) return false;
    StripPipePtr pipe(new (std::nothrow) StripPipe);
    if (pipe == nullptr) return false;
    pipe->image = &image;
    pipe->orientation = image.orientation;
    pipe->left = rect.left;
    pipe->right = rect.right;
    pipe->start = rect.top;
    pipe->height = height;
    pipe->bandRows = bandRows;
    pipe->bands = (height - rect.top + bandRows - 1) / bandRows;
    pipe->ringBands = ringBands;
    pipe->rowBytes = rowBytes;
    try {
        pipe->ring.resize(bandBytes * static_cast<size_t>(ringBands));
        // Empty until a turned band builds its rows there.
        pipe->turnRows.resize(static_cast<size_t>(ringBands));
        pipe->done.assign(static_cast<size_t>(pipe->bands), 0);
        pipe->results.assign(static_cast<size_t>(pipe->bands), kOk);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!pipe->tasks.start(static_cast<size_t>(pipe->bands), &StripPipe::task, pipe.get()))
        return false;
    image.pipe = std::move(pipe);
    return true;
}

// Under the gate: the bands before `band` are done with.
void release(StripPipe& pipe, int32_t band) {
    if (band <= pipe.released) return;
    pipe.released = band;
    if (pipe.workersWaiting > 0) pipe.gate.wakeAll(StripPipe::kSlotFree);
}

// Serves a read from the pipe: false when the pipe does not hold its rows
// (other columns or turn, rows the reads are done with, or too many).
bool readFromPipe(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step,
                  Status& status) {
    StripPipe* pipe = image.pipe.get();
    if (pipe == nullptr || pipe->orientation != image.orientation || pipe->left != rect.left ||
        pipe->right != rect.right || rect.top < pipe->start + pipe->released * pipe->bandRows)
        return false;
    const int32_t firstBand = (rect.top - pipe->start) / pipe->bandRows;
    const int32_t lastBand = (rect.bottom - 1 - pipe->start) / pipe->bandRows;
    if (lastBand - firstBand >= pipe->ringBands || lastBand >= pipe->bands) return false;
    pipe->gate.lock();
    // The bands above this read are done with. They are handed back half a
    // ring at a time, so that the workers waiting for slots wake once for
    // several bands, and at once when this read needs their slots.
    const int32_t lag = firstBand - pipe->released;
    if (lastBand >= pipe->released + pipe->ringBands || lag >= (pipe->ringBands + 1) / 2)
        release(*pipe, firstBand);
    for (int32_t band = firstBand; band <= lastBand; ++band) {
        while (pipe->done[static_cast<size_t>(band)] == 0) {
            pipe->readerWaitsFor = band;
            pipe->gate.wait(StripPipe::kBandDone);
        }
    }
    pipe->readerWaitsFor = -1;
    status = kOk;
    for (int32_t band = firstBand; band <= lastBand && status == kOk; ++band) {
        status = pipe->results[static_cast<size_t>(band)];
    }
    pipe->gate.unlock();
    if (status != kOk) return true;
    for (int32_t r = rect.top; r < rect.bottom; ++r) {
        const int32_t band = (r - pipe->start) / pipe->bandRows;
        const int32_t line = (r - pipe->start) - band * pipe->bandRows;
        std::memcpy(first + (r - rect.top) * step,
                    pipe->slot(band) + static_cast<size_t>(line) * pipe->rowBytes, pipe->rowBytes);
    }
    return true;
}

// A small read of a coded level, from the pipe when it holds the rows. A
// full-width read that follows on from the previous one (or is the first)
// starts a pipe from its top row when none serves it.
bool readPiped(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step,
               Status& status) {
    if (readFromPipe(image, rect, first, step, status)) return true;
    endPipe(image);
    int32_t width = 0;
    int32_t height = 0;
    pictureSize(image, width, height);
    const bool followsOn =
        image.lastReadBottom < 0 || rect.top == image.lastReadBottom || rect.top == 0;
    if (!followsOn || rect.left != 0 || rect.right != width) return false;
    if (!startPipe(image, rect, height)) return false;
    if (readFromPipe(image, rect, first, step, status)) return true;
    endPipe(image);
    return false;
}

// Whether a Huffman-coded level can be read, walked at most once per handle,
// and not at all when a handle on the same unchanged file walked it before.
Status checkHiResReadable(PcdImage& image, int32_t level) {
    Status s = checkHiResLayout(image.info, image.file.size(), level);
    if (s != kOk) return s;
    Status& failure = image.hiresFailure[level - 4];
    if (failure != kOk) return failure;
    if (image.hiresReadable[level - 4]) return kOk;
    const FileIdentity& id = image.file.identity();
    // What this handle has not walked yet may have been walked by another.
    if (!image.hiresRows.has4) {
        if (const auto kept = findWalk(id)) image.hiresRows = *kept;
    }
    const bool walked = level == 4 ? image.hiresRows.has4 : image.hiresRows.has16;
    if (!walked) {
        s = walkHiRes(image.file, image.info, level, &image.hiresRows);
        if (s == kCorrupt) failure = s;
        if (s == kOk && id.settled) {
            keepWalk(id, std::make_shared<const hires::HiResIndex>(image.hiresRows));
        }
    }
    if (s == kOk) {
        image.hiresReadable[level - 4] = true;
        if (level == 5) image.hiresReadable[0] = true;  // its walk went through the 4Base rows
    }
    return s;
}

}  // namespace

Status openImage(const char* fileName, PcdImage*& image) {
    image = nullptr;
    auto* opened = new (std::nothrow) PcdImage;
    if (opened == nullptr) return kNoMemory;
    Status s = opened->file.open(fileName);
    if (s == kOk) s = readPackInfo(opened->file, opened->info);
    if (s != kOk) {
        delete opened;
        return s;
    }
    image = opened;
    return kOk;
}

Status selectLevel(PcdImage& image, int32_t level) {
    if (level < 0 || level >= kLevelCount) return kBadArgument;
    endPipe(image);
    // Callers probe every level this way: a stored level by the file
    // length, a Huffman-coded one by a walk over its rows (it decodes at its
    // first read).
    if (level <= 3 && !storedLevelInFile(image.file.size(), level)) return kCorrupt;
    if (level >= 4) {
        const Status s = checkHiResReadable(image, level);
        if (s != kOk) return s;
    }
    if (level != image.planesLevel) dropCaches(image);  // keep memory to the level in use
    image.level = level;
    return kOk;
}

Status applyOrientation(PcdImage& image, int32_t orientation) {
    endPipe(image);
    image.lastReadBottom = -1;
    switch (orientation) {
    case kOrientUpright:
    case kOrientClockwise:
    case kOrientHalfTurn:
    case kOrientCounterClockwise: image.orientation = orientation; return kOk;
    default: return kBadArgument;
    }
}

void pictureSize(const PcdImage& image, int32_t& width, int32_t& height) {
    width = levelWidth(image.level);
    height = levelHeight(image.level);
    if (image.orientation == kOrientClockwise || image.orientation == kOrientCounterClockwise) {
        std::swap(width, height);
    }
}

bool rectInPicture(const PcdImage& image, const LevelRect& r) {
    int32_t width = 0;
    int32_t height = 0;
    pictureSize(image, width, height);
    return r.top >= 0 && r.left >= 0 && r.top < r.bottom && r.left < r.right &&
           r.bottom <= height && r.right <= width;
}

Status readBgr(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    // The coded levels are large enough to convert on the pool; the stored
    // ones convert faster than the pool wakes.
    if (image.level >= 4 && decodeThreads() > 1 && rectInPicture(image, rect)) {
        const Status s = ensurePlanes(image);
        if (s != kOk) return s;
        const int64_t pixels = int64_t{rect.bottom - rect.top} * int64_t{rect.right - rect.left};
        if (pixels < kParallelPixels) {
            Status piped = kOk;
            const bool served = readPiped(image, rect, first, step, piped);
            image.lastReadBottom = rect.bottom;
            if (served) return piped;
        }
        endPipe(image);
        image.lastReadBottom = rect.bottom;
        return convertBands(image, rect, first, step);
    }
    endPipe(image);
    const int32_t top = rect.top;
    auto sink = [&](int32_t r, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n) {
        convertRowBgr(y, u, v, n, first + (r - top) * step);
    };
    return produce(image, rect, sink);
}

Status readYcc(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    endPipe(image);
    const int32_t top = rect.top;
    auto sink = [&](int32_t r, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n) {
        uint8_t* out = first + (r - top) * step;
        for (int32_t i = 0; i < n; ++i) {
            out[3 * i] = y[i];
            out[3 * i + 1] = u[i];
            out[3 * i + 2] = v[i];
        }
    };
    return produce(image, rect, sink);
}

}  // namespace pcd
