#include "host/filter_library.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/native_files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/linux/ovmodule.h"
#endif

namespace pcdhost {

namespace {

template <typename Fn>
Fn asFunction(void* address) {
    Fn function = nullptr;
    static_assert(sizeof(function) == sizeof(address));
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

#if defined(_WIN32)

const char kDefaultName[] = "OVPCD.DLL";

void* fetch(void* module, int ordinal) {
    FARPROC proc =
        GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
    void* address = nullptr;
    static_assert(sizeof(proc) == sizeof(address));
    std::memcpy(&address, &proc, sizeof(address));
    return address;
}

#else

const char kDefaultName[] = "libovpcd.so";

#endif

}  // namespace

#if !defined(_WIN32)
std::string programFolder() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return self.parent_path().string();
}
#endif

std::string filterPath(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    const char* fromEnvironment = std::getenv("OVPCD_FILTER");
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0) return fromEnvironment;
#if defined(_WIN32)
    return kDefaultName;
#else
    // A build tree keeps the filter beside the program; an installed tree
    // keeps it in the library folder, found relative to the program so that
    // the tree may be moved.
    const std::filesystem::path folder(programFolder());
    const std::filesystem::path beside = folder / kDefaultName;
    std::error_code ec;
    if (!std::filesystem::exists(beside, ec)) {
        const std::filesystem::path installed = folder / OVPCD_INSTALLED_FILTER;
        if (std::filesystem::exists(installed, ec)) return installed.lexically_normal().string();
    }
    return beside.string();
#endif
}

std::unique_ptr<FilterLibrary> FilterLibrary::open(const std::string& path, std::string& error) {
    std::unique_ptr<FilterLibrary> library(new FilterLibrary());
    library->path_ = path;
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(nativePath(path).c_str());
    if (module == nullptr) {
        DWORD code = GetLastError();
        if (code == ERROR_DLL_INIT_FAILED)
            error = "the filter " + path + " refused to start (its process attach failed)";
        else
            error = "cannot load the filter " + path + ": " + systemMessage(code);
        return nullptr;
    }
    library->module_ = module;
    FilterOperations& ops = library->operations_;
    ops.info = asFunction<FltInfoFn>(fetch(module, OVPCD_ORD_INFO));
    ops.load = asFunction<FltLoadFn>(fetch(module, OVPCD_ORD_LOAD));
    ops.getRes = asFunction<FltGetResFn>(fetch(module, OVPCD_ORD_GET_RES));
    ops.enumDimensions = asFunction<FltEnumDimensionsFn>(fetch(module, OVPCD_ORD_ENUM_DIMENSIONS));
    ops.getDimension = asFunction<FltGetDimensionFn>(fetch(module, OVPCD_ORD_GET_DIMENSION));
#else
    char message[512] = {};
    OvModule* module = OvModuleLoad(path.c_str(), message, sizeof(message));
    if (module == nullptr) {
        if (std::strstr(message, "process attach refused") != nullptr)
            error = "the filter " + path + " refused to start (its process attach failed)";
        else
            error = "cannot load the filter " + path + ": " + message;
        return nullptr;
    }
    library->module_ = module;
    FilterOperations& ops = library->operations_;
    ops.info = asFunction<FltInfoFn>(OvModuleSymbol(module, "fltInfo"));
    ops.load = asFunction<FltLoadFn>(OvModuleSymbol(module, "fltLoad"));
    ops.getRes = asFunction<FltGetResFn>(OvModuleSymbol(module, "fltGetRes"));
    ops.enumDimensions =
        asFunction<FltEnumDimensionsFn>(OvModuleSymbol(module, "fltEnumDimensions"));
    ops.getDimension = asFunction<FltGetDimensionFn>(OvModuleSymbol(module, "fltGetDimension"));
#endif
    const FilterOperations& got = library->operations_;
    if (got.info == nullptr || got.load == nullptr || got.getRes == nullptr ||
        got.enumDimensions == nullptr || got.getDimension == nullptr) {
        error = "the filter " + path + " lacks some of its operations (wrong library?)";
        return nullptr;  // the destructor unloads the module
    }
    return library;
}

FilterLibrary::~FilterLibrary() {
    if (module_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    OvModuleUnload(static_cast<OvModule*>(module_));
#endif
}

}  // namespace pcdhost
