// Work on hostile packs stays bounded. A pack whose Huffman-coded data is all
// zero over a gigabyte (a sparse file: no disk space) holds no sync marker;
// the search for rows skips the zeros and gives up where a level's rows would
// have to end, instead of reading the whole file bit by bit. Its coded levels
// are refused as corrupt, by the select and by the decode, and its stored
// levels still read. Run under a generous timeout; bench/hires times it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/pcdlib/coded/hires.h"
#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"

namespace {

using namespace hirestest;

constexpr off_t kSparseBytes = off_t{1} << 30;

TEST(HiresHostile, GigabyteOfZeroCodedDataIsCorrupt) {
    // The writer's pack up to the 4Base table sector (header, stored levels,
    // zero ICA and line pointer sectors), then zeros to 1 GiB.
    std::vector<uint8_t> pack = makePack({});
    pack.resize(388 * packbits::kSector);
    const std::string file = save("sparse.pcd", pack);
    ASSERT_EQ(::truncate(file.c_str(), kSparseBytes), 0);

    const auto start = std::chrono::steady_clock::now();
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    EXPECT_EQ(PcdSelectLevel(handle, 4), pcd::kCorrupt);
    EXPECT_EQ(PcdSelectLevel(handle, 5), pcd::kCorrupt);
    // The decode takes the same bounded path as the select's walk.
    for (const int32_t level : {4, 5}) {
        pcd::YccPlanes planes;
        EXPECT_EQ(pcd::decodeHiRes(handle->file, handle->info, level, planes), pcd::kCorrupt)
            << level;
    }
    ASSERT_EQ(PcdSelectLevel(handle, 3), 0);
    const LevelRect corner{0, 0, 1, 1};
    uint8_t bgr[3];
    EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), 0);
    PcdClose(handle);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    ::unlink(file.c_str());
}

}  // namespace
