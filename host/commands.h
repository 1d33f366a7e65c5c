// The commands of pcdhost. Each returns the exit status; a request
// that makes no sense throws UsageError.
#ifndef OVPCD_HOST_COMMANDS_H
#define OVPCD_HOST_COMMANDS_H

#include "host/filter_library.h"
#include "host/options.h"
#include "host/outcomes.h"

namespace pcdhost {

int runProbe(const FilterLibrary& library, const Options& options);
int runInfo(const FilterLibrary& library, const Options& options);
int runConvert(const FilterLibrary& library, const Options& options);
int runSheet(const FilterLibrary& library, const Options& options);

}  // namespace pcdhost

#endif
