// The filter's description of a level, checked as a program must check it
// before it builds a bitmap from it.
#ifndef OVPCD_CLIENT_DESCRIBE_H
#define OVPCD_CLIENT_DESCRIBE_H

#include <cstdint>

#include "client/errors.h"
#include "client/filter_module.h"

namespace ovclient {

// The ladder's size of `level` (wider than high), 0 x 0 outside it.
Dimension ladderSize(int32_t level);

// What a read straight from the access library (the 16-bit and the
// salvaged reads, past the filter) says of its picture: `level` shown
// `width` x `height`, top first, `depth` 8 or 16 bits a channel.
OvcLevelInfo directReadInfo(int32_t level, int32_t width, int32_t height, int32_t depth);

// fltInfo of `file` at `level` into `description` (on success the calling
// thread's level for its next fltLoad) and what it says into `info`. A
// description no program can hold fails, and so does one of another
// level than a level of 0 or more that was asked for.
bool describe(const OvcFilter& filter, const char* file, int32_t level,
              ImageDescription& description, OvcLevelInfo& info, Failure& failure);

}  // namespace ovclient

#endif
