// colour_psnr: writes the chart and the sample by the definition-following
// writer and prints, for each, the PSNR of the whole Base picture against
// its source for our decode, ImageMagick's and FFmpeg's, measured in one run.
#include <cstdio>

#include "tests/colour/support.h"

int main() {
    using namespace colourtest;
    for (const char* name : {"chart", "sample"}) {
        const std::string path = PackPath(name);
        const Rgb source = SourceRgb(name, 3);
        if (source.px.empty()) {
            std::fprintf(stderr, "colour_psnr: no source for %s\n", name);
            return 1;
        }
        std::printf("%s: Base PSNR ours %.2f dB, ImageMagick %.2f dB, FFmpeg %.2f dB\n", name,
                    Psnr(source, ReaderRgb(path, 3)), Psnr(source, ImageMagickRgb(path, 3)),
                    Psnr(source, FfmpegRgbBase(path)));
    }
    return 0;
}
