// JPEG by libjpeg: baseline, 4:4:4 (the pack's chroma is subsampled
// already), with a small EXIF block (Make, Model, DateTime, Copyright), the
// picture's ICC profile and a comment that holds the labelled fields of the
// pack.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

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

void putU16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    putU16(out, value >> 16);
    putU16(out, value & 0xffff);
}

// "Exif\0\0" and a big-endian TIFF structure with one directory of ASCII
// entries, in the ascending tag order TIFF wants. Empty when there is
// nothing to say.
std::vector<uint8_t> exifBlock(const PackMetadata& metadata) {
    struct Entry {
        uint16_t tag;
        std::string value;
    };
    std::vector<Entry> entries;
    auto add = [&](uint16_t tag, const std::string& value) {
        if (!value.empty()) entries.push_back(Entry{tag, value});
    };
    add(0x010F, metadata.scannerMaker);            // Make
    add(0x0110, metadata.scannerModel);            // Model
    add(0x0132, tiffDateTime(metadata.scanTime));  // DateTime
    add(0x8298, metadata.copyright);               // Copyright
    if (entries.empty()) return {};
    std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    putU32(out, 8);  // the directory follows the header
    const uint32_t directoryEnd = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    uint32_t dataAt = directoryEnd;
    std::vector<uint8_t> data;
    putU16(out, static_cast<unsigned>(entries.size()));
    for (const Entry& entry : entries) {
        const uint32_t count = static_cast<uint32_t>(entry.value.size()) + 1;  // with its NUL
        putU16(out, entry.tag);
        putU16(out, 2);  // ASCII
        putU32(out, count);
        if (count <= 4) {
            std::vector<uint8_t> inline4(4, 0);
            std::memcpy(inline4.data(), entry.value.data(), entry.value.size());
            out.insert(out.end(), inline4.begin(), inline4.end());
        } else {
            putU32(out, dataAt);
            data.insert(data.end(), entry.value.begin(), entry.value.end());
            data.push_back(0);
            dataAt += count;
            if (count % 2 != 0) {  // values start on word boundaries
                data.push_back(0);
                ++dataAt;
            }
        }
    }
    putU32(out, 0);  // no further directory
    out.insert(out.end(), data.begin(), data.end());
    return out;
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

    // exif and comment are made before: no destructor runs across a jump.
    bool start(std::FILE* stream, const PictureShape& shape, int quality,
               const std::vector<uint8_t>& exif, const std::string& comment) {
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
        if (!exif.empty())
            jpeg_write_marker(&info_, JPEG_APP0 + 1, exif.data(),
                              static_cast<unsigned>(exif.size()));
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
                                          const WriteSettings& settings, std::string& error) {
    if (shape.depth != 8 || shape.width > 65500 || shape.height > 65500) {
        error = "JPEG cannot hold a picture of that shape";
        return nullptr;
    }
    const std::vector<uint8_t> exif = exifBlock(metadata);
    const std::string comment = commentOf(metadata);
    auto writer = std::make_unique<JpegWriter>();
    if (!writer->start(stream, shape, settings.jpegQuality, exif, comment)) {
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
