#include "reader/shared_filter.h"

#include <dlfcn.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovreader {

namespace {

// This library's own folder, from where the loader put it.
std::string ownFolder() {
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&sharedFilter), &where) == 0 || where.dli_fname == nullptr)
        return {};
    const std::string path = where.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The filter by its soname beside this library, the installed layout,
// unless OVPCD_FILTER names another; else the client's search from here.
std::string filterPath(const std::string& folder) {
    const char* chosen = std::getenv("OVPCD_FILTER");
    const std::string installed = folder + "/" OVPCD_FILTER_SONAME;
    if ((chosen == nullptr || *chosen == 0) && access(installed.c_str(), F_OK) == 0)
        return installed;
    std::vector<char> path(ovcFindFilter(nullptr, folder.c_str(), nullptr, 0) + 1);
    ovcFindFilter(nullptr, folder.c_str(), path.data(), path.size());
    return path.data();
}

struct CloseFilter {
    void operator()(OvcFilter* filter) const noexcept { ovcCloseFilter(filter); }
};

std::mutex gLoading;
// Closed when the process ends, after every caller has stopped.
std::unique_ptr<OvcFilter, CloseFilter> gFilter;

}  // namespace

const OvcFilter* sharedFilter(OvcError& error) noexcept {
    try {
        const std::lock_guard<std::mutex> lock(gLoading);
        if (gFilter) return gFilter.get();
        const std::string path = filterPath(ownFolder());
        OvcFilter* filter = nullptr;
        if (ovcOpenFilter(path.c_str(), &filter, &error) != OVC_OK) return nullptr;
        gFilter.reset(filter);
        return filter;
    } catch (...) {
        error.code = OVC_ERR_NO_MEMORY;
        std::snprintf(error.message, sizeof error.message, "not enough memory to load the filter");
        return nullptr;
    }
}

}  // namespace ovreader
