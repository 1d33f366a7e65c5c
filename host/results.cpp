/*
 * Looks result codes up through fltResultInfo() and words them; resultSentence() takes its ending
 * from resultName(), so an unknown code still shows its number.
 */
#include "host/results.h"

#include "filter/ovpcd.h"

namespace pcdhost {

std::string resultName(int32_t code) {
    if (const FltResultInfo* info = fltResultInfo(code)) return info->name;
    return "result " + std::to_string(code);
}

std::string resultSentence(Operation operation, int32_t code) {
    const FltResultInfo* info = fltResultInfo(code);
    const char* meaning = "the filter failed";
    // An unknown code, or success, keeps the general sentence.
    if (info != nullptr && code != FLT_SUCCESS) {
        meaning = operation == Operation::Load && info->loadMeaning != nullptr ? info->loadMeaning
                                                                               : info->meaning;
    }
    return std::string(meaning) + " [" + resultName(code) + "]";
}

}  // namespace pcdhost
