// Runs the Windows tests. Besides GoogleTest's own flags it takes
// --pack=PATH, a Photo CD pack for the tests that need one, and
// --coded-pack=PATH and --reordered-pack=PATH, the two packs of every level
// for the walk cache's tests.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/windows/filter_module.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char prefix[] = "--pack=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, sizeof prefix - 1) == 0) {
            ovpcd_test::setPackPath(argv[i] + sizeof prefix - 1);
        }
        for (const char* named : {"--coded-pack=", "--reordered-pack="}) {
            const size_t n = std::strlen(named);
            if (std::strncmp(argv[i], named, n) != 0) continue;
            const bool coded = named[2] == 'c';
            ovpcd_test::setCodedPackPaths(coded ? argv[i] + n : "", coded ? "" : argv[i] + n);
        }
    }
    return RUN_ALL_TESTS();
}
