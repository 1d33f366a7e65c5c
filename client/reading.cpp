// The read calls of the C interface: their arguments checked, then the
// 8-bit or the 16-bit read into the caller's buffer or callback.
#include "client/reading.h"

namespace ovclient {

namespace {

// Both entry points below end here once their arguments are checked. Depth 8 goes through the
// filter; 16 and OVC_DEPTH_YCC go to readDeep, with its ycc flag telling the two apart.
bool read(const OvcFilter& filter, const char* file, int32_t level, int32_t depth,
          const RowDestination& destination, Failure& failure) {
    if (depth == 16 || depth == OVC_DEPTH_YCC)
        return readDeep(filter, file, level, depth == OVC_DEPTH_YCC, destination, failure);
    return readEightBit(filter, file, level, destination, failure);
}

// Answers true for a depth that read can route; otherwise it records OVC_ERR_BAD_ARGUMENT with the
// number asked for, and the caller returns without reading.
bool validDepth(int32_t depth, Failure& failure) {
    return depth == 8 || depth == 16 || depth == OVC_DEPTH_YCC ||
           failure.fail(OVC_ERR_BAD_ARGUMENT,
                        "no depth of " + std::to_string(depth) + " bits a channel (8 or 16)");
}

}  // namespace

}  // namespace ovclient

using namespace ovclient;

extern "C" {

int32_t ovcReadLevel(const OvcFilter* filter, const char* file, int32_t level,
                     const OvcImage* image, OvcProgressFn progress, void* user, OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        // An image without pixels counts as missing: it is passed to the check below as null, so
        // one message covers both cases.
        const bool hasPixels = image != nullptr && image->pixels != nullptr;
        if (!given({filter, file, hasPixels ? image : nullptr},
                   "no filter, file name or picture buffer", failure))
            return;
        // The checks, the begin callback and the read all use this one copy, which outlives them
        // because read runs inside this scope.
        const OvcImage to = *image;
        if (!validDepth(to.depth, failure)) return;
        // A negative width is taken as 0 so that the cast to size_t cannot turn it into a huge
        // number. A row of 768 pixels needs 768 * 3 = 2304 bytes, or 4608 at depth 16.
        const size_t rowBytes = static_cast<size_t>(to.width > 0 ? to.width : 0) * 3 *
                                static_cast<size_t>(to.depth == 16 ? 2 : 1);
        // The stride may exceed the row, which leaves padding, but may not be shorter, or rows
        // would overlap.
        if (to.width <= 0 || to.height <= 0 || to.stride < rowBytes) {
            failure.fail(OVC_ERR_BAD_ARGUMENT,
                         "a picture buffer of " + sizeText(to.width, to.height) +
                             " cannot take rows " + std::to_string(to.stride) + " bytes apart");
            return;
        }
        RowDestination destination;
        destination.pixels = static_cast<uint8_t*>(to.pixels);
        destination.stride = to.stride;
        destination.progress = progress;
        destination.user = user;
        // Runs before any row is stored, so a buffer of another size is refused while still
        // untouched. The match must be exact; nothing is scaled or cropped.
        destination.begin = [&to](const OvcLevelInfo& info, Failure& why) {
            return (info.width == to.width && info.height == to.height) ||
                   why.fail(OVC_ERR_BAD_ARGUMENT,
                            "the picture buffer is " + sizeText(to.width, to.height) +
                                ", the picture " + sizeText(info.width, info.height));
        };
        read(*filter, file, level, to.depth, destination, failure);
    });
}

int32_t ovcReadRows(const OvcFilter* filter, const char* file, int32_t level,
                    const OvcRowReader* reader, OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        const bool hasRow = reader != nullptr && reader->row != nullptr;
        if (!given({filter, file, hasRow ? reader : nullptr},
                   "no filter, file name or row callback", failure))
            return;
        const OvcRowReader to = *reader;
        if (!validDepth(to.depth, failure)) return;
        RowDestination destination;
        destination.row = to.row;
        destination.progress = to.progress;
        destination.user = to.user;
        // The callback is optional: without one, begin stays empty. One that returns 0 ends the
        // read with OVC_ERR_STOPPED before the first row.
        if (to.begin != nullptr) {
            destination.begin = [&to](const OvcLevelInfo& info, Failure& why) {
                return to.begin(to.user, &info) != 0 ||
                       why.fail(OVC_ERR_STOPPED, "the begin callback stopped the read");
            };
        }
        read(*filter, file, level, to.depth, destination, failure);
    });
}

// Settled when the client is built, so 1 does not promise that a Photo CD library will be found at
// run time.
int32_t ovcHasDeepRead(void) {
#if defined(_WIN32)
    return 0;
#else
    return 1;
#endif
}

}  // extern "C"
