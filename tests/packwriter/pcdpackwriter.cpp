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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/packwriter/packwriter.h"
#include "tests/packwriter/photoycc.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: pcdpackwriter source DIR\n"
                 "       pcdpackwriter write DIR OUT.pcd [--level 4|5] [--reverse] [--interleave] [--pad] [--no-stop]"
                 " [--shift N] [--no-probe]\n"
                 "       pcdpackwriter sample|chart OUT.pcd [--base-rgb FILE]\n");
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
        const bool made = packwriter::makeSampleSource(PACKWRITER_IMAGEMAGICK, scratch, source, &error);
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
        !packbits::writeFile(baseRgb, packwriter::srgbFromLinear(packwriter::halve(packwriter::halve(source))))) {
        std::fprintf(stderr, "pcdpackwriter: cannot write %s\n", baseRgb.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, stop sector %u\n", out.c_str(), pack.bytes.size(), pack.layout.stopSector);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "sample" || command == "chart") return writeEncoded(command, argc, argv);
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
    std::printf("%s: %zu bytes, 4Base rows from byte %llu, stop sector %u, longest codes %u/%u/%u/%u\n", argv[3],
                pack.size(), static_cast<unsigned long long>(layout.data4Offset), layout.stopSector,
                layout.tables[0].maxLength(), layout.tables[1].maxLength(), layout.tables[2].maxLength(),
                layout.tables[3].maxLength());
    return 0;
}
