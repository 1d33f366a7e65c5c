/*
 * Finds the filter library, loads it into an OvcFilter and unloads it again. A path from
 * ovcFindFilter can be handed to ovcOpenFilter, where the platform's loadModule stores the module
 * handle and five function pointers; a filter goes out to the caller only when all five are set.
 * The OvcFilter owns the module, so those pointers are good only until ovcCloseFilter deletes it.
 * The search and the opening stop exceptions at the C boundary, through answerPath and guarded.
 */
#include "client/filter_module.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "client/errors.h"
#include "client/native_name.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/linux/ovmodule.h"
#endif

namespace ovclient {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)

const char kDefaultName[] = "OVPCD.DLL";

// The ordinal travels in the low word of the name pointer, which is how GetProcAddress tells it
// from a name; an ordinal the module does not export gives null.
void* fetch(void* module, int ordinal) {
    FARPROC proc =
        GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
    void* address = nullptr;
    static_assert(sizeof(proc) == sizeof(address));
    std::memcpy(&address, &proc, sizeof(address));
    return address;
}

// The system's sentence for a GetLastError() code, without its full stop.
std::string systemMessage(DWORD code) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof(text), nullptr);
    // System sentences usually end in a full stop and a line break, so "Access is denied.\r\n"
    // becomes "Access is denied" and fits inside a longer sentence. A failed lookup gives n == 0
    // and falls to the bare number.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = 0;
    if (n == 0) return "system error " + std::to_string(code);
    return text;
}

bool loadModule(OvcFilter& filter, Failure& failure) {
    HMODULE module = LoadLibraryW(nativeName(filter.path).c_str());
    if (module == nullptr) {
        // Read before any string is built, since a later system call may overwrite the thread's
        // last error.
        const DWORD code = GetLastError();
        if (code == ERROR_DLL_INIT_FAILED)
            return failure.fail(
                OVC_ERR_NO_FILTER,
                "the filter " + filter.path + " refused to start (its process attach failed)");
        return failure.fail(OVC_ERR_NO_FILTER,
                            "cannot load the filter " + filter.path + ": " + systemMessage(code));
    }
    // From here the destructor of `filter` unloads the module. An operation that is not exported
    // stays null; ovcOpenFilter checks for that, not this function.
    filter.module = module;
    filter.info = asFunction<FltInfoFn>(fetch(module, OVPCD_ORD_INFO));
    filter.load = asFunction<FltLoadFn>(fetch(module, OVPCD_ORD_LOAD));
    filter.getRes = asFunction<FltGetResFn>(fetch(module, OVPCD_ORD_GET_RES));
    filter.enumDimensions =
        asFunction<FltEnumDimensionsFn>(fetch(module, OVPCD_ORD_ENUM_DIMENSIONS));
    filter.getDimension = asFunction<FltGetDimensionFn>(fetch(module, OVPCD_ORD_GET_DIMENSION));
    return true;
}

#else

const char kDefaultName[] = "libovpcd.so";

bool loadModule(OvcFilter& filter, Failure& failure) {
    char message[512] = {};
    OvModule* module = OvModuleLoad(filter.path.c_str(), message, sizeof(message));
    if (module == nullptr) {
        // The loader explains itself only in text here, so a refused start is recognised by its
        // wording. If that phrase changes in the loader, the failure still gets reported, but with
        // the general sentence below.
        if (std::strstr(message, "process attach refused") != nullptr)
            return failure.fail(
                OVC_ERR_NO_FILTER,
                "the filter " + filter.path + " refused to start (its process attach failed)");
        return failure.fail(OVC_ERR_NO_FILTER,
                            "cannot load the filter " + filter.path + ": " + message);
    }
    filter.module = module;
    filter.info = asFunction<FltInfoFn>(OvModuleSymbol(module, "fltInfo"));
    filter.load = asFunction<FltLoadFn>(OvModuleSymbol(module, "fltLoad"));
    filter.getRes = asFunction<FltGetResFn>(OvModuleSymbol(module, "fltGetRes"));
    filter.enumDimensions =
        asFunction<FltEnumDimensionsFn>(OvModuleSymbol(module, "fltEnumDimensions"));
    filter.getDimension = asFunction<FltGetDimensionFn>(OvModuleSymbol(module, "fltGetDimension"));
    return true;
}

#endif

// The first of these that is not empty wins: the caller's path, the OVPCD_FILTER variable, the
// platform's default. Neither of the first two is checked for existence, so a wrong one shows up
// only at loading.
std::string findFilter(const char* explicitPath, const char* folderName) {
    if (explicitPath != nullptr && explicitPath[0] != 0) return explicitPath;
    const char* fromEnvironment = std::getenv("OVPCD_FILTER");
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0) return fromEnvironment;
#if defined(_WIN32)
    (void)folderName;
    // A bare name leaves the search for the library to the system's loader.
    return kDefaultName;
#else
    // A build tree keeps the filter beside the program; an installed tree
    // keeps it in the library folder, found relative to the program so that
    // the tree may be moved.
    const fs::path folder(folderName != nullptr && folderName[0] != 0 ? folderName : ".");
    const fs::path beside = folder / kDefaultName;
    // With an error code `exists` does not throw, and a place that cannot be looked up counts as
    // one without the filter.
    std::error_code ec;
    if (!fs::exists(beside, ec)) {
        const fs::path installed = folder / OVPCD_INSTALLED_FILTER;
        if (fs::exists(installed, ec)) return installed.lexically_normal().string();
    }
    // Also the answer when neither place has the filter, so that a failed load names the path
    // beside the program.
    return beside.string();
#endif
}

}  // namespace

}  // namespace ovclient

OvcFilter::~OvcFilter() {
    // Null when loading failed: ovcOpenFilter destroys such a half-made filter too.
    if (module == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    OvModuleUnload(static_cast<OvModule*>(module));
#endif
}

using namespace ovclient;

extern "C" {

size_t ovcFindFilter(const char* explicitPath, const char* folder, char* path, size_t capacity) {
    return ovclient::answerPath([&] { return findFilter(explicitPath, folder); }, path, capacity);
}

int32_t ovcOpenFilter(const char* path, OvcFilter** filter, OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        // Cleared before the arguments are checked, so the caller finds null after every failure,
        // an exception included.
        if (filter != nullptr) *filter = nullptr;
        if (!given({path, filter}, "no filter path or place for the filter", failure)) return;
        auto loaded = std::make_unique<OvcFilter>();
        loaded->path = path;
        if (!loadModule(*loaded, failure)) return;
        if (loaded->info == nullptr || loaded->load == nullptr || loaded->getRes == nullptr ||
            loaded->enumDimensions == nullptr || loaded->getDimension == nullptr) {
            // The module is unloaded with `loaded`.
            failure.fail(OVC_ERR_NO_FILTER, "the filter " + loaded->path +
                                                " lacks some of its operations (wrong library?)");
            return;
        }
        *filter = loaded.release();
    });
}

// A null filter is allowed and does nothing. No operation of the filter may still be running, as
// its code goes away with the module.
void ovcCloseFilter(OvcFilter* filter) {
    delete filter;
}

// The text belongs to the filter and ends with it; it must be copied to outlive ovcCloseFilter.
const char* ovcFilterPath(const OvcFilter* filter) {
    return filter != nullptr ? filter->path.c_str() : "";
}

}  // extern "C"
