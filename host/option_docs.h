// What the option table becomes for a person: the help of pcdhost and of
// each command, the man page's option lists and the bash completion.
#ifndef OVPCD_HOST_OPTION_DOCS_H
#define OVPCD_HOST_OPTION_DOCS_H

#include <string>

namespace pcdhost {

// `pcdhost --help` for an empty `command`, else `pcdhost COMMAND --help`:
// that command's options only. Empty for a command that does not exist.
std::string helpText(const std::string& command);

// The man page's OPTIONS section: a list for each command, then the
// options of every command and those before one (troff).
std::string manOptionLists();

// The whole bash completion script.
std::string completionScript();

}  // namespace pcdhost

#endif
