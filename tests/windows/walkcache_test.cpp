// The walk of a coded level that the Windows stand-in keeps for the next
// handle on the same file, in one process: a pack rewritten in place at the
// same size, its last-write time put back, is read as its new bytes say.
// The creation time, which such a rewrite keeps, tells nothing; the change
// time does.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/ovpcd.h"
#include "tests/windows/filter_module.h"

using ovpcd_test::codedPackPath;
using ovpcd_test::FilterModule;
using ovpcd_test::reorderedPackPath;

namespace {

struct Picture {
    int32_t rowBytes = 0;
    int32_t rows = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
};

int32_t OVPCD_CALL takeRow(ImageDescription*, BitmapDescriptor*, const uint8_t* row, int32_t,
                           int32_t, int32_t, void* userData) {
    Picture& picture = *static_cast<Picture*>(userData);
    for (int32_t k = 0; k < picture.rowBytes; ++k)
        picture.hash = (picture.hash ^ row[k]) * 1099511628211ull;
    ++picture.rows;
    return 1;
}

std::vector<char> bytesOf(const std::string& file) {
    std::vector<char> bytes;
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size)) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
            got != bytes.size())
            bytes.clear();
    }
    CloseHandle(h);
    return bytes;
}

// Writes `bytes` over the file's own (the same file, the same size) and
// puts its last-write time back as it was.
bool rewriteInPlace(const std::string& file, const std::vector<char>& bytes) {
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME written{};
    DWORD put = 0;
    const bool ok = GetFileTime(h, nullptr, nullptr, &written) &&
                    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                    put == bytes.size() && SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    return ok;
}

// Long enough after a change for the file to count as settled.
void waitUntilSettled() {
    Sleep(2500);
}

// Describes and loads 16Base; false when the filter refuses either.
bool load16Base(FilterModule& filter, const char* fileName, Picture& picture) {
    ImageDescription description{};
    InfoRequest info{};
    info.fileName = fileName;
    info.description = &description;
    info.level = 5;
    if (filter.info(&info) != FLT_SUCCESS) return false;
    PaletteEntry palette[PCD_PALETTE_SIZE] = {};
    BitmapDescriptor bitmap{};
    bitmap.palette = palette;
    bitmap.width = description.width;
    bitmap.height = description.height;
    bitmap.bitsPerPixel = description.bitsPerPixel;
    bitmap.colorOrder = COLOR_ORDER_RGB;
    picture.rowBytes = description.width * (description.bitsPerPixel / 8);
    LoadRequest load{};
    load.fileName = fileName;
    load.bitmap = &bitmap;
    load.rowCallback = takeRow;
    load.userData = &picture;
    load.description = &description;
    return filter.load_(&load) == FLT_SUCCESS && picture.rows == description.height;
}

TEST(CodedWalkCache, APackRewrittenInPlaceWithItsTimePutBackIsReadAnew) {
    if (codedPackPath().empty() || reorderedPackPath().empty())
        GTEST_SKIP() << "no --coded-pack=PATH and --reordered-pack=PATH given";
    const std::vector<char> plain = bytesOf(codedPackPath());
    const std::vector<char> reordered = bytesOf(reorderedPackPath());
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain.size(), reordered.size());
    ASSERT_NE(plain, reordered);
    FilterModule filter;
    std::string why;
    ASSERT_TRUE(filter.load(why)) << why;

    const std::string file = "walkcache_rewritten.pcd";
    ASSERT_TRUE(CopyFileA(codedPackPath().c_str(), file.c_str(), FALSE)) << GetLastError();
    waitUntilSettled();
    Picture first;
    ASSERT_TRUE(load16Base(filter, file.c_str(), first));
    ASSERT_TRUE(rewriteInPlace(file, reordered));
    // Settled again, so that only what the file's identity holds tells the rewrite.
    waitUntilSettled();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Picture again;
        EXPECT_TRUE(load16Base(filter, file.c_str(), again)) << "the old walk was taken";
        EXPECT_EQ(again.hash, first.hash);  // the rows reordered make the same picture
    }
    DeleteFileA(file.c_str());
}

}  // namespace
