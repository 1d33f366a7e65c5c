// colour_gamut_pack OUT.PCD: writes the gamut chart (gamut_support.h) as a
// pack by the definition-following writer, for the README's pictures of
// its rows outside sRGB (scripts/make-colour-pictures.sh).
#include <cstdio>
#include <string>

#include "tests/colour/gamut_support.h"
#include "tests/packwriter/packbits.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: colour_gamut_pack OUT.PCD\n");
        return 2;
    }
    packwriter::DefinitionPack pack;
    std::string error;
    if (!packwriter::writeDefinitionPack(colourtest::GamutChart(), pack, &error)) {
        std::fprintf(stderr, "colour_gamut_pack: %s\n", error.c_str());
        return 1;
    }
    if (!packbits::writeFile(argv[1], pack.bytes)) {
        std::fprintf(stderr, "colour_gamut_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
