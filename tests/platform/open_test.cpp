// Both stand-ins open only regular files, and find out without blocking: a
// FIFO with no writer, a device or a folder is refused at once by the
// kernel's KernFileOpen and the reader's PcdOpen alike, and so by every
// operation of the filter that a host calls with such a name. A hang here
// shows as the test's time-out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "platform/common/regular_file.h"
#include "platform/kernel/kern_diag.h"
#include "platform/linux/ovmodule.h"
#include "services/kern.h"
#include "services/pcdlib.h"

namespace {

namespace fs = std::filesystem;

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ovpcd-open-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        pack_ = (dir_ / "IMG0001.PCD").string();
        fs::copy_file(OVPCD_SAMPLE_PACK, pack_);
        openBefore_ = KernOpenFiles();
    }
    void TearDown() override {
        EXPECT_EQ(KernOpenFiles(), openBefore_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string pack_;
    int32_t openBefore_ = 0;
};

struct NameKind {
    const char* what;
    // Makes the name in `dir` (the sample pack is there as IMG0001.PCD).
    std::function<std::string(const fs::path& dir)> make;
    bool opens;
};

std::string makeFifo(const fs::path& dir, const char* name) {
    const fs::path path = dir / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path.string();
}

const NameKind kKinds[] = {
    {"a regular file", [](const fs::path& dir) { return (dir / "IMG0001.PCD").string(); }, true},
    {"a symbolic link to a regular file",
     [](const fs::path& dir) {
         fs::create_symlink(dir / "IMG0001.PCD", dir / "link.pcd");
         return (dir / "link.pcd").string();
     },
     true},
    {"a FIFO with no writer", [](const fs::path& dir) { return makeFifo(dir, "pipe.pcd"); }, false},
    {"a symbolic link to a FIFO",
     [](const fs::path& dir) {
         fs::create_symlink(makeFifo(dir, "linked-pipe"), dir / "pipe-link.pcd");
         return (dir / "pipe-link.pcd").string();
     },
     false},
    {"a character device", [](const fs::path&) { return std::string("/dev/null"); }, false},
    {"a folder",
     [](const fs::path& dir) {
         fs::create_directory(dir / "folder.pcd");
         return (dir / "folder.pcd").string();
     },
     false},
    {"a missing name", [](const fs::path& dir) { return (dir / "missing.pcd").string(); }, false},
};

TEST_F(OpenTest, KernelOpensRegularFilesOnlyAndAtOnce) {
    for (const NameKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const std::string name = kind.make(dir_);
        const int32_t handle = KernFileOpen(name.c_str(), KERN_O_BINARY_READ, KERN_S_IREAD);
        if (!kind.opens) {
            EXPECT_LT(handle, 0);
            EXPECT_EQ(KernOpenFiles(), openBefore_);
            continue;
        }
        ASSERT_GE(handle, 0);
        unsigned char lead[8] = {};
        EXPECT_EQ(KernFileRead(handle, lead, 8), 8);
        EXPECT_EQ(lead[0], 0xFF);
        EXPECT_EQ(KernFileClose(handle), 0);
    }
}

TEST_F(OpenTest, ReaderOpensRegularFilesOnlyAndAtOnce) {
    for (const NameKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const std::string name = kind.make(dir_);
        PcdHandle handle = nullptr;
        const PcdStatus status = PcdOpen(name.c_str(), &handle);
        if (!kind.opens) {
            EXPECT_EQ(status, PCD_STATUS_NO_SUCH_FILE);
            continue;
        }
        ASSERT_EQ(status, PCD_STATUS_OK);
        EXPECT_EQ(PcdClose(handle), PCD_STATUS_OK);
    }
}

// What a host sees: each operation that names the file answers with the
// code for a file that cannot be opened or read; the pack itself loads.
TEST_F(OpenTest, FilterAnswersAtOnceForNamesThatAreNotFiles) {
    char error[256] = "unset";
    OvModule* module = OvModuleLoad(OVPCD_PATH, error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    auto getRes = reinterpret_cast<FltGetResFn>(OvModuleSymbol(module, "fltGetRes"));
    auto enumDimensions =
        reinterpret_cast<FltEnumDimensionsFn>(OvModuleSymbol(module, "fltEnumDimensions"));
    auto info = reinterpret_cast<FltInfoFn>(OvModuleSymbol(module, "fltInfo"));
    auto load = reinterpret_cast<FltLoadFn>(OvModuleSymbol(module, "fltLoad"));
    ASSERT_TRUE(getRes != nullptr && enumDimensions != nullptr && info != nullptr &&
                load != nullptr);

    // The level-0 description of the pack, for the loads.
    ImageDescription packDescription{};
    InfoRequest packInfo{};
    packInfo.fileName = pack_.c_str();
    packInfo.description = &packDescription;
    packInfo.level = 0;
    ASSERT_EQ(info(&packInfo), FLT_SUCCESS);

    for (const NameKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const std::string name = kind.make(dir_);
        int32_t available[PCD_LEVEL_COUNT] = {};
        LevelScanRequest scan{name.c_str(), available};
        int32_t count = 0;
        Dimension dimensions[PCD_LEVEL_COUNT] = {};
        DimensionListRequest list{name.c_str(), dimensions, &count};
        ImageDescription description{};
        InfoRequest infoRequest{};
        infoRequest.fileName = name.c_str();
        infoRequest.description = &description;
        infoRequest.level = 0;
        PaletteEntry palette[PCD_PALETTE_SIZE] = {};
        BitmapDescriptor bitmap{};
        bitmap.palette = palette;
        bitmap.width = packDescription.width;
        bitmap.height = packDescription.height;
        bitmap.bitsPerPixel = packDescription.bitsPerPixel;
        LoadRequest loadRequest{};
        loadRequest.fileName = name.c_str();
        loadRequest.bitmap = &bitmap;
        loadRequest.rowCallback = [](ImageDescription*, BitmapDescriptor*, const uint8_t*, int32_t,
                                     int32_t, int32_t, void*) -> int32_t { return 1; };
        loadRequest.description = &packDescription;

        EXPECT_EQ(getRes(&scan), kind.opens ? FLT_SUCCESS : FLT_ERR_OPEN);
        EXPECT_EQ(enumDimensions(&list), kind.opens ? FLT_SUCCESS : FLT_ERR_READ);
        EXPECT_EQ(info(&infoRequest), kind.opens ? FLT_SUCCESS : FLT_ERR_READ);
        EXPECT_EQ(load(&loadRequest), kind.opens ? FLT_SUCCESS : FLT_ERR_OPEN);
        EXPECT_EQ(KernOpenFiles(), openBefore_);
    }
    OvModuleUnload(module);
}

// What both rely on: the opened file reads with blocking reads again, is
// not handed to programs the caller starts, has its size, and is closed
// once, by whoever holds it last.
TEST_F(OpenTest, OpenedFileIsBlockingCloseOnExecAndSized) {
    ovcommon::ReadOnlyFile file = ovcommon::openRegularForReading(pack_.c_str());
    ASSERT_TRUE(file.isOpen());
    const int fd = file.native();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(file.size(), fs::file_size(pack_));

    ovcommon::ReadOnlyFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());  // NOLINT(bugprone-use-after-move): moved from is closed
    EXPECT_EQ(moved.native(), fd);
    const int released = moved.release();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_NE(::fcntl(released, F_GETFD), -1);  // still open: the caller's now
    EXPECT_EQ(::close(released), 0);

    EXPECT_FALSE(ovcommon::openRegularForReading(nullptr).isOpen());
}

}  // namespace
