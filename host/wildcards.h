// Wildcards in the arguments of the Windows host. The Windows shells hand
// a program `*.PCD` as it was typed; the host expands it itself, as a
// Unix shell would have.
#ifndef OVPCD_HOST_WILDCARDS_H
#define OVPCD_HOST_WILDCARDS_H

#if defined(_WIN32)

#include <string>
#include <vector>

namespace pcdhost {

// Each argument after the program's name that holds `*` or `?` in its last
// component and does not start with '-' becomes the names in its folder
// that match, sorted without regard to case and written with the folder
// part as given; an argument that matches nothing stays as it is (the
// command then says that no such file exists).
std::vector<std::wstring> expandWildcards(const std::vector<std::wstring>& arguments);

}  // namespace pcdhost

#endif
#endif
