// Binary PPM (P6) and PAM (P7, TUPLTYPE RGB): a header, then the samples as
// they come, 16-bit ones most significant byte first.
#include <string>
#include <vector>

#include "host/image_writer.h"

namespace pcdhost {

namespace {

class PnmWriter final : public RowWriter {
public:
    PnmWriter(std::FILE* stream, const PictureShape& shape) : stream_(stream), shape_(shape) {
        rowBytes_ = static_cast<size_t>(shape.width) * 3 * static_cast<size_t>(shape.depth / 8);
        if (shape.depth == 16) wide_.resize(rowBytes_);
    }

    bool start(bool pam) {
        const std::string w = std::to_string(shape_.width);
        const std::string h = std::to_string(shape_.height);
        const std::string maxval = shape_.depth == 16 ? "65535" : "255";
        const std::string header = pam ? "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH 3\nMAXVAL " +
                                             maxval + "\nTUPLTYPE RGB\nENDHDR\n"
                                       : "P6\n" + w + " " + h + "\n" + maxval + "\n";
        if (std::fwrite(header.data(), 1, header.size(), stream_) != header.size())
            return fail("cannot write the picture");
        return true;
    }

    bool row(const void* samples) override {
        if (!error().empty()) return false;
        if (rows_ >= shape_.height) return fail("more rows than the picture has");
        const void* bytes = samples;
        if (shape_.depth == 16) {
            const auto* in = static_cast<const uint16_t*>(samples);
            for (size_t i = 0; i < rowBytes_ / 2; ++i) {
                wide_[2 * i] = static_cast<uint8_t>(in[i] >> 8);
                wide_[2 * i + 1] = static_cast<uint8_t>(in[i]);
            }
            bytes = wide_.data();
        }
        if (std::fwrite(bytes, 1, rowBytes_, stream_) != rowBytes_)
            return fail("cannot write the picture");
        ++rows_;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rows_ != shape_.height) return fail("the picture ended before its last row");
        return true;
    }

private:
    std::FILE* stream_;
    PictureShape shape_;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> wide_;
    int32_t rows_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> openPnmWriter(std::FILE* stream, const PictureShape& shape, bool pam,
                                         std::string& error) {
    auto writer = std::make_unique<PnmWriter>(stream, shape);
    if (!writer->start(pam)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace pcdhost
