// What the stand-ins open, through the filter as a Windows host calls it:
// only disk files, never a device or a folder; and packs whose names are
// not ASCII: the filter hands its 8-bit name on unchanged, so the stand-ins
// get the UTF-8 bytes and must open the file under its UTF-16 name (a name
// that is not valid UTF-8 is read in the ANSI code page instead). Each name
// is recognised, described and loaded, to the same picture as the pack
// under its plain name, and every kernel file handle is closed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "filter/ovpcd.h"
#include "tests/windows/filter_module.h"

using ovpcd_test::FilterModule;
using ovpcd_test::KernelModule;
using ovpcd_test::packPath;

namespace {

std::wstring utf16FromUtf8(const std::string& text) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

// The name in the ANSI code page, or empty when that page cannot spell it.
std::string ansiFromUtf16(const std::wstring& wide) {
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                                     nullptr, &lossy);
    if (length <= 0 || lossy) return {};
    std::string ansi(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi.data(), length,
                        nullptr, &lossy);
    ansi.resize(static_cast<size_t>(length) - 1);
    return ansi;
}

bool validUtf8(const std::string& text) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0) > 0;
}

// What a load delivered: the rows and a hash of every byte.
struct Picture {
    int32_t rowBytes = 0;
    int32_t rows = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
};

int32_t OVPCD_CALL takeRow(ImageDescription*, BitmapDescriptor*, const uint8_t* row, int32_t,
                           int32_t, int32_t, void* userData) {
    Picture& picture = *static_cast<Picture*>(userData);
    for (int32_t k = 0; k < picture.rowBytes; ++k) {
        picture.hash = (picture.hash ^ row[k]) * 1099511628211ull;
    }
    ++picture.rows;
    return 1;
}

constexpr int32_t kLevel = 2;  // 384 x 256, stored in every pack

class StandInOpenTest : public testing::Test {
protected:
    void SetUp() override {
        if (packPath().empty()) GTEST_SKIP() << "no --pack=PATH given";
        std::string why;
        ASSERT_TRUE(kernel.load(why)) << why;
        ASSERT_TRUE(filter.load(why)) << why;
    }
    void TearDown() override { filter.unload(); }

    // Recognises, describes and loads the pack at `fileName` at kLevel.
    void convert(const char* fileName, Picture& picture) {
        int32_t available[PCD_LEVEL_COUNT] = {};
        LevelScanRequest scan{fileName, available};
        ASSERT_EQ(filter.getRes(&scan), FLT_SUCCESS);
        EXPECT_EQ(available[kLevel], 1);

        ImageDescription description{};
        InfoRequest info{};
        info.fileName = fileName;
        info.description = &description;
        info.level = kLevel;
        ASSERT_EQ(filter.info(&info), FLT_SUCCESS);
        ASSERT_EQ(description.width, 384);
        ASSERT_EQ(description.height, 256);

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
        EXPECT_EQ(filter.load_(&load), FLT_SUCCESS);
        EXPECT_EQ(picture.rows, description.height);
        EXPECT_EQ(kernel.openFiles(), 0);
    }

    KernelModule kernel;
    FilterModule filter;
};

TEST_F(StandInOpenTest, NonAsciiNamesOpenAsTheirOwnFiles) {
    Picture reference;
    convert(packPath().c_str(), reference);
    if (HasFatalFailure()) return;
    const std::wstring pack = utf16FromUtf8(packPath());
    ASSERT_FALSE(pack.empty());

    struct Case {
        const char* what;
        std::string utf8;  // the name as the host hands it to the filter
    };
    const Case cases[] = {
        {"Chinese", "\xE5\x86\x99\xE7\x9C\x9F.PCD"},  // 写真.PCD
        {"Latin with diaereses", "\xC3\xBCn\xC3\xAF.PCD"},  // ünï.PCD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring wide = utf16FromUtf8(c.utf8);
        ASSERT_FALSE(wide.empty());
        ASSERT_TRUE(CopyFileW(pack.c_str(), wide.c_str(), FALSE)) << GetLastError();
        Picture picture;
        convert(c.utf8.c_str(), picture);
        EXPECT_EQ(picture.hash, reference.hash);

        // The same name in the ANSI code page names the same file, where
        // that code page can spell it in bytes that are not valid UTF-8.
        const std::string ansi = ansiFromUtf16(wide);
        if (!ansi.empty() && !validUtf8(ansi)) {
            SCOPED_TRACE("in the ANSI code page");
            Picture again;
            convert(ansi.c_str(), again);
            EXPECT_EQ(again.hash, reference.hash);
        }
        EXPECT_TRUE(DeleteFileW(wide.c_str())) << GetLastError();
    }
}

// A name that names nothing under its UTF-16 form is no file, whatever its
// bytes would name in the ANSI code page: the UTF-8 reading comes first.
TEST_F(StandInOpenTest, Utf8IsReadBeforeTheAnsiCodePage) {
    const std::wstring pack = utf16FromUtf8(packPath());
    ASSERT_FALSE(pack.empty());
    // "Ã¼" is what the two UTF-8 bytes of "ü" spell in Windows-1252.
    const std::wstring misread = L"\u00C3\u00BCber.PCD";
    const std::string utf8 =
        "\xC3\xBC"
        "ber.PCD";  // über.PCD, which does not exist
    if (ansiFromUtf16(misread) !=
        "\xC3\xBC"
        "ber.PCD") {
        GTEST_SKIP() << "the ANSI code page is not Windows-1252";
    }
    ASSERT_TRUE(CopyFileW(pack.c_str(), misread.c_str(), FALSE)) << GetLastError();
    int32_t available[PCD_LEVEL_COUNT] = {};
    LevelScanRequest scan{utf8.c_str(), available};
    EXPECT_EQ(filter.getRes(&scan), FLT_ERR_OPEN);
    EXPECT_EQ(kernel.openFiles(), 0);
    EXPECT_TRUE(DeleteFileW(misread.c_str())) << GetLastError();
}

// A device or a folder is no pack file: the kernel refuses to open it, so
// the signature test reports an open failure, and the reader refuses it
// too, so the description reports a read failure; no handle stays open.
TEST_F(StandInOpenTest, DevicesAndFoldersDoNotOpen) {
    for (const char* name : {"NUL", "CON", ".", "C:\\windows"}) {
        SCOPED_TRACE(name);
        int32_t available[PCD_LEVEL_COUNT] = {};
        LevelScanRequest scan{name, available};
        EXPECT_EQ(filter.getRes(&scan), FLT_ERR_OPEN);
        ImageDescription description{};
        InfoRequest info{};
        info.fileName = name;
        info.description = &description;
        info.level = kLevel;
        EXPECT_EQ(filter.info(&info), FLT_ERR_READ);
        EXPECT_EQ(kernel.openFiles(), 0);
    }
}

}  // namespace
