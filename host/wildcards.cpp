/*
 * Rebuilds an argument list in its given order, putting the file names a Win32 search finds in
 * place of a pattern. expandWildcards tests an argument with hasWildcard, gets sorted bare names
 * from matches, and uses lastComponent to cut off the folder part they need in front. No state is
 * kept between calls.
 */
#include "host/wildcards.h"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>

namespace pcdhost {

namespace {

// Where the last component of a name starts: after its last separator, or
// after a drive's colon ("C:*.PCD").
size_t lastComponent(const std::wstring& name) {
    const size_t separator = name.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return separator + 1;
    if (name.size() >= 2 && name[1] == L':') return 2;
    return 0;
}

bool hasWildcard(const std::wstring& argument) {
    if (argument.empty() || argument[0] == L'-') return false;
    // Searching from the last component on leaves `a*\b.PCD` unexpanded, since its `*` is in a
    // folder name.
    return argument.find_first_of(L"*?", lastComponent(argument)) != std::wstring::npos;
}

bool lessIgnoringCase(const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                           static_cast<int>(b.size()), TRUE);
    if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
    // Names that differ only in case still get a fixed order, whatever order the search gave them
    // in.
    return a < b;
}

std::vector<std::wstring> matches(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    // Any failed search gives an empty list, which the caller treats as no match.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end(), lessIgnoringCase);
    return names;
}

}  // namespace

std::vector<std::wstring> expandWildcards(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> expanded;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (i == 0 || !hasWildcard(argument)) {
            expanded.push_back(argument);
            continue;
        }
        const std::vector<std::wstring> names = matches(argument);
        if (names.empty()) {
            expanded.push_back(argument);
            continue;
        }
        // For `scans\*.PCD` the last component starts at 6, so `scans\` goes before each name.
        const std::wstring folder = argument.substr(0, lastComponent(argument));
        for (const std::wstring& name : names) expanded.push_back(folder + name);
    }
    return expanded;
}

}  // namespace pcdhost

#endif
