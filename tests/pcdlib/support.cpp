#include "tests/pcdlib/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/pcdlib/reader.h"

namespace pcdtest {

namespace {

class ScratchFolder : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "pcdlibtestXXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) std::abort();
            path_ = pattern;
        }
        return path_;
    }

private:
    std::mutex mutex_;
    std::string path_;
};

ScratchFolder* const scratch =
    static_cast<ScratchFolder*>(::testing::AddGlobalTestEnvironment(new ScratchFolder));

// What ImageMagick writes each pack from. Portrait sources give rotated packs;
// the plasma seeds are fixed so the pictures are the same on every run.
const std::map<std::string, std::string>& sourceCommands() {
    static const std::map<std::string, std::string> sources = {
        {"logo", "logo:"},
        {"rose", "rose:"},
        {"wizard", "wizard:"},
        {"plasma", "-seed 7 -size 768x512 plasma:"},
        {"tallplasma", "-seed 11 -size 320x480 plasma:"},
        {"netscape", "netscape: -scale '768x512!'"},
    };
    return sources;
}

std::mutex packMutex;

}  // namespace

const std::string& scratchDir() {
    return scratch->path();
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool runImageMagick(const std::string& arguments) {
    const std::string command =
        std::string("'") + OVPCD_IMAGEMAGICK + "' " + arguments + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

const std::vector<std::string>& packNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, source] : sourceCommands()) n.push_back(name);
        return n;
    }();
    return names;
}

std::string packPath(const std::string& name) {
    std::lock_guard<std::mutex> lock(packMutex);
    const std::string path = scratchDir() + "/" + name + ".pcd";
    if (!std::filesystem::exists(path)) {
        const auto it = sourceCommands().find(name);
        if (it == sourceCommands().end()) std::abort();
        if (!runImageMagick(it->second + " '" + path + "'")) {
            ADD_FAILURE() << "ImageMagick could not write " << path;
        }
    }
    return path;
}

std::string patched(const std::string& path, const std::string& tag,
                    const std::vector<std::pair<size_t, uint8_t>>& changes) {
    std::vector<uint8_t> bytes = readBytes(path);
    for (const auto& [offset, value] : changes) {
        if (offset >= bytes.size()) std::abort();
        bytes[offset] = value;
    }
    const std::string out =
        scratchDir() + "/" + std::filesystem::path(path).stem().string() + "-" + tag + ".pcd";
    writeBytes(out, bytes);
    return out;
}

std::string packWithAttributes(const std::string& name, uint8_t attributes) {
    return patched(packPath(name), "attr" + std::to_string(attributes), {{0xE02, attributes}});
}

Picture imageMagickYcc(const std::string& path, int level) {
    const std::string out = path + "." + std::to_string(level) + ".ppm";
    if (!runImageMagick("'pcds:" + path + "[" + std::to_string(level) + "]' -depth 8 'ppm:" + out +
                        "'")) {
        ADD_FAILURE() << "ImageMagick could not decode " << path;
        return {};
    }
    const std::vector<uint8_t> bytes = readBytes(out);
    std::remove(out.c_str());
    // P6 <width> <height> 255 and one white-space byte.
    int w = 0, h = 0, maxval = 0, consumed = 0;
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 ||
        maxval != 255) {
        ADD_FAILURE() << "unexpected ImageMagick output for " << path;
        return {};
    }
    Picture p(w, h);
    const size_t start = static_cast<size_t>(consumed) + 1;
    if (bytes.size() != start + p.px.size()) {
        ADD_FAILURE() << "short ImageMagick output for " << path;
        return {};
    }
    std::copy(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end(), p.px.begin());
    return p;
}

void shownAt(int32_t x, int32_t y, int32_t w, int32_t h, int rot, int32_t& ox, int32_t& oy) {
    switch (rot) {
    case 1:
        ox = y;
        oy = w - 1 - x;
        break;
    case 2:
        ox = w - 1 - x;
        oy = h - 1 - y;
        break;
    case 3:
        ox = h - 1 - y;
        oy = x;
        break;
    default:
        ox = x;
        oy = y;
        break;
    }
}

Picture turnPicture(const Picture& in, int rot) {
    const int32_t w = in.width;
    const int32_t h = in.height;
    Picture out = (rot == 1 || rot == 3) ? Picture(h, w) : Picture(w, h);
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t sx = x, sy = y;
            if (rot == 1) {
                sx = w - 1 - y;
                sy = x;
            }
            if (rot == 3) {
                sx = y;
                sy = h - 1 - x;
            }
            if (rot == 2) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            }
            std::copy_n(in.at(sx, sy), 3, out.at(x, y));
        }
    }
    return out;
}

namespace {

void pictureSizeOf(PcdHandle handle, int32_t& w, int32_t& h) {
    pcd::pictureSize(*handle, w, h);
}

}  // namespace

Picture readerYcc(PcdHandle handle) {
    int32_t w = 0, h = 0;
    pictureSizeOf(handle, w, h);
    Picture p(w, h);
    const LevelRect rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    EXPECT_EQ(pcd::readYcc(*handle, rect, p.px.data(), 3 * w), pcd::kOk);
    return p;
}

Picture readerBgr(PcdHandle handle) {
    int32_t w = 0, h = 0;
    pictureSizeOf(handle, w, h);
    std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * 3);
    const LevelRect rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    EXPECT_EQ(PcdReadArea(handle, &rect, buffer.data(), 3 * w), 0);
    Picture p(w, h);
    for (int32_t y = 0; y < h; ++y) {  // buffer row 0 is the bottom row
        std::copy_n(buffer.data() + static_cast<size_t>(h - 1 - y) * w * 3, 3 * w, p.at(0, y));
    }
    return p;
}

double curveOf(double v) {
    const double knee = 200.0;
    const double top = 1.3584 * 255.0;
    const double d = (top - knee) * (255.0 - knee) / ((top - knee) - (255.0 - knee));
    if (v <= 0.0) return 0.0;
    if (v <= knee) return v;
    if (v >= top) return 255.0;
    const double x = v - knee;
    return knee + x / (1.0 + x / d);
}

void matrixRgb(int y, int c1, int c2, double& r, double& g, double& b) {
    r = 1.3584 * y + 1.8215 * (c2 - 137);
    g = 1.3584 * y - 0.4302726 * (c1 - 156) - 0.9271435 * (c2 - 137);
    b = 1.3584 * y + 2.2179 * (c1 - 156);
}

bool byteFits(uint8_t got, double value) {
    const double rounded = std::floor(value + 0.5);
    if (got == rounded) return true;
    // The tables index the curve in steps of 1/16 and hold the matrix terms
    // with 10 fraction bits: a value that close to a tie may round either way.
    const double tie = std::floor(value) + 0.5;
    return std::fabs(value - tie) < 0.035 && std::fabs(got - value) < 0.54;
}

}  // namespace pcdtest
