// TIFF by libtiff: RGB, 8 or 16 bits, deflate with the horizontal
// predictor, scanner and date tags from the pack. libtiff seeks back to
// finish a file, which standard output may not allow, so the file is built
// in memory and written out whole when complete.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/image_writer.h"
#include "host/writer_module.h"

namespace pcdhost {

namespace {

// The growing file that libtiff reads and writes through the procedures below.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t at = 0;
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

class TiffWriter final : public RowWriter {
public:
    TiffWriter(std::FILE* stream, const PictureShape& shape) : stream_(stream), shape_(shape) {}
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;
    ~TiffWriter() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    bool start(const PackMetadata& metadata) {
        static const TiffHandlers handlers;
        tiff_ = TIFFClientOpen("picture", "w", &file_, readProc, writeProc, seekProc, closeProc,
                               sizeProc, mapProc, unmapProc);
        if (tiff_ == nullptr) return fail("TIFF: cannot start the file");
        const auto bits = static_cast<uint16_t>(shape_.depth);
        const size_t rowBytes =
            static_cast<size_t>(shape_.width) * 3 * static_cast<size_t>(shape_.depth / 8);
        const auto stripRows = static_cast<uint32_t>(
            std::max<size_t>(1, (256 * 1024) / std::max<size_t>(1, rowBytes)));
        bool ok = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(shape_.width)) &&
                  TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(shape_.height)) &&
                  TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, bits) &&
                  TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, uint16_t{3}) &&
                  TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_RGB}) &&
                  TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG}) &&
                  TIFFSetField(tiff_, TIFFTAG_ORIENTATION, uint16_t{ORIENTATION_TOPLEFT}) &&
                  TIFFSetField(tiff_, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_ADOBE_DEFLATE}) &&
                  TIFFSetField(tiff_, TIFFTAG_PREDICTOR, uint16_t{PREDICTOR_HORIZONTAL}) &&
                  TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, stripRows);
        auto tag = [&](ttag_t which, const std::string& value) {
            if (ok && !value.empty()) ok = TIFFSetField(tiff_, which, value.c_str()) != 0;
        };
        tag(TIFFTAG_MAKE, metadata.scannerMaker);
        tag(TIFFTAG_MODEL, metadata.scannerModel);
        tag(TIFFTAG_DATETIME, tiffDateTime(metadata.scanTime));
        tag(TIFFTAG_COPYRIGHT, metadata.copyright);
        std::string description;
        for (const auto& [label, value] : metadata.fields()) {
            if (!description.empty()) description += "\n";
            description += label + ": " + value;
        }
        tag(TIFFTAG_IMAGEDESCRIPTION, description);
        if (!ok) return fail("TIFF: cannot set the picture's tags");
        if (!tagProfile()) return fail("TIFF: cannot set the colour profile");
        line_.resize(rowBytes);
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
        // The predictor works on the row in place: libtiff gets a copy.
        std::memcpy(line_.data(), samples, line_.size());
        if (TIFFWriteScanline(tiff_, line_.data(), static_cast<uint32_t>(rows_), 0) != 1)
            return fail("TIFF: cannot encode a row");
        ++rows_;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rows_ != shape_.height) return fail("the picture ended before its last row");
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!flushed) return fail("TIFF: cannot finish the file");
        if (std::fwrite(file_.bytes.data(), 1, file_.bytes.size(), stream_) != file_.bytes.size())
            return fail("cannot write the picture");
        return true;
    }

private:
    std::FILE* stream_;
    PictureShape shape_;
    MemoryFile file_;
    std::vector<uint8_t> line_;
    TIFF* tiff_ = nullptr;
    int32_t rows_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> openTiffWriter(std::FILE* stream, const PictureShape& shape,
                                          const PackMetadata& metadata, std::string& error) {
    auto writer = std::make_unique<TiffWriter>(stream, shape);
    if (!writer->start(metadata)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace pcdhost

const pcdhost::WriterModuleTable* pcdhostTiffWriterModule(void) {
    static constexpr pcdhost::WriterModuleTable table = pcdhost::writerModuleTable(
        [](std::FILE* stream, const pcdhost::PictureShape& shape,
           const pcdhost::PackMetadata& metadata, const pcdhost::WriteSettings&,
           std::string& error) { return pcdhost::openTiffWriter(stream, shape, metadata, error); });
    return &table;
}
