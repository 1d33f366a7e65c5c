// Result codes of the filter, turned into sentences a person can act on.
#ifndef OVPCD_HOST_RESULTS_H
#define OVPCD_HOST_RESULTS_H

#include <cstdint>
#include <string>

namespace pcdhost {

// Which filter operation gave the code: the same code means different
// things after a signature test and after a load.
enum class Operation { Probe, ListLevels, Describe, Load };

// The symbolic name of a result code ("FLT_ERR_READ"), or "result N".
std::string resultName(int32_t code);

// A sentence for a failed operation, ending with the code's name in
// brackets, e.g. "not a Photo CD image pack (no Photo CD signature)
// [FLT_ERR_FORMAT]".
std::string resultSentence(Operation operation, int32_t code);

}  // namespace pcdhost

#endif
