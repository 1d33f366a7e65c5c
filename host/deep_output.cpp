#include "host/deep_output.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "host/colour_render.h"
#include "host/parallel.h"

namespace pcdhost {

namespace {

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
    PictureCollector collect(picture, 16);
    OvcRowReader reader = collect.reader();
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), level, &reader, &failure);
    collect.rethrow();
    return succeeded(result, failure, error);
}

bool readRenderedPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                         const ColourRenderer& renderer, int depth, unsigned threads,
                         Picture& picture, std::string& error) {
    picture = Picture{};
    // The pack's YCC, whole, before it is rendered.
    Picture ycc;
    PictureCollector collect(ycc, OVC_DEPTH_YCC);
    OvcRowReader reader = collect.reader();
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), level, &reader, &failure);
    collect.rethrow();
    if (!succeeded(result, failure, error)) return false;
    picture.width = ycc.width;
    picture.height = ycc.height;
    const size_t rowValues = static_cast<size_t>(picture.width) * 3;
    if (depth == 16)
        picture.rgb16.resize(rowValues * static_cast<size_t>(picture.height));
    else
        picture.rgb.resize(rowValues * static_cast<size_t>(picture.height));
    const size_t bands = static_cast<size_t>((picture.height + kBandRows - 1) / kBandRows);
    const ovthread::Outcome outcome = runParallel(bands, threads, [&](size_t band) {
        const int32_t top = static_cast<int32_t>(band) * kBandRows;
        const int32_t bottom = std::min(top + kBandRows, picture.height);
        RenderMemo<uint8_t> memo8;
        RenderMemo<uint16_t> memo16;
        for (int32_t r = top; r < bottom; ++r) {
            const size_t at = static_cast<size_t>(r) * rowValues;
            if (depth == 16)
                renderer.row16(ycc.rgb.data() + at, picture.width, picture.rgb16.data() + at,
                               memo16);
            else
                renderer.row8(ycc.rgb.data() + at, picture.width, picture.rgb.data() + at, memo8);
        }
    });
    if (outcome == ovthread::Outcome::NoMemory) throw std::bad_alloc();
    if (outcome != ovthread::Outcome::Done) throw std::runtime_error("the rendering failed");
    return true;
}

}  // namespace pcdhost
