// The one place where the Photo CD library's statuses become the filter's
// result codes. What a failed call means to the host depends on what the
// filter was doing, so the table is kept by step, with the answer to a
// failure for want of memory beside the answer to every other failure.
#ifndef OVPCD_FILTER_STATUS_H
#define OVPCD_FILTER_STATUS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "filter/ovpcd.h"
#include "services/pcdlib.h"

namespace ovpcd {

enum class PcdStep {
    kOpenToInspect,  // PcdOpen for a description or a level scan
    kOpenToLoad,     // PcdOpen for a load
    kQuery,          // selecting a level, the queries, applying the orientation
    kReadStrip,      // PcdReadArea
    kReadWhole,      // PcdReadWhole
};

struct StepResults {
    PcdStep step;
    int32_t onFailure;   // damaged data and every other refusal
    int32_t onNoMemory;  // PCD_STATUS_NO_MEMORY
};

inline constexpr std::array<StepResults, 5> kStepResults = {{
    {PcdStep::kOpenToInspect, FLT_ERR_READ, FLT_ERR_READ},
    {PcdStep::kOpenToLoad, FLT_ERR_OPEN, FLT_ERR_OPEN},
    {PcdStep::kQuery, FLT_ERR_READ, FLT_ERR_READ},
    // A damaged pack is not a want of memory, nor memory that ran out a
    // damaged pack, whichever way the picture is read.
    {PcdStep::kReadStrip, FLT_ERR_READ, FLT_ERR_NO_MEMORY},
    {PcdStep::kReadWhole, FLT_ERR_READ, FLT_ERR_NO_MEMORY},
}};

// The table is indexed by step; this keeps the two in step.
constexpr bool stepResultsInOrder() {
    for (size_t i = 0; i < kStepResults.size(); ++i)
        if (static_cast<size_t>(kStepResults[i].step) != i) return false;
    return true;
}
static_assert(stepResultsInOrder());

// FLT_SUCCESS for status 0, otherwise the step's code for that status.
constexpr int32_t resultFor(PcdStep step, PcdStatus status) {
    if (status == PCD_STATUS_OK) return FLT_SUCCESS;
    const StepResults& results = kStepResults[static_cast<size_t>(step)];
    return status == PCD_STATUS_NO_MEMORY ? results.onNoMemory : results.onFailure;
}

}  // namespace ovpcd

#endif
