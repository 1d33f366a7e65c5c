// fltGetRes and fltEnumDimensions through the real stand-ins (the kernel's
// file reader, the image-pack reader), the filter loaded as a host loads it:
// the signature verdicts on real files, the levels a real pack holds, and
// every kernel file handle closed again.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "platform/kernel/kern_diag.h"
#include "tests/platform/filter_fixture.h"

namespace {

namespace fs = std::filesystem;

class FilterScan : public LoadedFilter {
protected:
    void SetUp() override {
        LoadedFilter::SetUp();
        if (HasFatalFailure()) return;
        getRes_ = operation<FltGetResFn>("fltGetRes");
        enumDimensions_ = operation<FltEnumDimensionsFn>("fltEnumDimensions");
        ASSERT_NE(getRes_, nullptr);
        ASSERT_NE(enumDimensions_, nullptr);
    }

    FltGetResFn getRes_ = nullptr;
    FltEnumDimensionsFn enumDimensions_ = nullptr;
};

// The file starts with eight 0xFF bytes and has `mark` at byte 2048.
std::string withMark(const std::string& mark = "PCD_") {
    std::string bytes(8, '\xFF');
    bytes.resize(2048, '\0');
    bytes += mark;
    bytes.resize(4096, '\0');
    return bytes;
}

TEST_F(FilterScan, SignatureVerdictsOnRealFiles) {
    std::string offByOne = withMark();
    offByOne[3] = '\xFE';
    std::string shortMark(8, '\xFF');
    shortMark.resize(2048, '\0');
    shortMark += "PCD";
    fs::create_directories(dir_ / "folder");
    struct Case {
        const char* name;
        std::string path;
        int32_t getRes;
        int32_t enumDimensions;
    };
    // fltEnumDimensions makes no signature test: the image-pack reader
    // refuses these files for it.
    const std::vector<Case> cases{
        {"missing", (dir_ / "absent.pcd").string(), FLT_ERR_OPEN, FLT_ERR_READ},
        // The kernel, like the Windows one, opens no folder as a file.
        {"folder", (dir_ / "folder").string(), FLT_ERR_OPEN, FLT_ERR_READ},
        {"empty", write("empty", ""), FLT_ERR_READ, FLT_ERR_READ},
        {"seven bytes", write("seven", std::string(7, '\xFF')), FLT_ERR_READ, FLT_ERR_READ},
        {"lead-in only", write("leadin", std::string(8, '\xFF')), FLT_ERR_FORMAT, FLT_ERR_READ},
        {"three bytes at 2048", write("short", shortMark), FLT_ERR_FORMAT, FLT_ERR_READ},
        {"lead-in byte off", write("off", offByOne), FLT_ERR_FORMAT, FLT_ERR_READ},
        {"lower case", write("lower", withMark("pcd_")), FLT_ERR_FORMAT, FLT_ERR_READ},
        {"hyphen", write("hyphen", withMark("PCD-")), FLT_ERR_FORMAT, FLT_ERR_READ},
        {"signed, no pack behind it", write("hollow", withMark()), FLT_ERR_READ, FLT_ERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int32_t, PCD_LEVEL_COUNT> flags{7, 7, 7, 7, 7, 7};
        LevelScanRequest scan{c.path.c_str(), flags.data()};
        EXPECT_EQ(getRes_(&scan), c.getRes);
        EXPECT_EQ(KernOpenFiles(), 0) << "a kernel file handle left open";
        // None of them gets as far as probing a level: no flag is written.
        EXPECT_EQ(flags, (std::array<int32_t, PCD_LEVEL_COUNT>{7, 7, 7, 7, 7, 7}));
        int32_t count = 99;
        std::array<Dimension, PCD_LEVEL_COUNT> dims{};
        DimensionListRequest list{c.path.c_str(), dims.data(), &count};
        EXPECT_EQ(enumDimensions_(&list), c.enumDimensions);
        EXPECT_EQ(count, 99);
    }
}

TEST_F(FilterScan, LevelsOfRealPacks) {
    const std::string full = sample();
    ASSERT_GT(full.size(), 385u * 2048u);
    // The same picture without its Huffman-coded levels: cut after Base,
    // and the attribute byte saying so.
    std::string stored = full.substr(0, 385 * 2048);
    stored[0xE02] = static_cast<char>(static_cast<uint8_t>(stored[0xE02]) & ~0x0Cu);
    struct Case {
        const char* name;
        std::string path;
        std::array<int32_t, PCD_LEVEL_COUNT> flags;
        std::vector<std::pair<int32_t, int32_t>> sizes;
    };
    const std::vector<Case> cases{
        {"six levels", OVPCD_SAMPLE_PACK, {1, 1, 1, 1, 1, 1},
         {{96, 64}, {192, 128}, {384, 256}, {768, 512}, {1536, 1024}, {3072, 2048}}},
        {"stored levels only", write("stored.pcd", stored), {1, 1, 1, 1, 0, 0},
         {{96, 64}, {192, 128}, {384, 256}, {768, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int32_t, PCD_LEVEL_COUNT> flags{7, 7, 7, 7, 7, 7};
        LevelScanRequest scan{c.path.c_str(), flags.data()};
        EXPECT_EQ(getRes_(&scan), FLT_SUCCESS);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(KernOpenFiles(), 0);

        int32_t count = -1;
        DimensionListRequest counting{c.path.c_str(), nullptr, &count};
        EXPECT_EQ(enumDimensions_(&counting), FLT_SUCCESS);
        ASSERT_EQ(count, static_cast<int32_t>(c.sizes.size()));
        std::vector<Dimension> dims(c.sizes.size() + 1, Dimension{-5, -5});
        DimensionListRequest list{c.path.c_str(), dims.data(), &count};
        EXPECT_EQ(enumDimensions_(&list), FLT_SUCCESS);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(dims[i].width, c.sizes[i].first) << i;
            EXPECT_EQ(dims[i].height, c.sizes[i].second) << i;
        }
        EXPECT_EQ(dims.back().width, -5) << "written past the present levels";
    }
}

}  // namespace
