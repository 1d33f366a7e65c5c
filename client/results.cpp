/*
 * Turns result codes into names, sentences and filled-in OvcError records. Lookups try the
 * filter's own table first and then the client's, so both kinds of code are explained in one way,
 * and an unknown code still gets a usable text. The report functions store code and message for
 * the caller through ovcCopyText, which cuts long text to fit its buffer.
 */
#include <cstring>
#include <iterator>

#include "client/errors.h"

namespace ovclient {

namespace {

// The client's own codes, in the filter's table's form so that a caller
// names and explains every code the same way.
constexpr FltResultInfo kClientResults[] = {
    {OVC_ERR_NO_FILTER, "OVC_ERR_NO_FILTER",
     "the filter cannot be loaded (missing, not the filter, or it refused to start)", nullptr},
    {OVC_ERR_NO_MEMORY, "OVC_ERR_NO_MEMORY", "not enough memory for the picture", nullptr},
    {OVC_ERR_STOPPED, "OVC_ERR_STOPPED", "the read was stopped by its caller", nullptr},
    {OVC_ERR_BAD_ARGUMENT, "OVC_ERR_BAD_ARGUMENT",
     "the request does not make sense (a null pointer, no such level, a buffer of the wrong size)",
     nullptr},
    {OVC_ERR_FILTER_FAULT, "OVC_ERR_FILTER_FAULT",
     "the filter broke its own rules (rows out of place or missing, a picture no program can "
     "hold)",
     nullptr},
    {OVC_ERR_NO_DEEP, "OVC_ERR_NO_DEEP",
     "16-bit pictures cannot be read here (no 16-bit read in the Photo CD library)", nullptr},
    {OVC_ERR_DEEP_READ, "OVC_ERR_DEEP_READ", "the Photo CD library's 16-bit read failed", nullptr},
    {OVC_ERR_NO_HEADER, "OVC_ERR_NO_HEADER", "the file holds no image pack header to read",
     nullptr},
};
// The client's codes run downwards from OVC_ERR_FIRST to OVC_ERR_LAST without gaps, so eight
// entries need the two to lie seven apart. A code added without its entry stops the build.
static_assert(std::size(kClientResults) == OVC_ERR_FIRST - OVC_ERR_LAST + 1,
              "every code of the client has its entry");

}  // namespace

// A code in neither table is shown by number, as in "result 57".
std::string resultName(int32_t code) {
    if (const FltResultInfo* info = ovcResultInfo(code)) return info->name;
    return "result " + std::to_string(code);
}

// The general wording stays for unknown codes and for FLT_SUCCESS, whose own meaning would not
// describe a failure. A load prefers the entry's loadMeaning where there is one.
std::string resultSentence(Operation operation, int32_t code) {
    const FltResultInfo* info = ovcResultInfo(code);
    const char* meaning = "the filter failed";
    if (info != nullptr && code != FLT_SUCCESS) {
        meaning = operation == Operation::Load && info->loadMeaning != nullptr ? info->loadMeaning
                                                                               : info->meaning;
    }
    return std::string(meaning) + " [" + resultName(code) + "]";
}

std::string sizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Hands the code back so that a caller can report and return in one step. The error record is
// optional, and success empties its message so that no older text remains.
int32_t report(int32_t code, const char* message, OvcError* error) noexcept {
    if (error != nullptr) {
        error->code = code;
        ovcCopyText(code == OVC_OK ? "" : message, error->message, sizeof error->message);
    }
    return code;
}

int32_t report(const Failure& failure, OvcError* error) noexcept {
    return report(failure.code, failure.message.c_str(), error);
}

}  // namespace ovclient

extern "C" const FltResultInfo* ovcResultInfo(int32_t code) {
    if (const FltResultInfo* info = fltResultInfo(code)) return info;
    for (const FltResultInfo& info : ovclient::kClientResults)
        if (info.code == code) return &info;
    return nullptr;
}

// Ends the text with a zero whenever there is room for one byte; null text gives an empty string.
extern "C" void ovcCopyText(const char* text, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length >= capacity) {
        // Steps back over UTF-8 continuation bytes so that no character is split. With capacity 4,
        // "abé" has 4 bytes: length becomes 3, byte 3 is a continuation, so length drops to 2 and
        // "ab" is copied.
        length = capacity - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    if (length > 0) std::memcpy(out, text, length);
    out[length] = 0;
}
