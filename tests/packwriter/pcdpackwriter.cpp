// Command line of the test-pack writer:
//
//   pcdpackwriter source DIR
//       makes DIR/source.rgb and DIR/base.pcd with ImageMagick
//   pcdpackwriter write DIR OUT.pcd [--level 4|5] [--reverse] [--interleave] [--pad]
//                 [--no-stop] [--shift N] [--no-probe]
//       writes a pack with 4Base (and 16Base) data from them
//   pcdpackwriter sample OUT.pcd [--base-rgb FILE]
//       writes the sample pack, encoded by the Photo YCC definition, from
//       ImageMagick's wizard and the test chart; --base-rgb also writes the
//       source's 768x512 level as 8-bit sRGB
//   pcdpackwriter chart OUT.pcd [--base-rgb FILE]
//       the same for a picture that is the test chart alone
//   pcdpackwriter header PACK.pcd [--scan-time SECONDS] [--change-time SECONDS] [--medium N]
//                 [--scanner-vendor TEXT] [--scanner-product TEXT] [--film-term N]
//                 [--copyright N] [--rights-file NAME]
//       fills those fields of the pack's header in place (--film-term writes
//       the scene-balance tag with it)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/packwriter/header.h"
#include "tests/packwriter/packwriter.h"
#include "tests/packwriter/photoycc.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: pcdpackwriter source DIR\n"
        "       pcdpackwriter write DIR OUT.pcd [--level 4|5] [--reverse] [--interleave] [--pad] "
        "[--no-stop]"
        " [--shift N] [--no-probe]\n"
        "       pcdpackwriter sample|chart OUT.pcd [--base-rgb FILE]\n"
        "       pcdpackwriter header PACK.pcd [--scan-time S] [--change-time S] [--medium N]"
        " [--scanner-vendor T] [--scanner-product T] [--film-term N] [--copyright N] "
        "[--rights-file T]\n");
    return 2;
}

// The sample or the chart, encoded by the definition.
int writeEncoded(const std::string& what, int argc, char** argv) {
    std::string baseRgb;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--base-rgb") == 0 && i + 1 < argc) {
            baseRgb = argv[++i];
        } else {
            return usage();
        }
    }
    const std::string out = argv[2];
    packwriter::LinearPicture source;
    std::string error;
    if (what == "sample") {
        const std::string scratch = out + ".work";
        const bool made =
            packwriter::makeSampleSource(PACKWRITER_IMAGEMAGICK, scratch, source, &error);
        std::remove((scratch + "/wizard.rgb").c_str());
        std::remove(scratch.c_str());
        if (!made) {
            std::fprintf(stderr, "pcdpackwriter: %s\n", error.c_str());
            return 1;
        }
    } else {
        source = packwriter::LinearPicture(packwriter::kW16, packwriter::kH16);
        packwriter::paintChart(source, 0, 0, source.width, source.height);
    }
    packwriter::DefinitionPack pack;
    if (!packwriter::writeDefinitionPack(source, pack, &error)) {
        std::fprintf(stderr, "pcdpackwriter: %s\n", error.c_str());
        return 1;
    }
    if (!packbits::writeFile(out, pack.bytes)) {
        std::fprintf(stderr, "pcdpackwriter: cannot write %s\n", out.c_str());
        return 1;
    }
    if (!baseRgb.empty() &&
        !packbits::writeFile(
            baseRgb, packwriter::srgbFromLinear(packwriter::halve(packwriter::halve(source))))) {
        std::fprintf(stderr, "pcdpackwriter: cannot write %s\n", baseRgb.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, stop sector %u\n", out.c_str(), pack.bytes.size(),
                pack.layout.stopSector);
    return 0;
}

// A number for a header field, or false when it is none or too large.
bool number(const char* text, unsigned long long most, unsigned long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 0);
    return *text != 0 && *end == 0 && errno == 0 && out <= most;
}

int writeHeader(int argc, char** argv) {
    packwriter::HeaderFields fields;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        unsigned long long n = 0;
        if (a == "--scanner-vendor") {
            fields.scannerVendor = value;
        } else if (a == "--scanner-product") {
            fields.scannerProduct = value;
        } else if (a == "--rights-file") {
            fields.rightsFile = value;
        } else if (a == "--scan-time" && number(value, 0xFFFFFFFFull, n)) {
            fields.scanTime = static_cast<uint32_t>(n);
        } else if (a == "--change-time" && number(value, 0xFFFFFFFFull, n)) {
            fields.changeTime = static_cast<uint32_t>(n);
        } else if (a == "--medium" && number(value, 255, n)) {
            fields.medium = static_cast<uint8_t>(n);
        } else if (a == "--film-term" && number(value, 0xFFFF, n)) {
            fields.filmTerm = static_cast<uint16_t>(n);
        } else if (a == "--copyright" && number(value, 255, n)) {
            fields.copyright = static_cast<uint8_t>(n);
        } else {
            return usage();
        }
    }
    std::vector<uint8_t> pack;
    std::string error;
    if (!packbits::readFile(argv[2], pack)) {
        std::fprintf(stderr, "pcdpackwriter: cannot read %s\n", argv[2]);
        return 1;
    }
    if (!packwriter::writeHeaderFields(pack, fields, &error)) {
        std::fprintf(stderr, "pcdpackwriter: %s\n", error.c_str());
        return 1;
    }
    if (!packbits::writeFile(argv[2], pack)) {
        std::fprintf(stderr, "pcdpackwriter: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "sample" || command == "chart") return writeEncoded(command, argc, argv);
    if (command == "header") return writeHeader(argc, argv);
    const std::string dir = argv[2];
    packwriter::Source source;
    std::string error;
    if (command == "source") {
        if (argc != 3) return usage();
        if (!packwriter::makeSource(PACKWRITER_IMAGEMAGICK, dir, source, &error)) {
            std::fprintf(stderr, "pcdpackwriter: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command != "write" || argc < 4) return usage();
    packwriter::Options options;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--level" && i + 1 < argc) {
            options.level = std::atoi(argv[++i]);
        } else if (a == "--reverse") {
            options.reverse = true;
        } else if (a == "--interleave") {
            options.interleave = true;
        } else if (a == "--pad") {
            options.pad = true;
        } else if (a == "--no-stop") {
            options.writeStopSector = false;
        } else if (a == "--shift" && i + 1 < argc) {
            options.stopShift = std::atoi(argv[++i]);
        } else if (a == "--no-probe") {
            options.clampProbe = false;
        } else {
            return usage();
        }
    }
    std::vector<uint8_t> pack;
    packwriter::Layout layout;
    if (!packwriter::makeSource(PACKWRITER_IMAGEMAGICK, dir, source, &error) ||
        !packwriter::writePack(source, options, pack, &layout, nullptr, &error)) {
        std::fprintf(stderr, "pcdpackwriter: %s\n", error.c_str());
        return 1;
    }
    if (!packbits::writeFile(argv[3], pack)) {
        std::fprintf(stderr, "pcdpackwriter: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf(
        "%s: %zu bytes, 4Base rows from byte %llu, stop sector %u, longest codes %u/%u/%u/%u\n",
        argv[3], pack.size(), static_cast<unsigned long long>(layout.data4Offset),
        layout.stopSector, layout.tables[0].maxLength(), layout.tables[1].maxLength(),
        layout.tables[2].maxLength(), layout.tables[3].maxLength());
    return 0;
}
