// JPEG by libjpeg: baseline, 4:4:4 (the pack's chroma is subsampled
// already), with the pack's EXIF and XMP blocks (made with exiv2) in APP1
// segments, the picture's ICC profile in APP2 and a comment that holds the
// labelled fields of the pack.
//
// A large picture streams: libjpeg encodes it on a thread of its own from a
// ring of rows while the rows still arrive, with the standard Huffman
// tables, since optimising them takes a second pass over every coefficient
// of the picture held in memory (36 MiB at 3072 x 2048), for a file about
// a sixth smaller. The decoded pixels are the same either way.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"
#include "host/parallel.h"
#include "host/writer_module.h"

namespace pcdhost {

namespace {

// libjpeg reports errors by longjmp; the writer's methods that call it set
// the jump target and hold nothing with a destructor across the calls.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr, int) {}

// The APP1 segments of the EXIF block and the XMP packet, each behind the
// name that tells its readers which it is; none for an empty block. A
// segment holds at most 65533 bytes.
constexpr char kExifName[] = "Exif\0";  // with the string's NUL, "Exif\0\0"
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kSegmentRoom = 65533;

template <size_t N>
bool segmentOf(const char (&name)[N], const uint8_t* data, size_t size,
               std::vector<uint8_t>& segment) {
    segment.clear();
    if (size == 0) return true;
    if (N + size > kSegmentRoom) return false;
    segment.assign(name, name + N);
    segment.insert(segment.end(), data, data + size);
    return true;
}

std::string commentOf(const PackMetadata& metadata) {
    std::string text;
    for (const auto& [label, value] : metadata.fields()) {
        if (!text.empty()) text += "\n";
        text += label + ": " + value;
    }
    return text;
}

// Pictures above this many pixels stream: 16Base, where the tables cost
// 36 MiB; 4Base and below keep them (9 MiB at most).
constexpr int64_t kStreamPixels = 1536 * 1024;
// Rows of the ring between the rows' thread and the encoder's.
constexpr int32_t kRingRows = 32;

class JpegWriter final : public RowWriter {
public:
    JpegWriter() {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = onError;
        errors_.base.emit_message = onMessage;
        errors_.message[0] = 0;
    }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;
    ~JpegWriter() override {
        stopEncoder();
        if (created_) jpeg_destroy_compress(&info_);
    }

    // exif, xmp and comment are made before: no destructor runs across a
    // jump.
    bool start(std::FILE* stream, const PictureShape& shape, int quality,
               const std::vector<uint8_t>& exif, const std::vector<uint8_t>& xmp,
               const std::string& comment, bool streaming) {
        height_ = shape.height;
        rowBytes_ = static_cast<size_t>(shape.width) * 3;
        if (setjmp(errors_.jump) != 0) return failed();
        jpeg_create_compress(&info_);
        created_ = true;
        jpeg_stdio_dest(&info_, stream);
        info_.image_width = static_cast<JDIMENSION>(shape.width);
        info_.image_height = static_cast<JDIMENSION>(shape.height);
        info_.input_components = 3;
        info_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info_);
        jpeg_set_quality(&info_, quality, TRUE);
        for (int c = 0; c < info_.num_components; ++c) {
            info_.comp_info[c].h_samp_factor = 1;
            info_.comp_info[c].v_samp_factor = 1;
        }
        info_.optimize_coding = streaming ? FALSE : TRUE;
        jpeg_start_compress(&info_, TRUE);
        for (const std::vector<uint8_t>* segment : {&exif, &xmp})
            if (!segment->empty())
                jpeg_write_marker(&info_, JPEG_APP0 + 1, segment->data(),
                                  static_cast<unsigned>(segment->size()));
        writeProfile(shape.colour.icc);
        if (!comment.empty())
            jpeg_write_marker(&info_, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                              static_cast<unsigned>(comment.size()));
        return true;
    }

    // The ICC profile in APP2 markers (libjpeg cuts it into the markers'
    // pieces); called inside start's jump target.
    void writeProfile(const std::vector<uint8_t>& icc) {
        if (!icc.empty())
            jpeg_write_icc_profile(&info_, icc.data(), static_cast<unsigned>(icc.size()));
    }

    // The encoder's thread and ring, from `budget`; without them the rows
    // are encoded as they come, on the caller's thread.
    void startEncoder(ovthread::ThreadBudget& budget) {
        share_.emplace(budget, 1);
        if (share_->count() == 0) return;
        ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kRingRows) * rowBytes_]);
        if (ring_ == nullptr) return;
        encoder_ = std::make_unique<Thread>();
        if (!encoder_->start([this] { encode(); })) {
            encoder_.reset();
            ring_.reset();
        }
    }

    bool row(const void* samples) override {
        if (!error().empty()) return false;
        if (rows_ >= height_) return fail("more rows than the picture has");
        if (encoder_ != nullptr) return queueRow(samples);
        JSAMPROW line = const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(samples));
        if (setjmp(errors_.jump) != 0) return failed();
        jpeg_write_scanlines(&info_, &line, 1);
        ++rows_;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rows_ != height_) return fail("the picture ended before its last row");
        if (encoder_ != nullptr) {
            // The encoder ends the file after the last row.
            bool encoderFailed = false;
            {
                Hold hold(lock_);
                while (encoded_ < height_ && !encoderFailed_) changed_.wait(lock_);
                encoderFailed = encoderFailed_;
            }
            stopEncoder();
            return encoderFailed ? failed() : true;
        }
        if (setjmp(errors_.jump) != 0) return failed();
        jpeg_finish_compress(&info_);
        return true;
    }

private:
    bool failed() {
        return fail(std::string("JPEG: ") +
                    (errors_.message[0] != 0 ? errors_.message : "encoder failure"));
    }

    // Copies the row into the ring once the encoder has taken the row that
    // was there.
    bool queueRow(const void* samples) {
        {
            Hold hold(lock_);
            while (rows_ - encoded_ >= kRingRows && !encoderFailed_) changed_.wait(lock_);
            if (encoderFailed_) return failed();
        }
        std::memcpy(ringRow(rows_), samples, rowBytes_);
        Hold hold(lock_);
        ++rows_;
        changed_.wakeAll();
        return true;
    }

    uint8_t* ringRow(int32_t row) {
        return ring_.get() + static_cast<size_t>(row % kRingRows) * rowBytes_;
    }

    // The encoder's thread: the rows in the ring as they come, in runs, then
    // the end of the file. From here on only this thread calls libjpeg, so
    // the jump target is its own; no lock is held across a libjpeg call.
    void encode() {
        if (setjmp(errors_.jump) != 0) {
            Hold hold(lock_);
            encoderFailed_ = true;
            changed_.wakeAll();
            return;
        }
        JSAMPROW lines[kRingRows];
        for (;;) {
            int32_t first = 0, count = 0;
            {
                Hold hold(lock_);
                while (rows_ == encoded_ && !stopping_) changed_.wait(lock_);
                if (rows_ == encoded_) return;  // told to stop: the picture is dropped
                first = encoded_;
                // A run of rows that lie one after another in the ring.
                count = std::min(rows_ - encoded_, kRingRows - encoded_ % kRingRows);
            }
            for (int32_t i = 0; i < count; ++i) lines[i] = ringRow(first + i);
            jpeg_write_scanlines(&info_, lines, static_cast<JDIMENSION>(count));
            const bool last = first + count == height_;
            if (last) jpeg_finish_compress(&info_);
            Hold hold(lock_);
            encoded_ += count;
            changed_.wakeAll();
            if (last) return;
        }
    }

    void stopEncoder() {
        if (encoder_ == nullptr) return;
        {
            Hold hold(lock_);
            stopping_ = true;
            changed_.wakeAll();
        }
        encoder_.reset();  // joins
        share_.reset();
    }

    jpeg_compress_struct info_{};
    ErrorManager errors_{};
    bool created_ = false;
    int32_t height_ = 0;
    size_t rowBytes_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    // Under the lock once the encoder runs: the rows given and encoded,
    // whether it failed and whether it is to end.
    Lock lock_;
    Condition changed_;
    int32_t rows_ = 0;
    int32_t encoded_ = 0;
    bool encoderFailed_ = false;
    bool stopping_ = false;
    std::optional<ovthread::BudgetShare> share_;
    std::unique_ptr<Thread> encoder_;  // last: joined before the rest goes
};

}  // namespace

std::unique_ptr<RowWriter> openJpegWriter(std::FILE* stream, const PictureShape& shape,
                                          const PackMetadata& metadata,
                                          const EmbeddedMetadata& embedded,
                                          const WriteSettings& settings, std::string& error) {
    if (shape.depth != 8 || shape.width > 65500 || shape.height > 65500) {
        error = "JPEG cannot hold a picture of that shape";
        return nullptr;
    }
    std::vector<uint8_t> exif, xmp;
    const auto* packet = reinterpret_cast<const uint8_t*>(embedded.xmp.data());
    if (!segmentOf(kExifName, embedded.exif.data(), embedded.exif.size(), exif) ||
        !segmentOf(kXmpName, packet, embedded.xmp.size(), xmp)) {
        error = "JPEG: the pack's metadata does not fit in its segment";
        return nullptr;
    }
    const std::string comment = commentOf(metadata);
    const bool streaming =
        static_cast<int64_t>(shape.width) * static_cast<int64_t>(shape.height) > kStreamPixels;
    auto writer = std::make_unique<JpegWriter>();
    if (!writer->start(stream, shape, settings.jpegQuality, exif, xmp, comment, streaming)) {
        error = writer->error();
        return nullptr;
    }
    if (streaming && settings.threads > 1)
        writer->startEncoder(settings.budget != nullptr ? *settings.budget
                                                        : ovthread::processBudget());
    return writer;
}

}  // namespace pcdhost

const pcdhost::WriterModuleTable* pcdhostJpegWriterModule(void) {
    static constexpr pcdhost::WriterModuleTable table =
        pcdhost::writerModuleTable(pcdhost::openGuarded<pcdhost::openJpegWriter>);
    return &table;
}
