#include "host/rendered_rows.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "host/colour_render.h"
#include "host/ordered_bands.h"
#include "host/scratch.h"

namespace pcdhost {

namespace {

// A band is some 64 Ki pixels (16Base: 21 rows, 192 KiB of YCC; Base: 85
// rows), enough work that handing it to a worker costs little beside it,
// and with two bands a thread in flight the rows held stay a few MiB.
constexpr int32_t kBandPixels = 1 << 16;
constexpr int32_t kSlotsPerThread = 2;

// Below this many pixels (Base is 393 216) the bands are rendered on the
// reading thread: the whole rendering takes about as long as starting and
// waking the workers would, and they would only wait for the rows.
constexpr int64_t kPixelsForWorkers = int64_t{1} << 20;

// Two workers keep up with the decode (the memo makes a 16Base picture
// some 10 ms of rendering); the writer's own workers (a PNG's bands, a
// TIFF's strips) take from the same budget, and with more threads here
// they found it spent: a 16Base PNG in another space took three times the
// default's time on 8 cores, its bands compressed on one thread.
constexpr unsigned kMostRenderThreads = 2;

unsigned renderThreads(const OvcLevelInfo& description, unsigned threads) {
    const int64_t pixels = int64_t{description.width} * description.height;
    return pixels < kPixelsForWorkers ? 1u : std::clamp(threads, 1u, kMostRenderThreads);
}

int32_t bandRowsOf(const OvcLevelInfo& description) {
    return std::clamp<int32_t>(kBandPixels / std::max<int32_t>(1, description.width), 1,
                               std::max<int32_t>(1, description.height));
}

// A band's rows, left uninitialised: every byte is written before it is read.
struct Band {
    std::unique_ptr<uint8_t[]> ycc;
    std::unique_ptr<uint8_t[]> rgb;  // rendered: bytes at depth 8, uint16_t at 16
};

class BandRenderer {
public:
    BandRenderer(const OvcLevelInfo& description, const ColourRenderer& renderer, int depth,
                 const WriteSettings& settings, RowWriter& writer, const RowProgress& progress)
        : description_(description),
          renderer_(renderer),
          depth_(depth),
          writer_(writer),
          progress_(progress),
          bandRows_(bandRowsOf(description)),
          inBytes_(static_cast<size_t>(description.width) * 3),
          outBytes_(inBytes_ * static_cast<size_t>(depth / 8)),
          bands_(
              (description.height + bandRows_ - 1) / bandRows_,
              renderThreads(description, settings.threads),
              std::min(kSlotsPerThread *
                           static_cast<int32_t>(renderThreads(description, settings.threads)),
                       (description.height + bandRows_ - 1) / bandRows_),
              settings.budget != nullptr ? *settings.budget : ovthread::processBudget(),
              [this](int32_t index) { render(index); },
              [this](int32_t index, ovthread::Outcome outcome) { return emit(index, outcome); }) {
        slots_.resize(static_cast<size_t>(bands_.slots()));
        for (Band& band : slots_) {
            band.ycc.reset(new uint8_t[static_cast<size_t>(bandRows_) * inBytes_]);
            band.rgb.reset(new uint8_t[static_cast<size_t>(bandRows_) * outBytes_]);
        }
    }
    BandRenderer(const BandRenderer&) = delete;
    BandRenderer& operator=(const BandRenderer&) = delete;
    ~BandRenderer() { bands_.stop(); }

    OvcRowReader reader() {
        OvcRowReader reader{};
        reader.begin = &BandRenderer::begin;
        reader.row = &BandRenderer::row;
        reader.progress = progress_ ? &BandRenderer::tell : nullptr;
        reader.user = this;
        reader.depth = OVC_DEPTH_YCC;
        return reader;
    }

    // After the read: the bands still out written, in order.
    bool finish() {
        if (rows_ != description_.height) {
            error_ = "the library ended the picture before its last row";
            return false;
        }
        return bands_.emitUpTo(bandCount(), true);
    }

    void rethrow() const {
        if (thrown_) std::rethrow_exception(thrown_);
    }
    const std::string& error() const { return error_; }
    bool writerFailed() const { return writerFailed_; }

private:
    int32_t bandCount() const { return (description_.height + bandRows_ - 1) / bandRows_; }
    int32_t rowsOf(int32_t index) const {
        return std::min(bandRows_, description_.height - index * bandRows_);
    }
    Band& slot(int32_t index) { return slots_[static_cast<size_t>(index % bands_.slots())]; }

    static int32_t begin(void* user, const OvcLevelInfo* info) {
        BandRenderer& self = *static_cast<BandRenderer*>(user);
        if (info->width == self.description_.width && info->height == self.description_.height)
            return 1;
        self.error_ = "the library described the picture as " + std::to_string(info->width) + "x" +
                      std::to_string(info->height) + " on the second look";
        return 0;
    }

    // On the reading thread: the row into its band's slot; a full band to
    // the workers, and what they finished written out.
    static int32_t row(void* user, const void* samples, int32_t /*y*/) {
        BandRenderer& self = *static_cast<BandRenderer*>(user);
        try {
            if (self.rows_ >= self.description_.height) {
                self.error_ = "the library gave more rows than the picture has";
                return 0;
            }
            const int32_t index = self.rows_ / self.bandRows_;
            const int32_t within = self.rows_ % self.bandRows_;
            if (within == 0 && !self.bands_.makeRoom(index)) return 0;
            std::memcpy(self.slot(index).ycc.get() + static_cast<size_t>(within) * self.inBytes_,
                        samples, self.inBytes_);
            ++self.rows_;
            if (within + 1 == self.rowsOf(index) && !self.bands_.queue(index)) return 0;
            return 1;
        } catch (...) {
            self.thrown_ = std::current_exception();
            return 0;
        }
    }

    static int32_t tell(void* user, int32_t rows, int32_t height) {
        BandRenderer& self = *static_cast<BandRenderer*>(user);
        try {
            self.progress_(rows, height);
            return 1;
        } catch (...) {
            self.thrown_ = std::current_exception();
            return 0;
        }
    }

    // On any thread: reads and changes only the band's own slot.
    void render(int32_t index) {
        Band& band = slot(index);
        const int32_t rows = rowsOf(index);
        // A memo lent for the band and given back: the picture's bands share
        // as many memos as run at once, each warmed by the bands before.
        if (depth_ == 16) {
            const auto lent = memos16_.take();
            RenderMemo<uint16_t>& memo = *lent;
            for (int32_t r = 0; r < rows; ++r)
                renderer_.row16(band.ycc.get() + static_cast<size_t>(r) * inBytes_,
                                description_.width,
                                reinterpret_cast<uint16_t*>(band.rgb.get() +
                                                            static_cast<size_t>(r) * outBytes_),
                                memo);
        } else {
            const auto lent = memos8_.take();
            RenderMemo<uint8_t>& memo = *lent;
            for (int32_t r = 0; r < rows; ++r)
                renderer_.row8(band.ycc.get() + static_cast<size_t>(r) * inBytes_,
                               description_.width,
                               band.rgb.get() + static_cast<size_t>(r) * outBytes_, memo);
        }
    }

    // On the reading thread, in order.
    bool emit(int32_t index, ovthread::Outcome outcome) {
        if (outcome == ovthread::Outcome::NoMemory) {
            thrown_ = std::make_exception_ptr(std::bad_alloc());
            return false;
        }
        if (outcome != ovthread::Outcome::Done) {
            error_ = "the rendering of the picture failed";
            return false;
        }
        const Band& band = slot(index);
        for (int32_t r = 0; r < rowsOf(index); ++r) {
            if (!writer_.row(band.rgb.get() + static_cast<size_t>(r) * outBytes_)) {
                writerFailed_ = true;
                return false;
            }
        }
        return true;
    }

    const OvcLevelInfo& description_;
    const ColourRenderer& renderer_;
    int depth_;
    RowWriter& writer_;
    const RowProgress& progress_;
    int32_t bandRows_;
    size_t inBytes_;
    size_t outBytes_;
    std::vector<Band> slots_;
    ScratchPool<RenderMemo<uint8_t>> memos8_;
    ScratchPool<RenderMemo<uint16_t>> memos16_;
    int32_t rows_ = 0;
    std::string error_;
    bool writerFailed_ = false;
    std::exception_ptr thrown_;
    OrderedBands bands_;  // last: its workers end before the rest goes
};

}  // namespace

bool streamRenderedPicture(const FilterOperations& filter, const std::string& file,
                           const OvcLevelInfo& description, const ColourRenderer& renderer,
                           int depth, const WriteSettings& settings, RowWriter& writer,
                           const RowProgress& progress, std::string& error) {
    BandRenderer bands(description, renderer, depth, settings, writer, progress);
    const OvcRowReader reader = bands.reader();
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), description.level, &reader, &failure);
    bands.rethrow();
    if (bands.writerFailed()) return false;
    if (result != OVC_OK && !bands.error().empty()) {
        error = bands.error();
        return false;
    }
    if (!succeeded(result, failure, error)) return false;
    if (bands.finish()) return true;
    bands.rethrow();
    if (!bands.writerFailed()) error = bands.error();
    return false;
}

}  // namespace pcdhost
