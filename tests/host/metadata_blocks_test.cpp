// The EXIF and XMP blocks on their own: the same bytes from many threads at
// once as from one (exiv2's state is the process's), any bytes of a field
// kept to ASCII in EXIF and to UTF-8 in XMP, and nothing for an empty
// record.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/embedded_metadata.h"

namespace {

using pcdhost::EmbeddedMetadata;
using pcdhost::PackMetadata;

// A Base JPEG's.
constexpr pcdhost::PictureFacts kFacts{768, 512, true, true};

PackMetadata numbered(int n) {
    PackMetadata m;
    m.medium = "colour negative";
    m.scannerMaker = "ACME";
    m.scannerModel = "Scanner " + std::to_string(n);
    m.scanTime = "2001-02-0" + std::to_string(1 + n % 9) + "T10:20:30Z";
    m.sceneBalance = n % 2 == 0;
    m.filmTerm = std::to_string(100 + n);
    return m;
}

TEST(MetadataBlocks, TheSameBytesFromManyThreadsAtOnce) {
    constexpr int kKinds = 8, kThreads = 8, kRounds = 25;
    std::vector<EmbeddedMetadata> want(kKinds);
    for (int n = 0; n < kKinds; ++n) {
        std::string error;
        ASSERT_TRUE(pcdhost::embedMetadata(numbered(n), kFacts, want[n], error)) << error;
        ASSERT_FALSE(want[n].exif.empty());
        ASSERT_NE(want[n].xmp.find("Scanner " + std::to_string(n)), std::string::npos);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int n = (t + round) % kKinds;
                EmbeddedMetadata got;
                std::string error;
                if (!pcdhost::embedMetadata(numbered(n), kFacts, got, error) ||
                    got.exif != want[n].exif || got.xmp != want[n].xmp)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MetadataBlocks, AnyBytesStayAsciiInExifAndUtf8InXmp) {
    PackMetadata m;
    // A control character, a lone Latin-1 byte, a whole UTF-8 character, a
    // cut one, an encoded surrogate, XML's own characters.
    m.scannerMaker = "A\x01\xe9\xc3\xa9\xe2\x82<&\xed\xa0\x80";
    m.copyright = "\xc2\xa9 Z";
    EmbeddedMetadata got;
    std::string error;
    ASSERT_TRUE(pcdhost::embedMetadata(m, kFacts, got, error)) << error;
    const std::string exif(got.exif.begin(), got.exif.end());
    // Each value whole, up to its NUL.
    EXPECT_NE(exif.find(std::string("A\\x01\\xe9\\xc3\\xa9\\xe2\\x82<&\\xed\\xa0\\x80\0", 40)),
              std::string::npos);
    EXPECT_NE(exif.find(std::string("\\xc2\\xa9 Z\0", 11)), std::string::npos);
    EXPECT_NE(got.xmp.find("A\\x01\\xe9\xc3\xa9\\xe2\\x82&lt;&amp;\\xed\\xa0\\x80"),
              std::string::npos)
        << got.xmp;
    EXPECT_NE(got.xmp.find("\xc2\xa9 Z"), std::string::npos) << got.xmp;
}

TEST(MetadataBlocks, NothingForAnEmptyRecord) {
    EmbeddedMetadata got;
    got.xmp = "left over";
    std::string error;
    ASSERT_TRUE(pcdhost::embedMetadata(PackMetadata{}, kFacts, got, error)) << error;
    EXPECT_TRUE(got.empty());
}

}  // namespace
