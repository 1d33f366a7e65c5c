/*
 * Finds the filter's path and holds the loaded filter for as long as the FilterLibrary object
 * lives, so a reference from operations() must not outlast that object.
 */
#include "host/filter_library.h"

#include <filesystem>

namespace pcdhost {

#if !defined(_WIN32)
std::string programFolder() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return self.parent_path().string();
}
#endif

std::string filterPath(const std::string& explicitPath) {
#if defined(_WIN32)
    const std::string folder;
#else
    const std::string folder = programFolder();
#endif
    std::string path(256, '\0');
    for (;;) {
        const size_t length =
            ovcFindFilter(explicitPath.c_str(), folder.c_str(), path.data(), path.size());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // The length returned leaves out room for the terminator: a path of 300 characters fails
        // 300 < 256, grows the buffer to 301 and fits on the second pass.
        path.resize(length + 1);
    }
}

std::unique_ptr<FilterLibrary> FilterLibrary::open(const std::string& path, std::string& error) {
    std::unique_ptr<FilterLibrary> library(new FilterLibrary());
    OvcError failure;
    if (ovcOpenFilter(path.c_str(), &library->filter_, &failure) != OVC_OK) {
        error = failure.message;
        return nullptr;
    }
    return library;
}

FilterLibrary::~FilterLibrary() {
    ovcCloseFilter(filter_);
}

}  // namespace pcdhost
