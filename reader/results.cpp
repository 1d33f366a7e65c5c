/*
 * Turns result codes into error records and into text, with one constant table behind both. The C
 * lookups at the end search that table for a code's name or meaning, while the C++ helpers fill
 * the caller's record and hand the code back, so a function can report and return in one
 * statement. Codes from the client pass through a translation that uses the same table to decide
 * which ones are known.
 */
#include "reader/results.h"

#include <cstring>
#include <iterator>

namespace ovreader {

namespace {

struct ResultEntry {
    int32_t code;
    const char* name;
    const char* meaning;
};

// The filter's and client's codes keep their values, so that the client's
// sentences, which end in the filter's own name, stay true.
constexpr ResultEntry kResults[] = {
    {OVR_OK, "OVR_OK", "success"},
    {OVR_ERR_READ, "OVR_ERR_READ", "the image pack could not be read (damaged or truncated file?)"},
    {OVR_ERR_FORMAT, "OVR_ERR_FORMAT", "not a Photo CD image pack (no Photo CD signature)"},
    {OVR_ERR_OPEN, "OVR_ERR_OPEN",
     "the file cannot be opened (a folder, a device, or no permission to read it?)"},
    {OVR_ERR_FILTER_REFUSED, "OVR_ERR_FILTER_REFUSED",
     "the filter rejected the request as incomplete"},
    {OVR_ERR_NOT_SUPPORTED, "OVR_ERR_NOT_SUPPORTED", "the filter does not offer this operation"},
    {OVR_ERR_BAD_BIT_DEPTH, "OVR_ERR_BAD_BIT_DEPTH",
     "the filter cannot fill a bitmap of this pixel depth"},
    {OVR_ERR_NO_FILTER, "OVR_ERR_NO_FILTER",
     "the filter cannot be loaded (missing, not the filter, or it refused to start)"},
    {OVR_ERR_NO_MEMORY, "OVR_ERR_NO_MEMORY", "not enough memory for the picture"},
    {OVR_ERR_BAD_ARGUMENT, "OVR_ERR_BAD_ARGUMENT",
     "the request does not make sense (a null pointer, no such level or depth, a stride too "
     "small)"},
    {OVR_ERR_FILTER_FAULT, "OVR_ERR_FILTER_FAULT",
     "the filter broke its own rules (rows out of place or missing, a picture no program can "
     "hold)"},
    {OVR_ERR_NO_DEEP, "OVR_ERR_NO_DEEP",
     "16-bit pictures cannot be read here (no 16-bit read in the Photo CD library)"},
    {OVR_ERR_DEEP_READ, "OVR_ERR_DEEP_READ", "the Photo CD library's 16-bit read failed"},
    {OVR_ERR_NO_HEADER, "OVR_ERR_NO_HEADER", "the file holds no image pack header to read"},
    {OVR_ERR_NO_SUCH_FILE, "OVR_ERR_NO_SUCH_FILE", "there is no file of that name"},
    {OVR_ERR_NO_LEVEL, "OVR_ERR_NO_LEVEL",
     "the pack lacks the level asked for (never there, or damaged or cut)"},
};

// Gives a pointer into the constant table, so nothing is allocated or freed; null means the code
// has no row. If two rows shared a code, the first would win.
const ResultEntry* entry(int32_t code) noexcept {
    for (const ResultEntry& e : kResults)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

int32_t failWith(int32_t code, const char* sentence, OvrError* error) noexcept {
    if (error != nullptr) {
        error->code = code;
        // The copy is cut on a whole UTF-8 character and always ended, so a long sentence loses
        // its tail.
        ovcCopyText(sentence, error->message, sizeof error->message);
    }
    return code;
}

int32_t failWith(int32_t code, const std::string& sentence, OvrError* error) noexcept {
    // c_str() selects the pointer overload, so this does not call itself; the text is copied
    // before returning, so a temporary string will do.
    return failWith(code, sentence.c_str(), error);
}

int32_t succeed(OvrError* error) noexcept {
    return failWith(OVR_OK, "", error);
}

int32_t fromClient(int32_t code, const OvcError& failure, OvrError* error) noexcept {
    // The filter's no-memory code and the client's are one here; a code
    // nobody documents is the filter breaking its rules.
    int32_t mapped = code == FLT_ERR_NO_MEMORY ? OVR_ERR_NO_MEMORY : code;
    // Success is mapped by name, so the two OK constants need not be equal; this must come before
    // the table check.
    if (code == OVC_OK) mapped = OVR_OK;
    // A code without a row becomes a filter fault but keeps the client's sentence, so
    // ovrResultName has a name for whatever is returned here.
    if (entry(mapped) == nullptr) mapped = OVR_ERR_FILTER_FAULT;
    return failWith(mapped, failure.message, error);
}

}  // namespace ovreader

extern "C" {

// Null for an unknown code; otherwise a string literal the caller must not free.
const char* ovrResultName(int32_t code) {
    const ovreader::ResultEntry* e = ovreader::entry(code);
    return e != nullptr ? e->name : nullptr;
}

const char* ovrResultMeaning(int32_t code) {
    const ovreader::ResultEntry* e = ovreader::entry(code);
    return e != nullptr ? e->meaning : nullptr;
}

}  // extern "C"
