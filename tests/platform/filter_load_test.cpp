// fltLoad of turned pictures through the real stand-ins (the image-pack
// reader, the kernel, the Windows memory calls), the filter loaded as a
// host loads it: a turned 16Base picture comes from the whole-image block,
// and a turned pack whose 16Base data is damaged is reported as a read
// failure, never as a want of memory, with every block, buffer and file
// given back either way.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "platform/kernel/kern_diag.h"
#include "platform/linux/winmem_diag.h"
#include "tests/platform/filter_fixture.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kAttributeByte = 0xE02;
constexpr size_t kFourBaseStopSector = 0xE03;  // big-endian 16 bits

struct Rows {
    int32_t count = 0;
    int32_t lastFlagged = -1;

    static int32_t OVPCD_CALL take(ImageDescription*, BitmapDescriptor*, const uint8_t*,
                                   int32_t flags, int32_t rowIndex, int32_t, void* userData) {
        auto* self = static_cast<Rows*>(userData);
        ++self->count;
        if ((flags & ROWFLAG_LAST) != 0) self->lastFlagged = rowIndex;
        return 1;
    }
};

class FilterLoad : public LoadedFilter {
protected:
    void SetUp() override {
        LoadedFilter::SetUp();
        if (HasFatalFailure()) return;
        info_ = operation<FltInfoFn>("fltInfo");
        load_ = operation<FltLoadFn>("fltLoad");
        ASSERT_NE(info_, nullptr);
        ASSERT_NE(load_, nullptr);
    }

    // The sample pack turned a quarter (rotation 1 in the attribute byte),
    // so that its pictures are read through the whole-image block.
    static std::string turnedSample() {
        std::string bytes = sample();
        auto attributes = static_cast<uint8_t>(bytes.at(kAttributeByte));
        bytes[kAttributeByte] = static_cast<char>((attributes & ~3u) | 1u);
        return bytes;
    }

    // The first sector of the 16Base level, found through the 4Base stop
    // sector the attribute block records.
    static size_t sixteenBaseStart(const std::string& pack) {
        const auto high = static_cast<uint8_t>(pack.at(kFourBaseStopSector));
        const auto low = static_cast<uint8_t>(pack.at(kFourBaseStopSector + 1));
        return (static_cast<size_t>(high) << 8 | low) * kSector;
    }

    // fltInfo then fltLoad at level 5, as a host does; the load's result.
    // With `changed`, the file takes those bytes between the two calls, as
    // a copy that is rewritten or a disc that reads differently the second
    // time: the reader looks at the data again for the load.
    int32_t describeAndLoad(const std::string& path, Rows& rows,
                            const std::string* changed = nullptr) {
        ImageDescription description{};
        InfoRequest info{path.c_str(), 0, &description, nullptr, 5};
        EXPECT_EQ(info_(&info), FLT_SUCCESS);
        EXPECT_EQ(description.width, 2048);
        EXPECT_EQ(description.height, 3072);
        EXPECT_EQ(description.viewPerspective, PERSPECTIVE_BOTTOM_FIRST);
        if (changed != nullptr) std::ofstream(path, std::ios::binary | std::ios::trunc) << *changed;
        BitmapDescriptor bitmap{};
        bitmap.width = description.width;
        bitmap.height = description.height;
        bitmap.bitsPerPixel = description.bitsPerPixel;
        LoadRequest load{};
        load.fileName = path.c_str();
        load.bitmap = &bitmap;
        load.rowCallback = &Rows::take;
        load.userData = &rows;
        load.description = &description;
        return load_(&load);
    }

    FltInfoFn info_ = nullptr;
    FltLoadFn load_ = nullptr;
};

TEST_F(FilterLoad, TurnedSixteenBaseComesWholeAndDamagedDataIsAReadFailure) {
    const std::string turned = turnedSample();
    const size_t start = sixteenBaseStart(turned);
    ASSERT_GT(start, 0u);
    ASSERT_LT(start + 14 * kSector, turned.size());

    // The level cut inside its row data, and ones over its Huffman tables:
    // the reader refuses both, so they can only reach the load as a file
    // that changed after it was described.
    const std::string cutRows = turned.substr(0, (start + 14 * kSector + turned.size()) / 2);
    std::string damagedTables = turned;
    std::memset(damagedTables.data() + start + 12 * kSector, 0xFF, 2 * kSector);

    struct Case {
        const char* name;
        const std::string* changed;
        int32_t result;
    };
    const Case cases[] = {
        {"intact", nullptr, FLT_SUCCESS},
        {"cut rows", &cutRows, FLT_ERR_READ},
        {"damaged tables", &damagedTables, FLT_ERR_READ},
    };
    const int32_t kernBlocks = KernLiveBlocks();
    const size_t globalBlocks = OvGlobalLiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        const int32_t result =
            describeAndLoad(write(std::string(c.name) + ".pcd", turned), rows, c.changed);
        const FltResultInfo* got = fltResultInfo(result);
        EXPECT_EQ(result, c.result) << (got != nullptr ? got->name : "a value of no code");
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(rows.count, 3072);
            EXPECT_EQ(rows.lastFlagged, 3071);
        } else {
            EXPECT_EQ(rows.count, 0);
        }
        EXPECT_EQ(KernLiveBlocks(), kernBlocks) << "a work buffer left";
        EXPECT_EQ(OvGlobalLiveBlocks(), globalBlocks) << "a whole-image block left";
        EXPECT_EQ(KernOpenFiles(), 0);
    }
}

}  // namespace
