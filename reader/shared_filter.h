// The one filter of the process: found beside this library (the installed
// tree: lib/libovpcd.so.1 next to lib/libovpcdread.so.1), loaded on first
// use and kept, so that every pack and thread shares one module.
#ifndef OVPCD_READER_SHARED_FILTER_H
#define OVPCD_READER_SHARED_FILTER_H

#include "client/ovpcd_client.h"

namespace ovreader {

// The loaded filter, or null with the client's failure in `error`. A
// failed load is tried again by the next call: the filter may have been
// put in place since.
const OvcFilter* sharedFilter(OvcError& error) noexcept;

}  // namespace ovreader

#endif
