// A name as the system takes it: UTF-8 read as UTF-16 on Windows, the
// bytes themselves elsewhere.
#ifndef OVPCD_CLIENT_NATIVE_NAME_H
#define OVPCD_CLIENT_NATIVE_NAME_H

#include <filesystem>
#include <string>
#include <system_error>

namespace ovclient {

inline std::filesystem::path nativeName(const std::string& name) {
#if defined(_WIN32)
    try {
        return std::filesystem::path(std::u8string(name.begin(), name.end()));
    } catch (const std::system_error&) {
        // Not UTF-8: read in the ANSI code page, as the stand-ins read it.
        return std::filesystem::path(name);
    }
#else
    return std::filesystem::path(name);
#endif
}

}  // namespace ovclient

#endif
