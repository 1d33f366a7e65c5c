#include "host/results.h"

#include "filter/ovpcd.h"

namespace pcdhost {

std::string resultName(int32_t code) {
    switch (code) {
    case FLT_SUCCESS: return "FLT_SUCCESS";
    case FLT_ERR_NO_MEMORY: return "FLT_ERR_NO_MEMORY";
    case FLT_ERR_READ: return "FLT_ERR_READ";
    case FLT_ERR_FORMAT: return "FLT_ERR_FORMAT";
    case FLT_ERR_OPEN: return "FLT_ERR_OPEN";
    case FLT_ERR_BAD_ARGUMENT: return "FLT_ERR_BAD_ARGUMENT";
    case FLT_ERR_NOT_SUPPORTED: return "FLT_ERR_NOT_SUPPORTED";
    case FLT_ERR_BAD_BIT_DEPTH: return "FLT_ERR_BAD_BIT_DEPTH";
    default: return "result " + std::to_string(code);
    }
}

namespace {

std::string plainSentence(Operation operation, int32_t code) {
    switch (code) {
    case FLT_ERR_NO_MEMORY:
        return "not enough memory to load the picture";
    case FLT_ERR_READ:
        if (operation == Operation::Load)
            return "the image pack could not be read at this level (damaged or truncated file?)";
        return "the image pack could not be read (damaged or truncated file?)";
    case FLT_ERR_FORMAT:
        if (operation == Operation::Load)
            return "the filter cannot deliver the pixel depth of this picture";
        return "not a Photo CD image pack (no Photo CD signature)";
    case FLT_ERR_OPEN:
        return "the file cannot be opened (missing, or no permission to read it?)";
    case FLT_ERR_BAD_ARGUMENT:
        return "the filter rejected the request as incomplete";
    case FLT_ERR_NOT_SUPPORTED:
        return "the filter does not offer this operation";
    case FLT_ERR_BAD_BIT_DEPTH:
        return "the filter cannot fill a bitmap of this pixel depth";
    default:
        return "the filter failed";
    }
}

}  // namespace

std::string resultSentence(Operation operation, int32_t code) {
    return plainSentence(operation, code) + " [" + resultName(code) + "]";
}

}  // namespace pcdhost
