// What the client's tests share: a filter opened for a test and closed
// after it, and a level read whole through each of the client's reads.
#ifndef OVPCD_TESTS_CLIENT_CLIENT_SUPPORT_H
#define OVPCD_TESTS_CLIENT_CLIENT_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ovpcd_client.h"

namespace clienttest {

struct CloseFilter {
    void operator()(OvcFilter* filter) const { ovcCloseFilter(filter); }
};
using Filter = std::unique_ptr<OvcFilter, CloseFilter>;

// The filter at `path`, or null after a test failure saying why.
inline Filter openFilter(const std::string& path) {
    OvcFilter* filter = nullptr;
    auto error = std::make_unique<OvcError>();
    const int32_t result = ovcOpenFilter(path.c_str(), &filter, error.get());
    EXPECT_EQ(result, OVC_OK) << error->message;
    return Filter(filter);
}

// A level read whole: its size and samples (bytes, or native 16-bit values
// as two bytes each), rows top first with no padding.
struct Read {
    int32_t result = 0;
    std::string message;
    int32_t depth = 8;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> samples;
    std::vector<int32_t> rowOrder;  // the y of each row the row callback took
    int32_t stopAtRow = -1;         // the row callback says stop at this row
    int32_t progressCalls = 0;

    size_t rowBytes() const {
        return static_cast<size_t>(width) * 3 * static_cast<size_t>(depth / 8);
    }
};

// Through ovcReadRows: the rows as they are handed on.
inline Read readRows(const OvcFilter* filter, const std::string& file, int32_t level, int32_t depth,
                     int32_t stopAtRow = -1) {
    Read read;
    read.depth = depth;
    read.stopAtRow = stopAtRow;
    OvcRowReader reader{};
    reader.begin = [](void* user, const OvcLevelInfo* info) -> int32_t {
        auto& r = *static_cast<Read*>(user);
        r.width = info->width;
        r.height = info->height;
        return 1;
    };
    reader.row = [](void* user, const void* samples, int32_t y) -> int32_t {
        auto& r = *static_cast<Read*>(user);
        const auto* bytes = static_cast<const uint8_t*>(samples);
        r.samples.insert(r.samples.end(), bytes, bytes + r.rowBytes());
        r.rowOrder.push_back(y);
        return y == r.stopAtRow ? 0 : 1;
    };
    reader.progress = [](void* user, int32_t, int32_t) -> int32_t {
        ++static_cast<Read*>(user)->progressCalls;
        return 1;
    };
    reader.user = &read;
    reader.depth = depth;
    auto error = std::make_unique<OvcError>();
    read.result = ovcReadRows(filter, file.c_str(), level, &reader, error.get());
    read.message = error->message;
    return read;
}

// Through ovcDescribeLevel and ovcReadLevel into a buffer of its size.
inline Read readLevel(const OvcFilter* filter, const std::string& file, int32_t level,
                      int32_t depth) {
    Read read;
    read.depth = depth;
    auto error = std::make_unique<OvcError>();
    OvcLevelInfo info{};
    read.result = ovcDescribeLevel(filter, file.c_str(), level, &info, error.get());
    read.message = error->message;
    if (read.result != OVC_OK) return read;
    read.width = info.width;
    read.height = info.height;
    read.samples.assign(read.rowBytes() * static_cast<size_t>(read.height), 0);
    const OvcImage image{read.samples.data(), read.rowBytes(), read.width, read.height, depth};
    read.result = ovcReadLevel(filter, file.c_str(), level, &image, nullptr, nullptr, error.get());
    read.message = error->message;
    return read;
}

}  // namespace clienttest

#endif
