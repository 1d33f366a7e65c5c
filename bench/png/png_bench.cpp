// png_bench FILE.ppm [THREADS [LEVELS]]: encodes the picture of a binary PPM (8-bit)
// with libpng's defaults and with the host's PNG writer at each filter and
// zlib level, on one thread and on THREADS (default: all processors), and
// prints the median wall time of 9 runs and the size against libpng's.
// LEVELS is a list of zlib levels such as 2,4 (default 1,2,3,6,9).
// Every encode is decoded again by libpng and compared with the picture.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/parallel.h"
#include "host/png_tuning.h"

namespace {

// The one picture that the encoders share: rgb holds width * height * 3 bytes, rows top first
// without padding, so row y starts at y * width * 3.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Takes only P6 with a maxval of 255. A header that does not parse, such as one with a # line
// before the size, leaves maxval at 0 and is refused.
bool readPpm(const char* path, Picture& picture) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> picture.width >> picture.height >> maxval;
    // Exactly one whitespace byte parts maxval from the pixels. Skipping whitespace in general
    // would also swallow first samples that happen to be 10 or 32.
    in.get();
    if (magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0) return false;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()),
            static_cast<std::streamsize>(picture.rgb.size()));
    // A short file is refused, while bytes after the picture are ignored; 768 x 512 needs 1179648
    // bytes.
    return static_cast<size_t>(in.gcount()) == picture.rgb.size();
}

// A memory stream that the encoders write into.
struct Memory {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = nullptr;
    Memory() { file = open_memstream(&data, &size); }
    ~Memory() {
        // The stream is closed before the buffer is freed, as closing may still write to it;
        // open_memstream leaves the freeing to its caller.
        if (file != nullptr) std::fclose(file);
        std::free(data);
    }
    std::string bytes() {
        // open_memstream brings data and size up to date on a flush or close, so the copy below
        // depends on this flush.
        std::fflush(file);
        return std::string(data, size);
    }
};

std::string libpngDefault(const Picture& picture) {
    Memory memory;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failure in the calls below ends in an
    // empty string. Keep objects with destructors out of that stretch: the jump would skip them.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_init_io(png, memory.file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(picture.width) * 3;
    for (int32_t y = 0; y < picture.height; ++y)
        png_write_row(png, picture.rgb.data() + stride * static_cast<size_t>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return memory.bytes();
}

// Encodes the picture row by row, top first. A failure at the opening, at a row or at finish gives
// an empty string, which decodesTo rejects, so main counts it.
std::string hostPng(const Picture& picture, pcdhost::PngTuning tuning, unsigned threads) {
    Memory memory;
    std::string error;
    auto writer = pcdhost::openPngWriterTuned(memory.file, {picture.width, picture.height, 8}, {},
                                              tuning, threads, error);
    if (!writer) return {};
    const size_t stride = static_cast<size_t>(picture.width) * 3;
    for (int32_t y = 0; y < picture.height; ++y)
        if (!writer->row(picture.rgb.data() + stride * static_cast<size_t>(y))) return {};
    if (!writer->finish()) return {};
    return memory.bytes();
}

bool decodesTo(const std::string& bytes, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return false;
    // The format has to be set between the two read calls: PNG_IMAGE_SIZE and the decode both
    // follow it. The row stride of 0 below asks for rows without gaps, the layout of Picture::rgb.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok && out == picture.rgb;
}

// Gives the middle of nine sorted times, times[4], so a few slow runs do not shift it. The memory
// stream and the copy into a string are timed too, for both encoders alike. The last run's output
// stays in bytes.
template <typename Encode>
double medianMs(Encode encode, std::string& bytes) {
    std::vector<double> times;
    for (int run = 0; run < 9; ++run) {
        const auto start = std::chrono::steady_clock::now();
        bytes = encode();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_bench FILE.ppm [THREADS [LEVELS]]\n");
        return 2;
    }
    Picture picture;
    if (!readPpm(argv[1], picture)) {
        std::fprintf(stderr, "png_bench: %s is no 8-bit binary PPM\n", argv[1]);
        return 1;
    }
    const unsigned threads =
        argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : pcdhost::processorCount();
    std::string reference;
    const double libpngMs = medianMs([&] { return libpngDefault(picture); }, reference);
    std::printf("%dx%d, %u threads\n", picture.width, picture.height, threads);
    std::printf("%-28s %9s %10s %7s\n", "encoder", "ms", "bytes", "size");
    std::printf("%-28s %9.1f %10zu %7.3f\n", "libpng default (6, adaptive)", libpngMs,
                reference.size(), 1.0);
    static const char* const filterNames[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    int failures = 0;
    std::vector<int> levels{1, 2, 3, 6, 9};
    if (argc > 3) {
        // A given list replaces the defaults: "2,4" gives levels 2 and 4. atoi turns an item that
        // is no number into 0.
        levels.clear();
        std::stringstream list(argv[3]);
        for (std::string item; std::getline(list, item, ',');)
            levels.push_back(std::atoi(item.c_str()));
    }
    for (int level : levels) {
        // Each number is both the PngFilter value and the index into filterNames, so the two
        // orders must agree. None (0) and average (3) are not timed.
        for (int filter : {1, 2, 4, 5}) {
            const pcdhost::PngTuning tuning{level, static_cast<pcdhost::PngFilter>(filter)};
            for (unsigned t : {1u, threads}) {
                std::string bytes;
                const double ms = medianMs([&] { return hostPng(picture, tuning, t); }, bytes);
                std::string single;
                // The bytes must not depend on the thread count, so an untimed single-thread
                // encode is compared with the threaded one.
                if (t != 1) single = hostPng(picture, tuning, 1);
                const bool same = t == 1 || single == bytes;
                const bool decodes = decodesTo(bytes, picture);
                // A bad case is counted once and the table goes on; the count decides the exit
                // status at the end.
                if (!same || !decodes) ++failures;
                char name[64];
                std::snprintf(name, sizeof name, "host %d %s x%u", level, filterNames[filter], t);
                std::printf(
                    "%-28s %9.1f %10zu %7.3f%s%s\n", name, ms, bytes.size(),
                    static_cast<double>(bytes.size()) / static_cast<double>(reference.size()),
                    same ? "" : "  NOT THE SINGLE-THREAD BYTES",
                    decodes ? "" : "  DOES NOT DECODE");
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
