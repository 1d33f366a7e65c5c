// JPEG by libjpeg: baseline, 4:4:4 (the pack's chroma is subsampled
// already), with the pack's EXIF and XMP blocks (made with exiv2) in APP1
// segments and a comment that holds the labelled fields of the pack.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"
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
        if (created_) jpeg_destroy_compress(&info_);
    }

    // exif, xmp and comment are made before: no destructor runs across a
    // jump.
    bool start(std::FILE* stream, const PictureShape& shape, int quality,
               const std::vector<uint8_t>& exif, const std::vector<uint8_t>& xmp,
               const std::string& comment) {
        height_ = shape.height;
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
        info_.optimize_coding = TRUE;
        jpeg_start_compress(&info_, TRUE);
        for (const std::vector<uint8_t>* segment : {&exif, &xmp})
            if (!segment->empty())
                jpeg_write_marker(&info_, JPEG_APP0 + 1, segment->data(),
                                  static_cast<unsigned>(segment->size()));
        if (!comment.empty())
            jpeg_write_marker(&info_, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                              static_cast<unsigned>(comment.size()));
        return true;
    }

    bool row(const void* samples) override {
        if (!error().empty()) return false;
        if (rows_ >= height_) return fail("more rows than the picture has");
        JSAMPROW line = const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(samples));
        if (setjmp(errors_.jump) != 0) return failed();
        jpeg_write_scanlines(&info_, &line, 1);
        ++rows_;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rows_ != height_) return fail("the picture ended before its last row");
        if (setjmp(errors_.jump) != 0) return failed();
        jpeg_finish_compress(&info_);
        return true;
    }

private:
    bool failed() {
        return fail(std::string("JPEG: ") +
                    (errors_.message[0] != 0 ? errors_.message : "encoder failure"));
    }

    jpeg_compress_struct info_{};
    ErrorManager errors_{};
    bool created_ = false;
    int32_t height_ = 0;
    int32_t rows_ = 0;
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
    auto writer = std::make_unique<JpegWriter>();
    if (!writer->start(stream, shape, settings.jpegQuality, exif, xmp, comment)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace pcdhost

const pcdhost::WriterModuleTable* pcdhostJpegWriterModule(void) {
    static constexpr pcdhost::WriterModuleTable table =
        pcdhost::writerModuleTable(pcdhost::openJpegWriter);
    return &table;
}
