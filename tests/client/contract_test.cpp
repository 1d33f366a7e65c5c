// The client's side of the filter's rules, against a scripted filter whose
// pictures are known byte for byte: every colour order, depth and row
// order comes out as R, G, B rows top first; each way a filter can break
// its rules, and each way a caller can stop a read or ask for something
// impossible, is a code with a sentence.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/pcdlib.h"
#include "tests/client/client_support.h"
#include "tests/client/scripted_picture.h"
#include "tests/host/support.h"

namespace clienttest {
namespace {

// The picture the scripted filter describes for `file`, as it should come
// out: R, G, B, rows top first.
std::vector<uint8_t> expected(const std::string& file) {
    const scripted::Script s = scripted::scriptOf(file);
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < scripted::heightOf(s); ++y) {
        for (int32_t x = 0; x < scripted::widthOf(s); ++x) {
            uint8_t pixel[3];
            scripted::colourAt(s, x, y, pixel);
            rgb.insert(rgb.end(), pixel, pixel + 3);
        }
    }
    return rgb;
}

class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        filter_ = openFilter(OVPCD_TEST_SCRIPTED_FILTER);
        ASSERT_NE(filter_, nullptr);
    }
    const OvcFilter* filter() const { return filter_.get(); }

private:
    Filter filter_;
};

TEST_F(Contract, EveryDeliveryComesOutAsRgbRowsTopFirst) {
    for (const char* name : {"BGR24.PCD", "RGB24.PCD", "BGR32.PCD", "PAL8.PCD", "RGB24-PAL8.PCD",
                             "BOTTOM-BGR24.PCD", "BOTTOM-RGB24.PCD", "BOTTOM-BGR32.PCD",
                             "BOTTOM-PAL8.PCD", "TALL-BOTTOM-BGR24.PCD", "TALL-RGB24.PCD"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> want = expected(name);
        const scripted::Script s = scripted::scriptOf(name);
        for (const Read& read : {readRows(filter(), name, 0, 8), readLevel(filter(), name, 0, 8)}) {
            ASSERT_EQ(read.result, OVC_OK) << read.message;
            EXPECT_EQ(read.width, scripted::widthOf(s));
            EXPECT_EQ(read.height, scripted::heightOf(s));
            EXPECT_TRUE(read.samples == want);
        }
        const Read rows = readRows(filter(), name, 0, 8);
        std::vector<int32_t> inOrder(static_cast<size_t>(scripted::heightOf(s)));
        for (size_t y = 0; y < inOrder.size(); ++y) inOrder[y] = static_cast<int32_t>(y);
        EXPECT_EQ(rows.rowOrder, inOrder);
    }
}

// A filter that breaks its rules: the load fails with a sentence that says
// how, and a caller's rows never come out of place.
TEST_F(Contract, AFilterThatBreaksItsRulesIsCaught) {
    struct Case {
        const char* name;
        int32_t level;
        int32_t code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"TWICE.PCD", 0, OVC_ERR_FILTER_FAULT, "the filter handed over row 1 twice"},
        {"SHORT.PCD", 0, OVC_ERR_FILTER_FAULT, "the filter delivered 32 of 64 rows"},
        {"BOTTOM-SHORT.PCD", 0, OVC_ERR_FILTER_FAULT, "the filter delivered 32 of 64 rows"},
        {"OUTSIDE.PCD", 0, OVC_ERR_FILTER_FAULT,
         "the filter handed over row 64 of a picture 64 rows high"},
        {"NOMEM.PCD", 0, FLT_ERR_NO_MEMORY,
         "not enough memory to load the picture [FLT_ERR_NO_MEMORY]"},
        {"HUGE.PCD", 0, OVC_ERR_FILTER_FAULT,
         "the filter described a picture the host cannot hold (40000x64, 24 bits per pixel)"},
        {"BGR24.PCD", 2, OVC_ERR_FILTER_FAULT,
         "asked for level 2, the filter described a picture of 96x64 (level 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read rows = readRows(filter(), c.name, c.level, 8);
        EXPECT_EQ(rows.result, c.code);
        EXPECT_EQ(rows.message, c.message);
        for (size_t i = 0; i < rows.rowOrder.size(); ++i)
            EXPECT_EQ(rows.rowOrder[i], static_cast<int32_t>(i));
        if (std::string(c.name) == "HUGE.PCD" || c.level != 0) continue;  // no buffer fits
        std::vector<uint8_t> pixels(96 * 64 * 3);
        const OvcImage image{pixels.data(), 96 * 3, 96, 64, 8};
        OvcError error;
        EXPECT_EQ(ovcReadLevel(filter(), c.name, c.level, &image, nullptr, nullptr, &error),
                  c.code);
        EXPECT_EQ(std::string(error.message), c.message);
    }
}

// Each callback can stop the read: the read ends at once, with its own
// code, even when the filter does not listen.
TEST_F(Contract, ACallbackThatStopsEndsTheReadAsStopped) {
    for (const char* name : {"BGR24.PCD", "BOTTOM-BGR24.PCD", "DEAF-BGR24.PCD"}) {
        SCOPED_TRACE(name);
        const Read rows = readRows(filter(), name, 0, 8, 5);
        EXPECT_EQ(rows.result, OVC_ERR_STOPPED);
        EXPECT_EQ(rows.message, "the row callback stopped the read at row 5");
        EXPECT_EQ(rows.rowOrder, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    }

    struct Count {
        int32_t calls = 0;
    } count;
    std::vector<uint8_t> pixels(96 * 64 * 3);
    const OvcImage image{pixels.data(), 96 * 3, 96, 64, 8};
    OvcError error;
    const auto stopAtThree = [](void* user, int32_t rows, int32_t) -> int32_t {
        ++static_cast<Count*>(user)->calls;
        return rows < 3 ? 1 : 0;
    };
    for (const char* name : {"BGR24.PCD", "DEAF-BGR24.PCD"}) {
        SCOPED_TRACE(name);
        count.calls = 0;
        EXPECT_EQ(ovcReadLevel(filter(), name, 0, &image, stopAtThree, &count, &error),
                  OVC_ERR_STOPPED);
        EXPECT_EQ(std::string(error.message),
                  "the progress callback stopped the read after 3 of 64 rows");
        EXPECT_EQ(count.calls, 3);
    }

    OvcRowReader reader{};
    reader.begin = [](void*, const OvcLevelInfo*) -> int32_t { return 0; };
    reader.row = [](void* user, const void*, int32_t) -> int32_t {
        ++static_cast<Count*>(user)->calls;
        return 1;
    };
    reader.user = &count;
    reader.depth = 8;
    count.calls = 0;
    EXPECT_EQ(ovcReadRows(filter(), "BGR24.PCD", 0, &reader, &error), OVC_ERR_STOPPED);
    EXPECT_EQ(std::string(error.message), "the begin callback stopped the read");
    EXPECT_EQ(count.calls, 0);
}

// What a caller cannot ask: a code and a sentence, and no rows.
TEST_F(Contract, ImpossibleRequestsAreRefusedWithASentence) {
    std::vector<uint8_t> pixels(96 * 64 * 6);
    const auto image = [&](size_t stride, int32_t width, int32_t height, int32_t depth) {
        return OvcImage{pixels.data(), stride, width, height, depth};
    };
    struct Case {
        const char* what;
        OvcImage image;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a stride shorter than a row", image(96 * 3 - 1, 96, 64, 8),
         "a picture buffer of 96x64 cannot take rows 287 bytes apart"},
        {"a 16-bit row in an 8-bit stride", image(96 * 3, 96, 64, 16),
         "a picture buffer of 96x64 cannot take rows 288 bytes apart"},
        {"no width", image(96 * 3, 0, 64, 8),
         "a picture buffer of 0x64 cannot take rows 288 bytes apart"},
        {"another size", image(64 * 3, 64, 96, 8),
         "the picture buffer is 64x96, the picture 96x64"},
        {"a depth of 12", image(96 * 6, 96, 64, 12), "no depth of 12 bits a channel (8 or 16)"},
        {"no pixels", OvcImage{nullptr, 96 * 3, 96, 64, 8},
         "no filter, file name or picture buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvcError error;
        EXPECT_EQ(ovcReadLevel(filter(), "BGR24.PCD", 0, &c.image, nullptr, nullptr, &error),
                  OVC_ERR_BAD_ARGUMENT);
        EXPECT_EQ(error.code, OVC_ERR_BAD_ARGUMENT);
        EXPECT_EQ(std::string(error.message), c.message);
    }
    OvcError error;
    const OvcImage fine = image(96 * 3, 96, 64, 8);
    EXPECT_EQ(ovcReadLevel(nullptr, "BGR24.PCD", 0, &fine, nullptr, nullptr, &error),
              OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ovcReadLevel(filter(), nullptr, 0, &fine, nullptr, nullptr, &error),
              OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ovcReadRows(filter(), "BGR24.PCD", 0, nullptr, &error), OVC_ERR_BAD_ARGUMENT);
    OvcRowReader noRow{};
    noRow.depth = 8;
    EXPECT_EQ(ovcReadRows(filter(), "BGR24.PCD", 0, &noRow, &error), OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ovcDescribeLevel(filter(), "BGR24.PCD", 0, nullptr, &error), OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ovcScanLevels(filter(), nullptr, nullptr, &error), OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ovcListLevels(nullptr, "BGR24.PCD", nullptr, &error), OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ovcReadPackHeader(nullptr, nullptr, &error), OVC_ERR_BAD_ARGUMENT);
    EXPECT_NE(std::string(error.message), "");
}

// Every code a call can give has a name and a meaning; the filter's are
// its own table's entries, and no two codes share a name.
TEST(Results, EveryCodeIsNamedAndExplained) {
    std::set<std::string> names;
    const auto same = [](const char* a, const char* b) {
        return (a == nullptr && b == nullptr) ||
               (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
    };
    for (const FltResultInfo& entry : FLT_RESULT_TABLE) {
        const FltResultInfo* info = ovcResultInfo(entry.code);
        ASSERT_NE(info, nullptr) << entry.name;
        EXPECT_TRUE(same(info->name, entry.name) && same(info->meaning, entry.meaning) &&
                    same(info->loadMeaning, entry.loadMeaning))
            << entry.name;
        names.insert(entry.name);
    }
    for (int32_t code = OVC_ERR_FIRST; code >= OVC_ERR_LAST; --code) {
        const FltResultInfo* info = ovcResultInfo(code);
        ASSERT_NE(info, nullptr) << code;
        EXPECT_EQ(info->code, code);
        EXPECT_EQ(std::string(info->name).rfind("OVC_ERR_", 0), 0u) << info->name;
        EXPECT_GT(std::string(info->meaning).size(), 10u) << info->name;
        EXPECT_TRUE(names.insert(info->name).second) << info->name;
    }
    for (const int32_t nobody : {0, 2, -2, OVC_ERR_FIRST + 1, OVC_ERR_LAST - 1})
        EXPECT_EQ(ovcResultInfo(nobody), nullptr) << nobody;
    // The names of the Photo CD library's statuses, for the 16-bit read's
    // sentences.
    std::set<std::string> statuses;
    for (PcdStatus status = PCD_STATUS_OK; status <= PCD_STATUS_NO_MEMORY; ++status) {
        const char* name = pcdStatusName(status);
        ASSERT_NE(name, nullptr) << status;
        EXPECT_EQ(std::string(name).rfind("PCD_STATUS_", 0), 0u);
        EXPECT_TRUE(statuses.insert(name).second) << name;
    }
    EXPECT_EQ(pcdStatusName(PCD_STATUS_NO_MEMORY + 1), nullptr);
}

// A filter that cannot be had is a sentence naming it and why.
TEST(Filters, AFilterThatCannotBeLoadedFailsWithASentence) {
    struct Case {
        std::string path;
        std::string start;
        std::string end;
    };
    const std::string missing = "/nonexistent/folder/libovpcd.so";
    const std::vector<Case> cases = {
        {missing, "cannot load the filter " + missing + ": ", "No such file or directory"},
        {OVPCD_TEST_REFUSING_FILTER, std::string("the filter ") + OVPCD_TEST_REFUSING_FILTER,
         " refused to start (its process attach failed)"},
        {OVPCD_TEST_EMPTY_FILTER, std::string("the filter ") + OVPCD_TEST_EMPTY_FILTER,
         " lacks some of its operations (wrong library?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Not null before: a failed open must clear it.
        static int before = 0;
        OvcFilter* filter = reinterpret_cast<OvcFilter*>(&before);
        OvcError error;
        EXPECT_EQ(ovcOpenFilter(c.path.c_str(), &filter, &error), OVC_ERR_NO_FILTER);
        EXPECT_EQ(filter, nullptr);
        const std::string message = error.message;
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
        ASSERT_GE(message.size(), c.end.size());
        EXPECT_EQ(message.substr(message.size() - c.end.size()), c.end);
    }
    OvcError error;
    EXPECT_EQ(ovcOpenFilter(nullptr, nullptr, &error), OVC_ERR_BAD_ARGUMENT);
}

// A message too long for its room is cut on a whole character and ends.
TEST(Filters, ALongMessageIsCutOnAWholeCharacter) {
    std::string path = "/nonexistent/";
    while (path.size() < OVC_MESSAGE_CAPACITY) path += "\xC3\xA9";  // é
    OvcFilter* filter = nullptr;
    auto error = std::make_unique<OvcError>();
    std::memset(error->message, 'x', sizeof error->message);
    EXPECT_EQ(ovcOpenFilter(path.c_str(), &filter, error.get()), OVC_ERR_NO_FILTER);
    const size_t length = strnlen(error->message, sizeof error->message);
    ASSERT_LT(length, sizeof error->message);
    EXPECT_GT(length, sizeof error->message - 3);
    EXPECT_EQ(static_cast<unsigned char>(error->message[length - 1]), 0xA9);
}

// The copy adapters fill their own error records with: cut on a whole
// UTF-8 character, always ended, never past its room.
TEST(Results, CopiedTextEndsOnAWholeCharacter) {
    struct Case {
        const char* text;
        size_t capacity;
        const char* expected;
    };
    const Case cases[] = {
        {"fits", 5, "fits"},
        {"cut here", 4, "cut"},
        {"ab\xC3\xA9", 4, "ab"},  // the two bytes of an e acute do not fit in one
        {"ab\xC3\xA9", 5, "ab\xC3\xA9"},
        {"\xE2\x82\xAC", 3, ""},  // a euro sign needs three bytes and the NUL
        {"anything", 1, ""},
        {nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        ovcCopyText(c.text, out, c.capacity);
        EXPECT_STREQ(out, c.expected)
            << (c.text != nullptr ? c.text : "(null)") << " in " << c.capacity;
        EXPECT_EQ(out[c.capacity], 'x') << "written past its room";
    }
}

// Where the filter is looked for: what the caller names, else the
// environment's, else beside the caller's folder; the length comes back
// as snprintf gives it.
TEST(Filters, TheSearchTakesTheCallersPathThenTheEnvironmentsThenTheFolder) {
    hosttest::ScratchDir dir;
    const std::string folder = dir.path().string();
    const char* saved = std::getenv("OVPCD_FILTER");
    const std::string kept = saved != nullptr ? saved : "";
    auto find = [&](const char* explicitPath) {
        const size_t length = ovcFindFilter(explicitPath, folder.c_str(), nullptr, 0);
        std::string path(length + 1, '?');
        EXPECT_EQ(ovcFindFilter(explicitPath, folder.c_str(), path.data(), path.size()), length);
        EXPECT_EQ(path[length], '\0');
        path.resize(length);
        char small[4] = {'k', 'e', 'p', 't'};
        EXPECT_EQ(ovcFindFilter(explicitPath, folder.c_str(), small, sizeof small), length);
        if (length >= sizeof small) {
            EXPECT_EQ(small[0], 'k');
        }
        return path;
    };
    unsetenv("OVPCD_FILTER");
    EXPECT_EQ(find(nullptr), folder + "/libovpcd.so");
    EXPECT_EQ(find(""), folder + "/libovpcd.so");
    hosttest::writeFile(dir / "libovpcd.so", "not a filter");
    EXPECT_EQ(find(nullptr), folder + "/libovpcd.so");
    setenv("OVPCD_FILTER", "/from/the/environment.so", 1);
    EXPECT_EQ(find(nullptr), "/from/the/environment.so");
    EXPECT_EQ(find("/named/by/the/caller.so"), "/named/by/the/caller.so");
    if (saved != nullptr)
        setenv("OVPCD_FILTER", kept.c_str(), 1);
    else
        unsetenv("OVPCD_FILTER");
}

}  // namespace
}  // namespace clienttest
