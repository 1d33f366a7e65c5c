#include "host/deep_output.h"

#include <exception>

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

}  // namespace pcdhost
