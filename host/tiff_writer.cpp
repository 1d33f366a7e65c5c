// TIFF by libtiff: RGB, 8 or 16 bits, deflate with the horizontal
// predictor, the scanner's tags, an EXIF directory of the scan and the XMP
// packet (tag 700) from the pack. libtiff seeks back to
// finish a file, which standard output may not allow, so the file is built
// in memory and written out whole when complete. The strips are
// independent, so they are predicted and deflated here, on workers as
// their rows come in (libdeflate, which libtiff maps anyway), and handed to
// libtiff in order as raw strips: the bytes never depend on the threads.
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"
#include "host/ordered_bands.h"
#include "host/scratch.h"
#include "host/writer_module.h"

namespace pcdhost {

namespace {

// The growing file that libtiff reads and writes through the procedures below.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool outOfMemory = false;  // a write found no room to grow the file
};

tsize_t readProc(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size < 0 || file.at >= file.bytes.size()) return 0;
    const size_t n = std::min(static_cast<size_t>(size), file.bytes.size() - file.at);
    std::memcpy(buffer, file.bytes.data() + file.at, n);
    file.at += n;
    return static_cast<tsize_t>(n);
}

tsize_t writeProc(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size < 0) return -1;
    const size_t n = static_cast<size_t>(size);
    try {
        if (file.at + n > file.bytes.size()) file.bytes.resize(file.at + n);
    } catch (const std::bad_alloc&) {
        file.outOfMemory = true;
        return -1;
    } catch (...) {
        return -1;
    }
    std::memcpy(file.bytes.data() + file.at, buffer, n);
    file.at += n;
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file.at;
    if (whence == SEEK_END) base = file.bytes.size();
    const uint64_t target = base + offset;
    if (target > (uint64_t{1} << 32)) return static_cast<toff_t>(-1);
    file.at = static_cast<size_t>(target);
    return target;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

int mapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

// libtiff's default handlers print to standard error on their own; the
// writer says what failed instead.
void quietHandler(const char*, const char*, va_list) {}

struct TiffHandlers {
    TiffHandlers() {
        TIFFSetErrorHandler(quietHandler);
        TIFFSetWarningHandler(quietHandler);
    }
};

// The deflate level of libtiff's own default.
constexpr int kDeflateLevel = 6;
// Strips in flight per thread: one compressed while the next fills; and at
// most this many in all (4 MiB of rows), so that a machine of many cores
// does not hold many times the rows a few cores keep busy.
constexpr int32_t kStripsPerThread = 2;
constexpr int32_t kMostStrips = 16;

// A libdeflate compressor, kept by a worker from strip to strip.
struct Compressor {
    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() {
        if (state != nullptr) libdeflate_free_compressor(state);
    }
    libdeflate_compressor* state = nullptr;
};

ScratchPool<Compressor>& compressorPool() {
    static ScratchPool<Compressor> pool;
    return pool;
}

// One strip's rows (predicted in place) and its compressed bytes.
struct Strip {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> out;
    bool ok = false;
};

// TIFF's horizontal predictor over one row of R, G, B samples of type T:
// each sample less the one of its channel to the left.
template <typename T>
void predictRow(uint8_t* bytes, size_t samples) {
    T* s = reinterpret_cast<T*>(bytes);
    for (size_t i = samples; i-- > 3;) s[i] = static_cast<T>(s[i] - s[i - 3]);
}

class TiffWriter final : public RowWriter {
public:
    TiffWriter(std::FILE* stream, const PictureShape& shape, const WriteSettings& settings)
        : stream_(stream),
          shape_(shape),
          rowBytes_(static_cast<size_t>(shape.width) * 3 * static_cast<size_t>(shape.depth / 8)),
          stripRows_(static_cast<int32_t>(std::min<size_t>(
              static_cast<size_t>(shape.height),
              std::max<size_t>(1, (256 * 1024) / std::max<size_t>(1, rowBytes_))))),
          bands_(
              static_cast<int32_t>((shape.height + stripRows_ - 1) / stripRows_), settings.threads,
              std::min(kMostStrips,
                       kStripsPerThread * static_cast<int32_t>(std::max(1u, settings.threads))),
              settings.budget != nullptr ? *settings.budget : ovthread::processBudget(),
              [this](int32_t index) { compress(index); },
              [this](int32_t index, ovthread::Outcome outcome) { return emit(index, outcome); }) {}
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;
    ~TiffWriter() override {
        bands_.stop();
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    bool start(const PackMetadata& metadata, const EmbeddedMetadata& embedded) {
        static const TiffHandlers handlers;
        tiff_ = TIFFClientOpen("picture", "w", &file_, readProc, writeProc, seekProc, closeProc,
                               sizeProc, mapProc, unmapProc);
        if (tiff_ == nullptr) return fail("TIFF: cannot start the file");
        uint64_t exifAt = 0;
        if (!writeExifDirectory(exifScanOf(metadata), exifAt))
            return fail("TIFF: cannot write the EXIF directory");
        const auto bits = static_cast<uint16_t>(shape_.depth);
        bool ok = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(shape_.width)) &&
                  TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(shape_.height)) &&
                  TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, bits) &&
                  TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, uint16_t{3}) &&
                  TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_RGB}) &&
                  TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG}) &&
                  TIFFSetField(tiff_, TIFFTAG_ORIENTATION, uint16_t{ORIENTATION_TOPLEFT}) &&
                  TIFFSetField(tiff_, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_ADOBE_DEFLATE}) &&
                  TIFFSetField(tiff_, TIFFTAG_PREDICTOR, uint16_t{PREDICTOR_HORIZONTAL}) &&
                  TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(stripRows_)) &&
                  // Required of every TIFF; a pack knows no physical size,
                  // which unit "none" says (square pixels, no inches).
                  TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, uint16_t{RESUNIT_NONE}) &&
                  TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, 1.0f) &&
                  TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, 1.0f);
        auto tag = [&](ttag_t which, const std::string& value) {
            if (ok && !value.empty()) ok = TIFFSetField(tiff_, which, value.c_str()) != 0;
        };
        tag(TIFFTAG_MAKE, metadata.scannerMaker);
        tag(TIFFTAG_MODEL, metadata.scannerModel);
        tag(TIFFTAG_COPYRIGHT, metadata.copyright);
        std::string description;
        for (const auto& [label, value] : metadata.fields()) {
            if (!description.empty()) description += "\n";
            description += label + ": " + value;
        }
        tag(TIFFTAG_IMAGEDESCRIPTION, description);
        if (ok && exifAt != 0) ok = TIFFSetField(tiff_, TIFFTAG_EXIFIFD, exifAt) != 0;
        if (ok && !embedded.xmp.empty())
            ok = TIFFSetField(tiff_, TIFFTAG_XMLPACKET, static_cast<uint32_t>(embedded.xmp.size()),
                              embedded.xmp.data()) != 0;
        if (!ok) return fail("TIFF: cannot set the picture's tags");
        if (!tagProfile()) return fail("TIFF: cannot set the colour profile");
        try {
            strips_.resize(static_cast<size_t>(bands_.slots()));
            for (Strip& strip : strips_)
                strip.rows.resize(static_cast<size_t>(stripRows_) * rowBytes_);
        } catch (const std::bad_alloc&) {
            return fail("not enough memory for the picture's rows");
        }
        return true;
    }

    // The ICC profile of the samples in tag 34675, where there is one.
    bool tagProfile() {
        const std::vector<uint8_t>& icc = shape_.colour.icc;
        if (icc.empty()) return true;
        return TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()),
                            icc.data()) != 0;
    }

    bool row(const void* samples) override {
        if (!error().empty()) return false;
        if (rows_ >= shape_.height) return fail("more rows than the picture has");
        const int32_t index = rows_ / stripRows_;
        const int32_t within = rows_ % stripRows_;
        // The strip's slot is free once the strip `slots` before it is out.
        if (within == 0 && !bands_.makeRoom(index)) return false;
        // The predictor works on the strip's own copy of the row.
        std::memcpy(slot(index).rows.data() + static_cast<size_t>(within) * rowBytes_, samples,
                    rowBytes_);
        ++rows_;
        if ((within + 1 == stripRows_ || rows_ == shape_.height) && !bands_.queue(index))
            return false;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rows_ != shape_.height) return fail("the picture ended before its last row");
        if (!bands_.emitUpTo(stripCount(), true)) return false;
        bands_.stop();
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!flushed)
            return fail(file_.outOfMemory ? "not enough memory for the TIFF file"
                                          : "TIFF: cannot finish the file");
        if (std::fwrite(file_.bytes.data(), 1, file_.bytes.size(), stream_) != file_.bytes.size())
            return fail("cannot write the picture");
        return true;
    }

private:
    int32_t stripCount() const { return (shape_.height + stripRows_ - 1) / stripRows_; }
    Strip& slot(int32_t index) { return strips_[static_cast<size_t>(index % bands_.slots())]; }

    // On any thread: reads and changes only the strip's own slot.
    void compress(int32_t index) {
        Strip& strip = slot(index);
        strip.ok = false;
        const int32_t rows = std::min(stripRows_, shape_.height - index * stripRows_);
        const size_t samples = rowBytes_ / (static_cast<size_t>(shape_.depth) / 8);
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* line = strip.rows.data() + static_cast<size_t>(r) * rowBytes_;
            if (shape_.depth == 16)
                predictRow<uint16_t>(line, samples);
            else
                predictRow<uint8_t>(line, samples);
        }
        ScratchPool<Compressor>::Handle compressor = compressorPool().take();
        if (compressor->state == nullptr) {
            compressor->state = libdeflate_alloc_compressor(kDeflateLevel);
            if (compressor->state == nullptr) throw std::bad_alloc();
        }
        const size_t size = static_cast<size_t>(rows) * rowBytes_;
        strip.out.resize(libdeflate_zlib_compress_bound(compressor->state, size));
        const size_t made = libdeflate_zlib_compress(compressor->state, strip.rows.data(), size,
                                                     strip.out.data(), strip.out.size());
        strip.out.resize(made);
        strip.ok = made > 0;
    }

    // On the calling thread, in order.
    bool emit(int32_t index, ovthread::Outcome outcome) {
        if (outcome == ovthread::Outcome::NoMemory)
            return fail("not enough memory to compress the TIFF data");
        const Strip& strip = slot(index);
        if (outcome != ovthread::Outcome::Done || !strip.ok)
            return fail("TIFF: cannot encode a row");
        if (TIFFWriteRawStrip(tiff_, static_cast<uint32_t>(index),
                              const_cast<uint8_t*>(strip.out.data()),
                              static_cast<tmsize_t>(strip.out.size())) < 0)
            return fail(file_.outOfMemory ? "not enough memory for the TIFF file"
                                          : "TIFF: cannot encode a row");
        return true;
    }

    // The EXIF directory of `scan`, written before the picture's own (so
    // nothing is rewritten after the rows), its place in `at`; none for an
    // empty scan. Then the picture's directory is begun afresh.
    bool writeExifDirectory(const ExifScan& scan, uint64_t& at) {
        at = 0;
        if (scan.empty()) return true;
        if (TIFFCreateEXIFDirectory(tiff_) != 0) return false;
        bool ok = TIFFSetField(tiff_, EXIFTAG_EXIFVERSION, "0232") != 0 &&
                  TIFFSetField(tiff_, EXIFTAG_FLASHPIXVERSION, "0100") != 0 &&
                  TIFFSetField(tiff_, EXIFTAG_COLORSPACE,
                               exifColourSpace(shape_.depth == 8 && shape_.colour.standard)) != 0;
        auto text = [&](ttag_t which, const std::string& value) {
            if (ok && !value.empty()) ok = TIFFSetField(tiff_, which, value.c_str()) != 0;
        };
        text(EXIFTAG_DATETIMEDIGITIZED, scan.dateTimeDigitized);
        text(EXIFTAG_OFFSETTIMEDIGITIZED, scan.offsetTimeDigitized);
        if (ok && scan.fileSource != 0)
            ok = TIFFSetField(tiff_, EXIFTAG_FILESOURCE, int{scan.fileSource}) != 0;
        if (!ok || TIFFWriteCustomDirectory(tiff_, &at) == 0) return false;
        // The EXIF directory's fields are let go first: a new directory
        // alone does not free them.
        TIFFFreeDirectory(tiff_);
        return TIFFCreateDirectory(tiff_) == 0;
    }

    std::FILE* stream_;
    PictureShape shape_;
    size_t rowBytes_;
    int32_t stripRows_;
    MemoryFile file_;
    std::vector<Strip> strips_;
    TIFF* tiff_ = nullptr;
    int32_t rows_ = 0;
    OrderedBands bands_;  // last: its workers end before the rest goes
};

}  // namespace

std::unique_ptr<RowWriter> openTiffWriter(std::FILE* stream, const PictureShape& shape,
                                          const PackMetadata& metadata,
                                          const EmbeddedMetadata& embedded,
                                          const WriteSettings& settings, std::string& error) {
    auto writer = std::make_unique<TiffWriter>(stream, shape, settings);
    if (!writer->start(metadata, embedded)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace pcdhost

const pcdhost::WriterModuleTable* pcdhostTiffWriterModule(void) {
    static constexpr pcdhost::WriterModuleTable table =
        pcdhost::writerModuleTable(pcdhost::openGuarded<pcdhost::openTiffWriter>);
    return &table;
}
