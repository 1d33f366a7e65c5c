// The pack's header as a struct: the fields the test-pack writer fills come
// back as numbers and texts a program can use, unset and blank headers set
// nothing, and a file with no header is refused with the reason.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ovpcd_client.h"
#include "tests/host/support.h"
#include "tests/packwriter/header.h"

namespace clienttest {
namespace {

using hosttest::ScratchDir;

// The sample pack with `fields` written into its header.
std::string packWith(const ScratchDir& dir, const std::string& name,
                     const packwriter::HeaderFields& fields) {
    const std::string bytes = hosttest::readFile(OVPCD_TEST_SAMPLE_PACK);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    std::string error;
    EXPECT_TRUE(packwriter::writeHeaderFields(data, fields, &error)) << error;
    const std::string path = (dir / name).string();
    hosttest::writeFile(path, std::string(data.begin(), data.end()));
    return path;
}

TEST(Header, TheWritersFieldsComeBackAsValues) {
    ScratchDir dir;
    packwriter::HeaderFields fields;
    fields.scanTime = 1234567890;  // 2009-02-13 23:31:30 UTC
    fields.medium = 8;
    fields.scannerVendor = "  ACME\tIMAGING ";
    fields.scannerProduct = "\xE9t\xE9";
    fields.filmTerm = 52;
    fields.copyright = 1;
    fields.rightsFile = "RIGHTS.TXT";
    const std::string pack = packWith(dir, "FILLED.PCD", fields);
    hosttest::setOrientationBits(pack, 3);
    OvcPackHeader header;
    OvcError error;
    ASSERT_EQ(ovcReadPackHeader(pack.c_str(), &header, &error), OVC_OK) << error.message;
    EXPECT_EQ(error.code, OVC_OK);
    EXPECT_STREQ(error.message, "");
    EXPECT_EQ(header.blank, 0);
    EXPECT_EQ(header.turn, OVC_TURN_CLOCKWISE);
    EXPECT_EQ(header.highestLevel, 5);
    EXPECT_STREQ(header.medium, "synthetic image");
    EXPECT_STREQ(header.scannerMaker, "ACME\\x09IMAGING");
    EXPECT_STREQ(header.scannerModel, "\\xe9t\\xe9");
    EXPECT_EQ(header.scanTime, 1234567890);
    EXPECT_STREQ(header.scanTimeText, "2009-02-13T23:31:30Z");
    EXPECT_EQ(header.sceneBalance, 1);
    EXPECT_EQ(header.filmTerm, 52);
    EXPECT_EQ(header.copyrightRestricted, 1);
    EXPECT_STREQ(header.rightsFile, "RIGHTS.TXT");
}

// Fields a writer left unset, and a header left wholly blank: nothing set,
// never a zero read as a medium or a first scan in 1970.
TEST(Header, UnsetAndBlankFieldsSayNothing) {
    ScratchDir dir;
    const std::string unset = packWith(dir, "UNSET.PCD", packwriter::HeaderFields{});
    std::string bytes = hosttest::readFile(OVPCD_TEST_SAMPLE_PACK);
    std::memset(bytes.data() + 0x809, 0, 0x958 - 0x809);
    const std::string blank = (dir / "BLANK.PCD").string();
    hosttest::writeFile(blank, bytes);
    for (const std::string& pack : {unset, blank}) {
        SCOPED_TRACE(pack);
        OvcPackHeader header;
        ASSERT_EQ(ovcReadPackHeader(pack.c_str(), &header, nullptr), OVC_OK);
        EXPECT_EQ(header.blank, pack == blank ? 1 : 0);
        EXPECT_EQ(header.scanTime, -1);
        EXPECT_STREQ(header.scanTimeText, "");
        EXPECT_STREQ(header.scannerMaker, "");
        EXPECT_EQ(header.filmTerm, -1);
        EXPECT_EQ(header.copyrightRestricted, 0);
        EXPECT_STREQ(header.rightsFile, "");
        if (pack == blank) {
            EXPECT_STREQ(header.medium, "");
            EXPECT_EQ(header.sceneBalance, -1);
        }
        // What is not descriptive is read all the same.
        EXPECT_EQ(header.highestLevel, 5);
    }
}

TEST(Header, AFileWithoutAHeaderIsRefusedWithTheReason) {
    ScratchDir dir;
    const std::string sample = hosttest::readFile(OVPCD_TEST_SAMPLE_PACK);
    hosttest::writeFile(dir / "SHORT.PCD", sample.substr(0, 0xE00));
    hosttest::writeFile(dir / "TEXT.PCD", std::string(8192, 'a'));
    std::filesystem::create_directory(dir / "FOLDER.PCD");
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c :
         {Case{"SHORT.PCD", "the image pack header is cut short"},
          Case{"TEXT.PCD", "no image pack header"}, Case{"FOLDER.PCD", "not a regular file"},
          Case{"MISSING.PCD", "No such file or directory"}}) {
        SCOPED_TRACE(c.name);
        OvcPackHeader header;
        header.filmTerm = 7;
        OvcError error;
        const std::string file = (dir / c.name).string();
        EXPECT_EQ(ovcReadPackHeader(file.c_str(), &header, &error), OVC_ERR_NO_HEADER);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(header.filmTerm, -1);
        EXPECT_EQ(header.highestLevel, -1);
    }
}

// Picking packs out of a folder: the header's own signature decides, so an
// overview pack or a file cut before it is left out.
TEST(Header, OnlyAFileWithAnImagePackHeaderLooksLikeAPack) {
    ScratchDir dir;
    const std::string sample = hosttest::readFile(OVPCD_TEST_SAMPLE_PACK);
    std::string overview = sample;
    overview.replace(0x800, 7, "PCD_OPA");
    hosttest::writeFile(dir / "OVERVIEW.PCD", overview);
    hosttest::writeFile(dir / "JUST.PCD", sample.substr(0, 0x807));
    hosttest::writeFile(dir / "CUT.PCD", sample.substr(0, 0x806));
    std::filesystem::create_directory(dir / "FOLDER.PCD");
    struct Case {
        std::string file;
        int32_t looks;
    };
    for (const Case& c :
         {Case{OVPCD_TEST_SAMPLE_PACK, 1}, Case{(dir / "JUST.PCD").string(), 1},
          Case{(dir / "OVERVIEW.PCD").string(), 0}, Case{(dir / "CUT.PCD").string(), 0},
          Case{(dir / "FOLDER.PCD").string(), 0}, Case{(dir / "MISSING.PCD").string(), 0}}) {
        EXPECT_EQ(ovcLooksLikePack(c.file.c_str()), c.looks) << c.file;
    }
    EXPECT_EQ(ovcLooksLikePack(nullptr), 0);
}

}  // namespace
}  // namespace clienttest
