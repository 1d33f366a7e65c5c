// Runs the Windows tests. Besides GoogleTest's own flags it takes
// --pack=PATH, a Photo CD pack for the tests that need one.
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
    }
    return RUN_ALL_TESTS();
}
