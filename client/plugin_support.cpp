// What plug-ins need beyond programs: finding the filter from a folder
// deeper in the tree, and the level that answers a toolkit's size request.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/filter_module.h"
#include "client/ovpcd_client.h"

namespace {

namespace fs = std::filesystem;

std::string findFrom(const char* folderName, const char* const* candidates, size_t count) {
    const char* fromEnvironment = std::getenv("OVPCD_FILTER");
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0) return fromEnvironment;
#if defined(_WIN32)
    (void)folderName;
    (void)candidates;
    (void)count;
    return "OVPCD.DLL";
#else
    const fs::path folder(folderName != nullptr && folderName[0] != 0 ? folderName : ".");
    std::error_code ec;
    for (size_t i = 0; candidates != nullptr && i < count; ++i) {
        if (candidates[i] == nullptr || candidates[i][0] == 0) continue;
        const fs::path candidate = folder / candidates[i];
        if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
    }
    return (folder / "libovpcd.so").string();
#endif
}

}  // namespace

extern "C" {

size_t ovcFindFilterFrom(const char* folder, const char* const* candidates, size_t count,
                         char* path, size_t capacity) {
    return ovclient::answerPath([&] { return findFrom(folder, candidates, count); }, path,
                                capacity);
}

}  // extern "C"
