// What the 4Base/16Base tests share: the writer's source (made once by the
// fixture test), packs written to a per-test temporary directory, and the
// reader's planes.
#ifndef OVPCD_TESTS_HIRES_HIRES_COMMON_H
#define OVPCD_TESTS_HIRES_HIRES_COMMON_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/pcdlib/reader/reader.h"
#include "tests/packwriter/packwriter.h"

namespace hirestest {

inline const packwriter::Source& source() {
    static const packwriter::Source loaded = [] {
        packwriter::Source s;
        std::string error;
        if (!packwriter::makeSource(HIRES_IMAGEMAGICK, HIRES_WORK, s, &error)) {
            ADD_FAILURE() << error;
        }
        return s;
    }();
    return loaded;
}

// A directory of this process's own, removed at exit.
inline const std::string& scratch() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string* dir = [] {
        auto* d = new std::string(std::string(HIRES_WORK) + "/t" + std::to_string(::getpid()));
        if (std::system(("rm -rf '" + *d + "' && mkdir -p '" + *d + "'").c_str()) != 0) {
            ADD_FAILURE() << "cannot make " << *d;
        }
        std::atexit([] {
            if (std::getenv("HIRES_KEEP") == nullptr) {
                (void)!std::system(("rm -rf '" + scratch() + "'").c_str());
            }
        });
        return d;
    }();
    return *dir;
}

inline std::string path(const std::string& name) {
    return scratch() + "/" + name;
}

inline std::vector<uint8_t> makePack(const packwriter::Options& options,
                                     packwriter::Layout* layout = nullptr,
                                     packwriter::Expected* expected = nullptr) {
    std::vector<uint8_t> pack;
    std::string error;
    if (!packwriter::writePack(source(), options, pack, layout, expected, &error))
        ADD_FAILURE() << error;
    return pack;
}

inline std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = path(name);
    if (!packbits::writeFile(p, bytes)) ADD_FAILURE() << "cannot write " << p;
    return p;
}

// Opens the pack, selects the level and reads one pixel, the first read, which
// decodes the level: the first status that is not kOk, or kOk. On success
// planes holds the handle's planes; *selected gets what the select answered
// (kOk too when the open failed before it).
inline pcd::Status decode(const std::string& file, int32_t level, pcd::YccPlanes* planes = nullptr,
                          pcd::Status* selected = nullptr) {
    if (selected != nullptr) *selected = pcd::kOk;
    PcdImage* image = nullptr;
    pcd::Status s = pcd::openImage(file.c_str(), image);
    if (s != pcd::kOk) return s;
    s = pcd::selectLevel(*image, level);
    if (selected != nullptr) *selected = s;
    if (s == pcd::kOk) {
        uint8_t ycc[3];
        s = pcd::readYcc(*image, LevelRect{0, 0, 1, 1}, ycc, 3);
    }
    if (s == pcd::kOk && planes != nullptr) *planes = image->pipe.reads().planes;
    delete image;
    return s;
}

// Count of positions where a and b differ, and the first few of them.
inline size_t differences(std::span<const uint8_t> a, std::span<const uint8_t> b, int width,
                          std::string* where = nullptr) {
    if (a.size() != b.size()) return a.size() + b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (where != nullptr && n < 8) {
            *where += " (" + std::to_string(i % static_cast<size_t>(width)) + "," +
                      std::to_string(i / static_cast<size_t>(width)) + ")=" + std::to_string(a[i]) +
                      "/" + std::to_string(b[i]);
        }
        ++n;
    }
    return n;
}

inline void expectPlanes(const pcd::YccPlanes& got, std::span<const uint8_t> y,
                         std::span<const uint8_t> c1, std::span<const uint8_t> c2, int width) {
    std::string where;
    EXPECT_EQ(differences(got.y, y, width, &where), 0u) << "luma:" << where;
    where.clear();
    EXPECT_EQ(differences(got.c1, c1, width / 2, &where), 0u) << "C1:" << where;
    where.clear();
    EXPECT_EQ(differences(got.c2, c2, width / 2, &where), 0u) << "C2:" << where;
}

}  // namespace hirestest

#endif
