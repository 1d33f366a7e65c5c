// The filter as the host reaches it: through the client library, which
// loads it at run time and fetches its operations.
#ifndef OVPCD_HOST_FILTER_LIBRARY_H
#define OVPCD_HOST_FILTER_LIBRARY_H

#include <memory>
#include <string>

#include "client/ovpcd_client.h"

namespace pcdhost {

// What the commands call: the client's handle of the loaded filter.
using FilterOperations = OvcFilter;

class FilterLibrary {
public:
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;
    ~FilterLibrary();

    // Loads the filter at `path` (attaching it, which it may refuse) and
    // fetches its operations. Null with a sentence in `error` on failure.
    static std::unique_ptr<FilterLibrary> open(const std::string& path, std::string& error);

    const FilterOperations& operations() const { return *filter_; }

private:
    FilterLibrary() = default;

    OvcFilter* filter_ = nullptr;
};

// Where the filter is looked for: `explicitPath` when not empty, else the
// environment variable OVPCD_FILTER, else the library's file name next to
// the running program (on Windows: the system's search for OVPCD.DLL).
std::string filterPath(const std::string& explicitPath);

#if !defined(_WIN32)
// The folder of the running program ("." when the system does not say).
std::string programFolder();
#endif

}  // namespace pcdhost

#endif
