// A quick look at whether a pack's file holds the levels its header claims:
// for OVR_OPEN_CHECKED, which opens on those claims when this says yes and
// asks the filter's scan otherwise.
#ifndef OVPCD_READER_LAYOUT_CHECK_H
#define OVPCD_READER_LAYOUT_CHECK_H

#include <cstdint>

namespace ovreader {

// True when `file` looks as if it holds every level up to `highest` (the
// header's claim, 0..5) whole: long enough for the stored levels, the code
// tables of the coded ones readable as tables, and the file ending on the
// end marker of the largest. A few reads at fixed places, nothing walked.
// False means "not sure" (cut, damaged, or laid out otherwise): only the
// scan can tell. A pack that passes can still be damaged inside (a row
// garbled or missing), which the read of that level then reports.
bool layoutHoldsLevels(const char* file, int32_t highest) noexcept;

}  // namespace ovreader

#endif
