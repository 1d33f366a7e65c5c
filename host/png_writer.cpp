// PNG written chunk by chunk over zlib. The filtered rows are cut into bands
// of a fixed number of rows; each band is deflated on its own (raw deflate
// with its window primed by the 32 KiB before it, ended by a sync flush, the
// last by the stream's end) so that bands compress in parallel, and the
// pieces, behind one zlib header and before the combined Adler-32, form one
// ordinary zlib stream. The band size does not follow the thread count, so
// the file's bytes never do either.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"
#include "host/ordered_bands.h"
#include "host/parallel.h"
#include "host/png_bands.h"
#include "host/png_colour.h"
#include "host/png_text.h"
#include "host/png_tuning.h"
#include "host/scratch.h"

namespace pcdhost {

namespace {

constexpr int32_t kBandRows = 32;
// Bands in flight per thread: a band is compressed as soon as its rows are
// in, while the rows of the bands after it arrive; the rows of this many
// bands per thread are held, so that a slow band does not stop the rows.
constexpr int32_t kBandsPerThread = 2;

// Room for rows that is not cleared first: its pages are touched only when
// rows go there.
class RowSpace {
public:
    bool fit(size_t bytes) {
        if (bytes <= size_) return true;
        data_.reset(new (std::nothrow) uint8_t[bytes]);
        size_ = data_ != nullptr ? bytes : 0;
        return data_ != nullptr;
    }
    uint8_t* data() { return data_.get(); }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};
constexpr size_t kWindow = 32768;  // deflate's window: what a band may refer back to
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// One band's result.
struct Band {
    std::vector<uint8_t> out;
    uLong adler = 1;
    bool ok = false;
};

// What a writer keeps for the next picture.
struct PngScratch {
    // The rows of the bands in flight and the window rows before them, as a
    // ring: picture row r is at r modulo the ring's rows.
    RowSpace raw;
    std::vector<uint8_t> zeros;  // the row above the first row
    std::vector<std::unique_ptr<Band>> bands;
    std::vector<uint8_t> chunk;
};

// A worker's filtered rows: those before its band that make the band's
// window, then the band's own; the five filters' rows of the adaptive
// choice; and its deflate stream.
struct FilterSpace {
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> trial;
    Deflater deflater;
};

ScratchPool<FilterSpace>& filterPool() {
    static ScratchPool<FilterSpace> pool;
    return pool;
}

ScratchPool<PngScratch>& scratchPool() {
    static ScratchPool<PngScratch> pool;
    return pool;
}

class PngWriter final : public RowWriter {
public:
    PngWriter(std::FILE* stream, const PictureShape& shape, PngTuning tuning, unsigned threads)
        : stream_(stream),
          shape_(shape),
          tuning_(tuning),
          threads_(threads == 0 ? 1 : threads),
          scratch_(scratchPool().take()),
          bands_((shape.height + kBandRows - 1) / kBandRows, threads_,
                 kBandsPerThread * static_cast<int32_t>(threads_), ovthread::processBudget(),
                 [this](int32_t index) { compressBand(index); },
                 [this](int32_t index, ovthread::Outcome outcome) {
                     return emitBand(index, outcome);
                 }) {
        bpp_ = static_cast<size_t>(3 * shape.depth / 8);
        rowBytes_ = static_cast<size_t>(shape.width) * bpp_;
        lineBytes_ = rowBytes_ + 1;
        slots_ = bands_.slots();
        // The rows whose filtered bytes fill a window, and the row above them.
        windowRows_ = static_cast<int32_t>((kWindow + lineBytes_ - 1) / lineBytes_);
        keptRows_ = windowRows_ + 1;
        ringRows_ = slots_ * kBandRows + keptRows_;
        if (!scratch_->raw.fit(static_cast<size_t>(ringRows_) * rowBytes_)) spaceless_ = true;
        scratch_->zeros.assign(rowBytes_, 0);
        while (scratch_->bands.size() < static_cast<size_t>(slots_))
            scratch_->bands.push_back(std::make_unique<Band>());
    }

    ~PngWriter() override { bands_.stop(); }

    bool start(const PackMetadata& metadata, const EmbeddedMetadata& embedded) {
        if (spaceless_) return fail("not enough memory for the picture's rows");
        if (std::fwrite(kSignature, 1, sizeof kSignature, stream_) != sizeof kSignature)
            return fail(writeError());
        std::vector<uint8_t> data;
        putU32(data, static_cast<uint32_t>(shape_.width));
        putU32(data, static_cast<uint32_t>(shape_.height));
        data.insert(data.end(), {static_cast<uint8_t>(shape_.depth), 2, 0, 0, 0});  // RGB
        if (!chunk("IHDR", data)) return false;
        std::vector<PngChunk> colour;
        std::string description, why;
        if (!pngColourChunks(shape_, colour, description, why)) return fail(why);
        for (const PngChunk& c : colour)
            if (!chunk(c.type, c.data)) return false;
        if (!text("Description", description)) return false;
        if (!text("Source", scannerName(metadata))) return false;
        if (!text("Creation Time", metadata.scanTime)) return false;
        if (!text("Copyright", metadata.copyright)) return false;
        for (const auto& [label, value] : metadata.fields()) {
            if (label == "Scanner maker" || label == "Scanner model" || label == "Scan time" ||
                label == "Copyright")
                continue;
            if (!text(label, value)) return false;
        }
        return embed(embedded);
    }

    bool row(const void* samples) override {
        if (!error().empty()) return false;
        if (rowsDone_ >= shape_.height) return fail("more rows than the picture has");
        // The first row of a band takes the ring's place of the band
        // slots_ before it, which must be written out first.
        if (rowsDone_ % kBandRows == 0 && !bands_.makeRoom(rowsDone_ / kBandRows)) return false;
        uint8_t* raw = rawRow(rowsDone_);
        if (shape_.depth == 16) {
            // PNG stores 16-bit samples most significant byte first.
            const auto* wide = static_cast<const uint16_t*>(samples);
            for (size_t i = 0; i < rowBytes_ / 2; ++i) {
                raw[2 * i] = static_cast<uint8_t>(wide[i] >> 8);
                raw[2 * i + 1] = static_cast<uint8_t>(wide[i]);
            }
        } else {
            std::memcpy(raw, samples, rowBytes_);
        }
        ++rowsDone_;
        if (rowsDone_ % kBandRows == 0 && rowsDone_ < shape_.height &&
            !bands_.queue(rowsDone_ / kBandRows - 1))
            return false;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rowsDone_ != shape_.height) return fail("the picture ended before its last row");
        const int32_t bands = (shape_.height + kBandRows - 1) / kBandRows;
        if (!bands_.queue(bands - 1) || !bands_.emitUpTo(bands, true)) return false;
        bands_.stop();
        return chunk("IEND", {});
    }

private:
    static std::string writeError() { return "cannot write the PNG data"; }

    uint8_t* rawRow(int32_t row) {
        return scratch_->raw.data() + static_cast<size_t>(row % ringRows_) * rowBytes_;
    }

    bool chunk(const char* type, const std::vector<uint8_t>& data) {
        return chunk(type, data.data(), data.size());
    }

    bool chunk(const char* type, const uint8_t* data, size_t size) {
        std::vector<uint8_t>& head = scratch_->chunk;
        head.clear();
        putU32(head, static_cast<uint32_t>(size));
        head.insert(head.end(), type, type + 4);
        uLong crc = crc32(0, head.data() + 4, 4);
        if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
        std::vector<uint8_t> tail;
        putU32(tail, static_cast<uint32_t>(crc));
        if (std::fwrite(head.data(), 1, head.size(), stream_) != head.size() ||
            (size > 0 && std::fwrite(data, 1, size, stream_) != size) ||
            std::fwrite(tail.data(), 1, tail.size(), stream_) != tail.size())
            return fail(writeError());
        return true;
    }

    // A tEXt chunk, or an iTXt one for text beyond Latin-1; nothing for
    // empty text.
    bool text(const std::string& keyword, const std::string& value) {
        if (value.empty()) return true;
        const PngText t = pngText(keyword, value);
        return chunk(t.type, t.data);
    }

    // The EXIF block as an eXIf chunk and the XMP packet as an iTXt one,
    // last before the pixels and side by side: the chunks a build without
    // exiv2 does not write.
    bool embed(const EmbeddedMetadata& embedded) {
        if (!embedded.exif.empty() && !chunk("eXIf", embedded.exif)) return false;
        if (embedded.xmp.empty()) return true;
        const PngText xmp = pngXmp(embedded.xmp);
        return chunk(xmp.type, xmp.data);
    }

    // Filters band `index` (with the rows before it that make its window)
    // and deflates it, on any thread. Reads only its ring rows and the
    // writer's settings; what it throws reaches emitBand as the outcome.
    void compressBand(int32_t index) {
        Band& band = *scratch_->bands[static_cast<size_t>(index % slots_)];
        band.ok = false;
        const int32_t first = index * kBandRows;
        const int32_t rows = std::min(kBandRows, shape_.height - first);
        // The rows before the band whose filtered bytes are its window;
        // each needs the row above it (zeros above the top row).
        const int32_t before = std::min(windowRows_, first);
        const int32_t lines = before + rows;
        ScratchPool<FilterSpace>::Handle space = filterPool().take();
        std::vector<uint8_t>& filtered = space->filtered;
        filtered.resize(static_cast<size_t>(lines) * lineBytes_);
        for (int32_t i = 0; i < lines; ++i) {
            const int32_t at = first - before + i;
            const uint8_t* prior = at == 0 ? scratch_->zeros.data() : rawRow(at - 1);
            filterLine(tuning_.filter, rawRow(at), prior, rowBytes_, bpp_,
                       filtered.data() + static_cast<size_t>(i) * lineBytes_, space->trial);
        }
        const size_t windowBytes = static_cast<size_t>(before) * lineBytes_;
        const uint8_t* data = filtered.data() + windowBytes;
        const size_t size = static_cast<size_t>(rows) * lineBytes_;
        band.adler = adler32(1, data, static_cast<uInt>(size));
        const bool last = first + rows == shape_.height;
        band.ok = space->deflater.compress(tuning_.level,
                                           tuning_.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY, data,
                                           size, std::min(windowBytes, kWindow), last, band.out);
    }

    // Writes a compressed band as an IDAT chunk: the first behind the zlib
    // header, the last before the combined Adler-32.
    bool emitBand(int32_t index, ovthread::Outcome outcome) {
        Band& band = *scratch_->bands[static_cast<size_t>(index % slots_)];
        if (outcome == ovthread::Outcome::NoMemory)
            return fail("not enough memory to compress the PNG data");
        if (outcome != ovthread::Outcome::Done || !band.ok)
            return fail("the PNG data could not be compressed");
        const bool end = (index + 1) * kBandRows >= shape_.height;
        const int32_t rows = std::min(kBandRows, shape_.height - index * kBandRows);
        const size_t size = static_cast<size_t>(rows) * lineBytes_;
        adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(size));
        const bool first = !headerWritten_;
        if (!first && !end) return chunk("IDAT", band.out);
        std::vector<uint8_t> piece;
        if (first) {
            // Deflate with a 32 KiB window; the level's class in FLEVEL; the
            // check bits make the pair a multiple of 31.
            const int level = tuning_.level;
            const unsigned flevel = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
            unsigned flg = flevel << 6;
            flg += 31 - ((0x78u * 256 + flg) % 31);
            piece.insert(piece.end(), {0x78, static_cast<uint8_t>(flg)});
            headerWritten_ = true;
        }
        piece.insert(piece.end(), band.out.begin(), band.out.end());
        if (end) putU32(piece, static_cast<uint32_t>(adler_));
        return chunk("IDAT", piece);
    }

    std::FILE* stream_;
    PictureShape shape_;
    PngTuning tuning_;
    unsigned threads_;
    ScratchPool<PngScratch>::Handle scratch_;
    size_t bpp_ = 3, rowBytes_ = 0, lineBytes_ = 0;
    int32_t rowsDone_ = 0;
    int32_t windowRows_ = 0, keptRows_ = 0, ringRows_ = 0;
    int32_t slots_ = 1;  // bands in flight
    uLong adler_ = 1;
    bool headerWritten_ = false;
    bool spaceless_ = false;  // the rows' room could not be had
    OrderedBands bands_;      // last: its workers end before the rest goes
};

}  // namespace

PngTuning pngTuningOf(Compression compression) {
    // Best: per-row filter choice and the filtered strategy (libpng's
    // defaults) at level 7: smaller than level 9 without that strategy, and
    // faster.
    if (compression == Compression::Best) return PngTuning{7, PngFilter::Adaptive, true};
    return PngTuning{4, PngFilter::Up};
}

std::unique_ptr<RowWriter> openPngWriterTuned(std::FILE* stream, const PictureShape& shape,
                                              const PackMetadata& metadata, PngTuning tuning,
                                              unsigned threads, std::string& error) {
    return openPngWriterTuned(stream, shape, metadata, EmbeddedMetadata{}, tuning, threads, error);
}

std::unique_ptr<RowWriter> openPngWriterTuned(std::FILE* stream, const PictureShape& shape,
                                              const PackMetadata& metadata,
                                              const EmbeddedMetadata& embedded, PngTuning tuning,
                                              unsigned threads, std::string& error) {
    if (shape.width <= 0 || shape.height <= 0 || (shape.depth != 8 && shape.depth != 16) ||
        tuning.level < 1 || tuning.level > 9) {
        error = "PNG cannot hold a picture of that shape";
        return nullptr;
    }
    auto writer = std::make_unique<PngWriter>(stream, shape, tuning, threads);
    if (!writer->start(metadata, embedded)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

std::unique_ptr<RowWriter> openPngWriter(std::FILE* stream, const PictureShape& shape,
                                         const PackMetadata& metadata,
                                         const EmbeddedMetadata& embedded,
                                         const WriteSettings& settings, std::string& error) {
    return openPngWriterTuned(stream, shape, metadata, embedded, pngTuningOf(settings.compression),
                              settings.threads, error);
}

}  // namespace pcdhost
