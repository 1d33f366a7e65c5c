// The loaded filter behind an OvcFilter: its module and the operations
// fetched from it (by ordinal on Windows, by name on Linux).
#ifndef OVPCD_CLIENT_FILTER_MODULE_H
#define OVPCD_CLIENT_FILTER_MODULE_H

#include <cstring>
#include <string>

#include "client/ovpcd_client.h"

struct OvcFilter {
    OvcFilter() = default;
    OvcFilter(const OvcFilter&) = delete;
    OvcFilter& operator=(const OvcFilter&) = delete;
    ~OvcFilter();

    void* module = nullptr;
    std::string path;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltGetResFn getRes = nullptr;
    FltEnumDimensionsFn enumDimensions = nullptr;
    FltGetDimensionFn getDimension = nullptr;
};

namespace ovclient {

// An address a loaded module gives (dlsym, GetProcAddress) as the function
// it is; null for null. Copied, since a cast between object and function
// pointers is not portable C++.
template <typename Fn>
Fn asFunction(void* address) {
    Fn function = nullptr;
    static_assert(sizeof(function) == sizeof(address));
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

// Answers a search for the filter as snprintf answers: the length of the
// path `find` gives, and the path with its NUL in `path` when `capacity`
// has room for both; no path (length 0) when there is no memory for one.
template <typename Find>
size_t answerPath(Find&& find, char* path, size_t capacity) noexcept {
    try {
        const std::string found = find();
        if (path != nullptr && found.size() < capacity)
            std::memcpy(path, found.c_str(), found.size() + 1);
        return found.size();
    } catch (...) {
        if (path != nullptr && capacity > 0) path[0] = 0;
        return 0;
    }
}

}  // namespace ovclient

#endif
