#include "host/deep_output.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

#include "host/colour_render.h"
#include "host/parallel.h"

namespace pcdhost {

namespace {

// The picture grows row by row; what it throws waits for the client's call
// to return.
struct Collect {
    Picture* picture = nullptr;
    std::exception_ptr thrown;
};

int32_t sizePicture(void* user, const OvcLevelInfo* info) {
    Collect& collect = *static_cast<Collect*>(user);
    try {
        collect.picture->width = info->width;
        collect.picture->height = info->height;
        collect.picture->rgb16.reserve(static_cast<size_t>(info->width) * 3 *
                                       static_cast<size_t>(info->height));
        return 1;
    } catch (...) {
        collect.thrown = std::current_exception();
        return 0;
    }
}

int32_t appendRow(void* user, const void* samples, int32_t /*y*/) {
    Collect& collect = *static_cast<Collect*>(user);
    Picture& picture = *collect.picture;
    const auto* row = static_cast<const uint16_t*>(samples);
    try {
        picture.rgb16.insert(picture.rgb16.end(), row,
                             row + static_cast<size_t>(picture.width) * 3);
        return 1;
    } catch (...) {
        collect.thrown = std::current_exception();
        return 0;
    }
}

// The pack's YCC, whole, before it is rendered.
struct CollectYcc {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> ycc;
    std::exception_ptr thrown;
};

int32_t sizeYcc(void* user, const OvcLevelInfo* info) {
    CollectYcc& collect = *static_cast<CollectYcc*>(user);
    try {
        collect.width = info->width;
        collect.height = info->height;
        collect.ycc.reserve(static_cast<size_t>(info->width) * 3 *
                            static_cast<size_t>(info->height));
        return 1;
    } catch (...) {
        collect.thrown = std::current_exception();
        return 0;
    }
}

int32_t appendYcc(void* user, const void* samples, int32_t /*y*/) {
    CollectYcc& collect = *static_cast<CollectYcc*>(user);
    const auto* row = static_cast<const uint8_t*>(samples);
    try {
        collect.ycc.insert(collect.ycc.end(), row, row + static_cast<size_t>(collect.width) * 3);
        return 1;
    } catch (...) {
        collect.thrown = std::current_exception();
        return 0;
    }
}

// Rows a band of the rendering: enough to share a large picture between
// threads, few enough that a small one is not split at all.
constexpr int32_t kBandRows = 64;

}  // namespace

bool deepOutputAvailable() {
    return ovcHasDeepRead() != 0;
}

bool readDeepPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                     Picture& picture, std::string& error) {
    picture.rgb.clear();
    picture.rgb16.clear();
    Collect collect;
    collect.picture = &picture;
    OvcRowReader reader{};
    reader.begin = &sizePicture;
    reader.row = &appendRow;
    reader.user = &collect;
    reader.depth = 16;
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), level, &reader, &failure);
    if (collect.thrown) std::rethrow_exception(collect.thrown);
    return succeeded(result, failure, error);
}

bool readRenderedPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                         const ColourRenderer& renderer, int depth, unsigned threads,
                         Picture& picture, std::string& error) {
    picture = Picture{};
    CollectYcc collect;
    OvcRowReader reader{};
    reader.begin = &sizeYcc;
    reader.row = &appendYcc;
    reader.user = &collect;
    reader.depth = OVC_DEPTH_YCC;
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), level, &reader, &failure);
    if (collect.thrown) std::rethrow_exception(collect.thrown);
    if (!succeeded(result, failure, error)) return false;
    picture.width = collect.width;
    picture.height = collect.height;
    const size_t rowValues = static_cast<size_t>(picture.width) * 3;
    if (depth == 16)
        picture.rgb16.resize(rowValues * static_cast<size_t>(picture.height));
    else
        picture.rgb.resize(rowValues * static_cast<size_t>(picture.height));
    const size_t bands = static_cast<size_t>((picture.height + kBandRows - 1) / kBandRows);
    const ovthread::Outcome outcome = runParallel(bands, threads, [&](size_t band) {
        const int32_t top = static_cast<int32_t>(band) * kBandRows;
        const int32_t bottom = std::min(top + kBandRows, picture.height);
        for (int32_t r = top; r < bottom; ++r) {
            const size_t at = static_cast<size_t>(r) * rowValues;
            if (depth == 16)
                renderer.row16(collect.ycc.data() + at, picture.width, picture.rgb16.data() + at);
            else
                renderer.row8(collect.ycc.data() + at, picture.width, picture.rgb.data() + at);
        }
    });
    if (outcome == ovthread::Outcome::NoMemory) throw std::bad_alloc();
    if (outcome != ovthread::Outcome::Done) throw std::runtime_error("the rendering failed");
    return true;
}

}  // namespace pcdhost
