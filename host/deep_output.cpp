/*
 * Reads a pack's 16-bit rows into a picture through a row reader, and tells whether this build
 * can.
 */
#include "host/deep_output.h"

namespace pcdhost {

bool deepOutputAvailable() {
    return ovcHasDeepRead() != 0;
}

bool readDeepPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                     Picture& picture, std::string& error) {
    // Both sample buffers are emptied first, so a reused picture keeps no old rows.
    picture.rgb.clear();
    picture.rgb16.clear();
    PictureCollector collect(picture, 16);
    OvcRowReader reader = collect.reader();
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), level, &reader, &failure);
    collect.rethrow();
    return succeeded(result, failure, error);
}

}  // namespace pcdhost
