#include "desktop/qt/pcd_filter.h"

#include <dlfcn.h>

#include <QLoggingCategory>
#include <filesystem>
#include <string>

Q_LOGGING_CATEGORY(ovpcdFilterLog, "ovpcd.imageformats")

namespace {

// The folder this plug-in was loaded from: the filter lies relative to it.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pcdFilter), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

struct LoadedFilter {
    OvcFilter* filter = nullptr;
    LoadedFilter() {
        const std::string folder = ownFolder();
        const char* const candidates[] = {OVPCD_QT_INSTALLED_FILTER, OVPCD_QT_BUILD_FILTER};
        std::string path(ovcFindFilterFrom(folder.c_str(), candidates, 2, nullptr, 0) + 1, '\0');
        path.resize(ovcFindFilterFrom(folder.c_str(), candidates, 2, path.data(), path.size()));
        OvcError error;
        if (ovcOpenFilter(path.c_str(), &filter, &error) != OVC_OK) {
            qCWarning(ovpcdFilterLog, "cannot load the Photo CD filter %s: %s", path.c_str(),
                      error.message);
            filter = nullptr;
        }
    }
    ~LoadedFilter() { ovcCloseFilter(filter); }
    LoadedFilter(const LoadedFilter&) = delete;
    LoadedFilter& operator=(const LoadedFilter&) = delete;
};

}  // namespace

const OvcFilter* pcdFilter() {
    // Loaded at the first read, on whichever thread, and kept until the
    // plug-in goes: a second attempt would fail the same way.
    try {
        static const LoadedFilter loaded;
        return loaded.filter;
    } catch (...) {
        // No memory for the filter's path: tried again at the next read.
        return nullptr;
    }
}
