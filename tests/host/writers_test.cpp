// The host's writers on their own: the PNG bands give the same bytes on any
// number of threads and decode (by libpng) to the rows given; the pack's
// fields come back from PNG text, TIFF tags and JPEG EXIF and comment as
// the formats' own readers see them; the writers refuse what cannot be.
#include <png.h>
#include <tiffio.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/image_writer.h"
#include "host/png_tuning.h"
#include "tests/host/support.h"

namespace hosttest {
namespace {

using pcdhost::Compression;
using pcdhost::ImageFormat;
using pcdhost::PackMetadata;
using pcdhost::PictureShape;
using pcdhost::PngFilter;
using pcdhost::PngTuning;
using pcdhost::RowWriter;

// A picture with smooth parts (long matches), noise (few) and repeats
// further back than a band, so that a band's window matters.
std::vector<uint16_t> testPicture(int32_t width, int32_t height, int depth, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> samples(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    const uint16_t top = depth == 16 ? 65535 : 255;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const size_t at =
                    (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                        3 +
                    static_cast<size_t>(c);
                uint32_t v = 0;
                if (y % 97 < 40)
                    v = static_cast<uint32_t>((x * 7 + y * 3 + c * 50) % (top + 1));
                else if (y % 97 < 70)
                    v = static_cast<uint32_t>(random() % (uint32_t{top} + 1));
                else  // a copy of rows far above
                    v = samples[at - static_cast<size_t>(width) * 3 * 60 % (at + 1)];
                samples[at] = static_cast<uint16_t>(v);
            }
        }
    }
    return samples;
}

// Runs a writer over `samples` into memory; the bytes, or empty on failure.
std::string encode(ImageFormat format, const PictureShape& shape,
                   const std::vector<uint16_t>& samples, const PackMetadata& metadata,
                   const pcdhost::WriteSettings& settings, std::string* tuned = nullptr,
                   const PngTuning* tuning = nullptr) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    std::string error;
    std::unique_ptr<RowWriter> writer =
        tuning != nullptr
            ? pcdhost::openPngWriterTuned(file, shape, metadata, *tuning, settings.threads, error)
            : pcdhost::openRowWriter(format, file, shape, metadata, settings, error);
    bool ok = writer != nullptr;
    const size_t values = static_cast<size_t>(shape.width) * 3;
    std::vector<uint8_t> bytes(values);
    for (int32_t y = 0; ok && y < shape.height; ++y) {
        const uint16_t* row = samples.data() + values * static_cast<size_t>(y);
        if (shape.depth == 16) {
            ok = writer->row(row);
        } else {
            for (size_t i = 0; i < values; ++i) bytes[i] = static_cast<uint8_t>(row[i]);
            ok = writer->row(bytes.data());
        }
    }
    ok = ok && writer->finish();
    EXPECT_TRUE(ok) << (writer ? writer->error() : error);
    std::fclose(file);
    std::string out(data, size);
    std::free(data);
    if (tuned != nullptr) *tuned = out;
    return ok ? out : std::string();
}

struct Decoded {
    png_uint_32 width = 0, height = 0;
    int depth = 0;
    std::vector<uint16_t> samples;
    std::map<std::string, std::string> text;
    std::vector<std::string> chunks;  // the chunk types in file order
};

// libpng's own reading, low level, so that 16-bit samples stay 16-bit and
// the text chunks are seen.
Decoded decodePng(const std::string& bytes) {
    Decoded out;
    struct Source {
        const std::string* bytes;
        size_t at;
    } source{&bytes, 8};
    if (bytes.size() < 8 ||
        png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        const uint32_t length =
            (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        out.chunks.emplace_back(bytes.data() + at + 4, 4);
        at += 12 + length;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        return Decoded{};
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (s->at + n > s->bytes->size()) png_error(p, "truncated");
        std::memcpy(data, s->bytes->data() + s->at, n);
        s->at += n;
    });
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.depth = png_get_bit_depth(png, info);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
    row.resize(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < out.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (size_t i = 0; i < out.width * 3; ++i)
            out.samples.push_back(out.depth == 16
                                      ? static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1])
                                      : row[i]);
    }
    png_read_end(png, info);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) out.text[text[i].key] = text[i].text;
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

PackMetadata filledMetadata() {
    PackMetadata m;
    m.medium = "colour negative";
    m.scannerMaker = "ACME";
    m.scannerModel = "Scanner 2000";
    m.scanTime = "1994-07-21T13:45:09Z";
    m.sceneBalance = true;
    m.filmTerm = "1234";
    m.copyright = "restricted (rights file RIGHTS.TXT)";
    return m;
}

// The same bytes on 1 .. 7 threads, for shapes with a part-filled last band
// and last group, rows wider and narrower than the 32 KiB window, at both
// depths and both compressions; and the decoded samples are the rows given.
TEST(PngBands, SameBytesOnAnyThreadCountAndDecodeToTheRows) {
    struct Shape {
        int32_t width, height;
        int depth;
    };
    for (const Shape s : {Shape{1, 1, 8}, Shape{97, 300, 8}, Shape{3072, 131, 8},
                          Shape{20000, 3, 8}, Shape{1536, 200, 16}, Shape{5, 1000, 16}}) {
        const std::vector<uint16_t> samples = testPicture(s.width, s.height, s.depth, 7);
        for (const Compression compression : {Compression::Fast, Compression::Best}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " depth " +
                         std::to_string(s.depth) +
                         (compression == Compression::Best ? " best" : " fast"));
            pcdhost::WriteSettings settings;
            settings.compression = compression;
            settings.threads = 1;
            const std::string one = encode(ImageFormat::Png, {s.width, s.height, s.depth}, samples,
                                           PackMetadata{}, settings);
            ASSERT_FALSE(one.empty());
            for (unsigned threads : {2u, 3u, 7u}) {
                settings.threads = threads;
                EXPECT_TRUE(encode(ImageFormat::Png, {s.width, s.height, s.depth}, samples,
                                   PackMetadata{}, settings) == one)
                    << threads << " threads";
            }
            const Decoded d = decodePng(one);
            EXPECT_EQ(d.width, static_cast<png_uint_32>(s.width));
            EXPECT_EQ(d.height, static_cast<png_uint_32>(s.height));
            EXPECT_EQ(d.depth, s.depth);
            EXPECT_TRUE(d.samples == samples) << "not the rows given";
        }
    }
}

// A picture left half written (a failed delivery) with bands still being
// compressed: the writer goes without waiting for rows that never come.
TEST(PngBands, AWriterLeftHalfWayEnds) {
    const std::vector<uint16_t> samples = testPicture(1000, 600, 8, 5);
    for (const unsigned threads : {1u, 4u}) {
        char* data = nullptr;
        size_t size = 0;
        std::FILE* file = open_memstream(&data, &size);
        std::string error;
        pcdhost::WriteSettings settings;
        settings.threads = threads;
        std::unique_ptr<RowWriter> writer = pcdhost::openRowWriter(
            ImageFormat::Png, file, {1000, 600, 8}, PackMetadata{}, settings, error);
        ASSERT_NE(writer, nullptr) << error;
        std::vector<uint8_t> row(3000);
        for (int32_t y = 0; y < 333; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(samples[static_cast<size_t>(y) * 3000 + i]);
            ASSERT_TRUE(writer->row(row.data()));
        }
        writer.reset();
        std::fclose(file);
        std::free(data);
    }
}

// Every filter at a low and a high level decodes to the rows given: a
// filter computed against the wrong row above, or a band primed with the
// wrong window, shows as other samples.
TEST(PngBands, EveryFilterAndLevelDecodes) {
    const std::vector<uint16_t> samples = testPicture(700, 290, 8, 3);
    for (int level : {1, 9}) {
        for (int filter = 0; filter <= 5; ++filter) {
            SCOPED_TRACE("level " + std::to_string(level) + " filter " + std::to_string(filter));
            const PngTuning tuning{level, static_cast<PngFilter>(filter)};
            pcdhost::WriteSettings settings;
            settings.threads = 4;
            std::string bytes;
            encode(ImageFormat::Png, {700, 290, 8}, samples, PackMetadata{}, settings, &bytes,
                   &tuning);
            EXPECT_TRUE(decodePng(bytes).samples == samples);
        }
    }
}

// libpng at its defaults (level 6, its adaptive filters, the filtered
// strategy) over the same rows, with no chunks beyond IHDR.
std::string libpngDefault(const PictureShape& shape, const std::vector<uint16_t>& samples) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const size_t values = static_cast<size_t>(shape.width) * 3;
    std::vector<uint8_t> line(values);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width),
                     static_cast<png_uint_32>(shape.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < shape.height; ++y) {
            for (size_t i = 0; i < values; ++i)
                line[i] = static_cast<uint8_t>(samples[static_cast<size_t>(y) * values + i]);
            png_write_row(png, line.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::string out(data, size);
    std::free(data);
    return ok ? out : std::string();
}

// --compression best is smaller than fast and no larger than libpng's
// default on the same rows (less the few chunks of ours that it lacks),
// whose size a band cut or a lost strategy would exceed.
TEST(PngBands, BestIsNoLargerThanLibpngsDefault) {
    for (const PictureShape& shape : {PictureShape{700, 290, 8}, PictureShape{3072, 96, 8}}) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        // Like a photograph: smooth shading with a little grain, where the
        // choice of strategy shows.
        std::vector<uint16_t> samples(static_cast<size_t>(shape.width) * 3 *
                                      static_cast<size_t>(shape.height));
        std::mt19937 random(17);
        for (size_t i = 0; i < samples.size(); ++i) {
            const double x = static_cast<double>(i / 3 % static_cast<size_t>(shape.width));
            const double y = static_cast<double>(i / 3 / static_cast<size_t>(shape.width));
            const double c = static_cast<double>(i % 3);
            const double v = 128 + 90 * std::sin(x / 37 + c) * std::cos(y / 23 - c) +
                             static_cast<double>(random() % 5) - 2;
            samples[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 255.0));
        }
        const std::string reference = libpngDefault(shape, samples);
        ASSERT_FALSE(reference.empty());
        pcdhost::WriteSettings settings;
        settings.threads = 4;
        const std::string fast = encode(ImageFormat::Png, shape, samples, PackMetadata{}, settings);
        settings.compression = Compression::Best;
        const std::string best = encode(ImageFormat::Png, shape, samples, PackMetadata{}, settings);
        // Ours carries gAMA, sRGB and cHRM: 13 + 13 + 44 bytes.
        EXPECT_LE(best.size(), reference.size() + 70) << "libpng: " << reference.size();
        EXPECT_LT(best.size(), fast.size());
        EXPECT_TRUE(decodePng(best).samples == samples);
    }
}

// 8-bit: sRGB with gAMA and cHRM; 16-bit: cHRM, gAMA 0.45 and the text that
// says what the values are, no sRGB. The pack's fields as text chunks,
// iTXt for text beyond Latin-1, then the EXIF and XMP blocks; nothing for
// an empty record.
TEST(PngChunks, ColourTagsAndThePacksFields) {
    const std::vector<uint16_t> samples = testPicture(16, 8, 8, 1);
    PackMetadata m = filledMetadata();
    m.copyright = "\xc2\xa9 Atelier d\xc3\xa9j\xc3\xa0";  // Latin-1: tEXt
    m.medium = "\xe5\x86\x99\xe7\x9c\x9f";                // beyond Latin-1: iTXt
    const std::string eight = encode(ImageFormat::Png, {16, 8, 8}, samples, m, {});
    const Decoded d8 = decodePng(eight);
    EXPECT_EQ(d8.chunks,
              (std::vector<std::string>{"IHDR", "gAMA", "sRGB", "cHRM", "tEXt", "tEXt", "tEXt",
                                        "iTXt", "tEXt", "tEXt", "eXIf", "iTXt", "IDAT", "IEND"}));
    EXPECT_EQ(d8.text.at("Source"), "ACME Scanner 2000");
    EXPECT_EQ(d8.text.at("Creation Time"), "1994-07-21T13:45:09Z");
    // libpng hands tEXt over as it is stored: Latin-1 bytes.
    EXPECT_EQ(d8.text.at("Copyright"), "\xa9 Atelier d\xe9j\xe0");
    EXPECT_EQ(d8.text.at("Medium"), "\xe5\x86\x99\xe7\x9c\x9f");
    EXPECT_EQ(d8.text.at("Scene balance"), "on");
    EXPECT_EQ(d8.text.at("Film term"), "1234");
    EXPECT_EQ(d8.text.count("Scanner maker"), 0u);

    const std::vector<uint16_t> deep = testPicture(16, 8, 16, 1);
    const Decoded d16 = decodePng(encode(ImageFormat::Png, {16, 8, 16}, deep, {}, {}));
    EXPECT_EQ(d16.chunks,
              (std::vector<std::string>{"IHDR", "cHRM", "gAMA", "tEXt", "IDAT", "IEND"}));
    EXPECT_NE(d16.text.at("Description").find("reference white is 46744"), std::string::npos);
    EXPECT_TRUE(d16.samples == deep);

    // The gAMA values, read as PNG readers read them.
    auto gamma = [](const std::string& png) {
        const size_t at = png.find("gAMA");
        const auto* p = reinterpret_cast<const uint8_t*>(png.data()) + at + 4;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    EXPECT_EQ(gamma(eight), 45455u);
    EXPECT_EQ(gamma(encode(ImageFormat::Png, {16, 8, 16}, deep, {}, {})), 45000u);
}

std::string writeTemp(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
    writeFile(dir / name, bytes);
    return (dir / name).string();
}

std::string identify(const std::string& format, const std::string& file) {
    RunOptions options;
    options.workDir = fs::path(file).parent_path();
    const RunResult r = run(OVPCD_TEST_IMAGEMAGICK, {file, "-format", format, "info:"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// TIFF strips compressed on several threads: the same file bytes as on one
// thread, for a last strip part filled, a single strip, one-row strips
// (rows wider than a strip's budget) and both depths; and libtiff reads
// back the rows given, so a strip predicted or placed wrong shows.
TEST(TiffStrips, SameBytesOnAnyThreadCountAndDecodeToTheRows) {
    struct Shape {
        int32_t width, height;
        int depth;
    };
    ScratchDir dir;
    for (const Shape s : {Shape{1, 1, 8}, Shape{3072, 131, 8}, Shape{97, 40, 8},
                          Shape{100000, 9, 8}, Shape{1536, 200, 16}, Shape{5, 1000, 16}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " depth " +
                     std::to_string(s.depth));
        const std::vector<uint16_t> samples = testPicture(s.width, s.height, s.depth, 11);
        pcdhost::WriteSettings settings;
        settings.threads = 1;
        const PictureShape shape{s.width, s.height, s.depth};
        const std::string one = encode(ImageFormat::Tiff, shape, samples, PackMetadata{}, settings);
        ASSERT_FALSE(one.empty());
        for (unsigned threads : {2u, 3u, 7u}) {
            settings.threads = threads;
            EXPECT_TRUE(encode(ImageFormat::Tiff, shape, samples, PackMetadata{}, settings) == one)
                << threads << " threads";
        }
        const std::string file = writeTemp(dir, "strips.tif", one);
        TIFF* tiff = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
        std::vector<uint16_t> got;
        const size_t values = static_cast<size_t>(s.width) * 3;
        for (uint32_t y = 0; y < static_cast<uint32_t>(s.height); ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, line.data(), y, 0), 1);
            for (size_t i = 0; i < values; ++i) {
                uint16_t v = line[i];
                if (s.depth == 16) std::memcpy(&v, line.data() + 2 * i, 2);
                got.push_back(v);
            }
        }
        TIFFClose(tiff);
        EXPECT_TRUE(got == samples) << "not the rows given";
    }
}

// TIFF: Make, Model, Copyright, the labelled fields as the description and
// the scan time as the EXIF directory's DateTimeDigitized in TIFF's form
// (no DateTime: the file's change is not the scan), read by libtiff; the
// samples at both depths.
TEST(TiffTags, ThePacksFieldsAndTheSamples) {
    ScratchDir dir;
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const std::vector<uint16_t> samples = testPicture(300, 70, depth, 5);
        const std::string file =
            writeTemp(dir, "x.tif",
                      encode(ImageFormat::Tiff, {300, 70, depth}, samples, filledMetadata(), {}));
        TIFF* tiff = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        auto tag = [&](ttag_t which) {
            char* value = nullptr;
            return TIFFGetField(tiff, which, &value) == 1 && value != nullptr
                       ? std::string(value)
                       : std::string("<none>");
        };
        EXPECT_EQ(tag(TIFFTAG_MAKE), "ACME");
        EXPECT_EQ(tag(TIFFTAG_MODEL), "Scanner 2000");
        EXPECT_EQ(tag(TIFFTAG_DATETIME), "<none>");
        EXPECT_EQ(tag(TIFFTAG_COPYRIGHT), "restricted (rights file RIGHTS.TXT)");
        EXPECT_NE(
            tag(TIFFTAG_IMAGEDESCRIPTION).find("Medium: colour negative\nScanner maker: ACME"),
            std::string::npos);
        uint16_t compression = 0, bits = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(bits, depth);
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
        std::vector<uint16_t> got;
        for (uint32_t y = 0; y < 70; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, line.data(), y, 0), 1);
            for (size_t i = 0; i < 300 * 3; ++i) {
                uint16_t v = line[i];
                if (depth == 16) std::memcpy(&v, line.data() + 2 * i, 2);
                got.push_back(v);
            }
        }
        toff_t exifAt = 0;
        ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifAt), 1);
        ASSERT_EQ(TIFFReadEXIFDirectory(tiff, exifAt), 1);
        EXPECT_EQ(tag(EXIFTAG_DATETIMEDIGITIZED), "1994:07:21 13:45:09");
        EXPECT_EQ(tag(EXIFTAG_DATETIMEORIGINAL), "<none>");
        TIFFClose(tiff);
        EXPECT_TRUE(got == samples);
        // And as ImageMagick sees the tags.
        EXPECT_EQ(identify("%[tiff:make]|%[tiff:model]|%[exif:DateTimeDigitized]", file),
                  "ACME|Scanner 2000|1994:07:21 13:45:09");
    }
    // Nothing is invented for an empty record.
    const std::string bare = writeTemp(
        dir, "bare.tif", encode(ImageFormat::Tiff, {4, 4, 8}, testPicture(4, 4, 8, 1), {}, {}));
    TIFF* tiff = TIFFOpen(bare.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    char* value = nullptr;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_MAKE, &value), 0);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_DATETIME, &value), 0);
    TIFFClose(tiff);
}

// JPEG: the EXIF block and the comment, as ImageMagick reads them.
TEST(JpegMetadata, ExifAndComment) {
    ScratchDir dir;
    const std::string file = writeTemp(
        dir, "x.jpg",
        encode(ImageFormat::Jpeg, {64, 48, 8}, testPicture(64, 48, 8, 2), filledMetadata(), {}));
    EXPECT_EQ(
        identify("%[EXIF:Make]|%[EXIF:Model]|%[EXIF:DateTimeDigitized]|%[EXIF:Copyright]", file),
        "ACME|Scanner 2000|1994:07:21 13:45:09|restricted (rights file RIGHTS.TXT)");
    EXPECT_EQ(identify("%c", file),
              "Medium: colour negative\nScanner maker: ACME\nScanner model: Scanner 2000\n"
              "Scan time: 1994-07-21T13:45:09Z\nScene balance: on\nFilm term: 1234\n"
              "Copyright: restricted (rights file RIGHTS.TXT)");
    // Short values sit in the entry itself.
    PackMetadata shortOnes;
    shortOnes.scannerMaker = "AB";
    shortOnes.scannerModel = "XYZ";
    const std::string small =
        writeTemp(dir, "small.jpg",
                  encode(ImageFormat::Jpeg, {8, 8, 8}, testPicture(8, 8, 8, 2), shortOnes, {}));
    EXPECT_EQ(identify("%[EXIF:Make]|%[EXIF:Model]", small), "AB|XYZ");
    const std::string bare = writeTemp(
        dir, "bare.jpg", encode(ImageFormat::Jpeg, {8, 8, 8}, testPicture(8, 8, 8, 2), {}, {}));
    EXPECT_EQ(identify("%[EXIF:*]%c", bare), "");
}

// libjpeg run directly over the rows, as the writer is meant to: 4:4:4,
// quality 92, the Huffman tables optimised or the standard ones.
std::string referenceJpeg(const PictureShape& shape, const std::vector<uint16_t>& samples,
                          bool optimise) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = static_cast<JDIMENSION>(shape.width);
    info.image_height = static_cast<JDIMENSION>(shape.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.optimize_coding = optimise ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    const size_t values = static_cast<size_t>(shape.width) * 3;
    std::vector<uint8_t> line(values);
    for (int32_t y = 0; y < shape.height; ++y) {
        for (size_t i = 0; i < values; ++i)
            line[i] = static_cast<uint8_t>(samples[static_cast<size_t>(y) * values + i]);
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(data), size);
    std::free(data);
    return out;
}

// A large JPEG streams (its encoder on a thread of its own when one is to
// be had, the standard Huffman tables), a small one keeps the optimised
// tables: on one thread and several, the very bytes libjpeg gives for the
// rows in order, so a row lost, repeated or out of order shows.
TEST(JpegStreaming, TheBytesOfLibjpegOnAnyThreadCount) {
    struct Case {
        PictureShape shape;
        bool optimised;
    };
    for (const Case& c : {Case{{1537, 1024, 8}, false}, Case{{3072, 600, 8}, false},
                         Case{{1536, 1024, 8}, true}, Case{{97, 300, 8}, true}}) {
        SCOPED_TRACE(std::to_string(c.shape.width) + "x" + std::to_string(c.shape.height));
        const std::vector<uint16_t> samples = testPicture(c.shape.width, c.shape.height, 8, 13);
        const std::string want = referenceJpeg(c.shape, samples, c.optimised);
        pcdhost::WriteSettings settings;
        for (unsigned threads : {1u, 2u, 4u}) {
            settings.threads = threads;
            EXPECT_TRUE(encode(ImageFormat::Jpeg, c.shape, samples, PackMetadata{}, settings) ==
                        want)
                << threads << " threads";
        }
    }
}

// A TIFF or a streaming JPEG left half written (a failed delivery) while its
// workers or its encoder still run: the writer ends without the rows that
// never come, and leaks nothing.
TEST(StreamingWriters, AWriterLeftHalfWayEnds) {
    const std::vector<uint16_t> samples = testPicture(1600, 1000, 8, 5);
    for (const ImageFormat format : {ImageFormat::Tiff, ImageFormat::Jpeg}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(pcdhost::formatName(format)) + " on " +
                         std::to_string(threads));
            char* data = nullptr;
            size_t size = 0;
            std::FILE* file = open_memstream(&data, &size);
            std::string error;
            pcdhost::WriteSettings settings;
            settings.threads = threads;
            std::unique_ptr<RowWriter> writer = pcdhost::openRowWriter(
                format, file, {1600, 1000, 8}, PackMetadata{}, settings, error);
            ASSERT_NE(writer, nullptr) << error;
            std::vector<uint8_t> row(4800);
            for (int32_t y = 0; y < 333; ++y) {
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = static_cast<uint8_t>(samples[static_cast<size_t>(y) * 4800 + i]);
                ASSERT_TRUE(writer->row(row.data()));
            }
            EXPECT_FALSE(writer->finish());
            EXPECT_EQ(writer->error(), "the picture ended before its last row");
            writer.reset();
            std::fclose(file);
            std::free(data);
        }
    }
}

// What a writer cannot hold is refused, and a writer stops at a wrong
// number of rows.
// PPM and PAM of pictures large enough to be written by a thread of their
// own (straight to the file, in chunks, while the rows come) hold the header
// and then every row in order, 16-bit samples most significant byte first;
// small ones go through the stream as before. A write that fails is said
// with the system's reason.
TEST(PnmChunks, LargePicturesHoldEveryRowInOrder) {
    struct Shape {
        int32_t width, height;
        int depth;
    };
    for (const Shape s : {Shape{1500, 1000, 8}, Shape{1201, 997, 16}, Shape{97, 30, 8}}) {
        for (const ImageFormat format : {ImageFormat::Ppm, ImageFormat::Pam}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " depth " +
                         std::to_string(s.depth) + (format == ImageFormat::Pam ? " PAM" : " PPM"));
            const std::vector<uint16_t> samples = testPicture(s.width, s.height, s.depth, 11);
            std::FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            std::string error;
            std::unique_ptr<RowWriter> writer = pcdhost::openRowWriter(
                format, file, {s.width, s.height, s.depth}, PackMetadata{}, {}, error);
            ASSERT_NE(writer, nullptr) << error;
            const size_t values = static_cast<size_t>(s.width) * 3;
            std::vector<uint8_t> bytes(values);
            bool ok = true;
            for (int32_t y = 0; ok && y < s.height; ++y) {
                const uint16_t* row = samples.data() + values * static_cast<size_t>(y);
                if (s.depth == 16) {
                    ok = writer->row(row);
                } else {
                    for (size_t i = 0; i < values; ++i) bytes[i] = static_cast<uint8_t>(row[i]);
                    ok = writer->row(bytes.data());
                }
            }
            ASSERT_TRUE(ok && writer->finish()) << writer->error();
            writer.reset();
            ASSERT_EQ(std::fflush(file), 0);
            std::string written;
            std::rewind(file);
            char buffer[65536];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                written.append(buffer, got);
            std::fclose(file);
            const std::string w = std::to_string(s.width);
            const std::string h = std::to_string(s.height);
            const std::string maxval = s.depth == 16 ? "65535" : "255";
            std::string expected = format == ImageFormat::Pam
                                       ? "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH 3\nMAXVAL " +
                                             maxval + "\nTUPLTYPE RGB\nENDHDR\n"
                                       : "P6\n" + w + " " + h + "\n" + maxval + "\n";
            for (const uint16_t v : samples) {
                if (s.depth == 16) expected.push_back(static_cast<char>(v >> 8));
                expected.push_back(static_cast<char>(v & 0xFF));
            }
            ASSERT_EQ(written.size(), expected.size());
            EXPECT_TRUE(written == expected) << "other bytes than the rows given";
        }
    }
}

// The chunks are written past the stream, so the stream knows nothing of a
// failed one: the writer says the system's reason itself. Here the file may
// not grow past 1 MiB (the signal for that ignored, so the write fails).
TEST(PnmChunks, AFailedWriteIsSaidWithItsReason) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 1 << 20;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::FILE* file = std::tmpfile();
    std::string error;
    std::unique_ptr<RowWriter> writer =
        file == nullptr ? nullptr
                        : pcdhost::openRowWriter(ImageFormat::Ppm, file, {1500, 1000, 8},
                                                 PackMetadata{}, {}, error);
    bool ok = writer != nullptr;
    std::vector<uint8_t> row(1500 * 3, 7);
    for (int32_t y = 0; ok && y < 1000; ++y) ok = writer->row(row.data());
    ok = ok && writer->finish();
    const std::string said = writer != nullptr ? writer->error() : error;
    writer.reset();
    if (file != nullptr) std::fclose(file);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
}

TEST(Writers, RefuseWhatTheyCannotHold) {
    std::string error;
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(pcdhost::openRowWriter(ImageFormat::Jpeg, sink, {8, 8, 16}, {}, {}, error), nullptr);
    EXPECT_NE(error.find("8 bits"), std::string::npos) << error;
    EXPECT_EQ(pcdhost::openRowWriter(ImageFormat::Png, sink, {0, 8, 8}, {}, {}, error), nullptr);
    EXPECT_EQ(pcdhost::openRowWriter(ImageFormat::Ppm, sink, {8, 8, 12}, {}, {}, error), nullptr);
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff,
                                     ImageFormat::Ppm, ImageFormat::Pam}) {
        SCOPED_TRACE(pcdhost::formatName(format));
        const std::vector<uint8_t> row(8 * 3, 100);
        auto shortWriter = pcdhost::openRowWriter(format, sink, {8, 2, 8}, {}, {}, error);
        ASSERT_NE(shortWriter, nullptr) << error;
        EXPECT_TRUE(shortWriter->row(row.data()));
        EXPECT_FALSE(shortWriter->finish()) << "one row of two";
        auto longWriter = pcdhost::openRowWriter(format, sink, {8, 1, 8}, {}, {}, error);
        ASSERT_NE(longWriter, nullptr) << error;
        EXPECT_TRUE(longWriter->row(row.data()));
        EXPECT_FALSE(longWriter->row(row.data())) << "two rows of one";
    }
    std::fclose(sink);
}

TEST(Formats, NamesAndExtensions) {
    using pcdhost::formatNamed;
    using pcdhost::formatOfExtension;
    EXPECT_EQ(formatOfExtension(".JPEG"), ImageFormat::Jpeg);
    EXPECT_EQ(formatOfExtension(".Tif"), ImageFormat::Tiff);
    EXPECT_EQ(formatOfExtension(".pam"), ImageFormat::Pam);
    EXPECT_EQ(formatOfExtension(".pnm"), std::nullopt);
    EXPECT_EQ(formatOfExtension("png"), std::nullopt);
    EXPECT_EQ(formatOfExtension(""), std::nullopt);
    EXPECT_EQ(formatNamed("JPG"), ImageFormat::Jpeg);
    EXPECT_EQ(pcdhost::tiffDateTime("2026-12-24T09:00:00Z"), "2026:12:24 09:00:00");
    EXPECT_EQ(pcdhost::tiffDateTime("2026-12-24"), "");
    EXPECT_EQ(pcdhost::tiffDateTime("2026-12-24 09:00:00"), "");
}

}  // namespace
}  // namespace hosttest
