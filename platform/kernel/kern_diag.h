/*
 * The kernel stand-in's diagnostic interface: two counters that tests and
 * leak checks read around the filter's calls, to prove that every block is
 * freed and every file handle closed on every path.
 *
 * They are exported by name only, beside the kernel's ordinal table and
 * outside it: on Linux from libovkern.so; on Windows from OVKERN.DLL at the
 * ordinals 900 and 901, far past the kernel's own numbers, so the ordinal
 * table the filter imports from stays as it is. The filter never calls
 * them; a host may, to report leaks. Both are exact at any moment (each
 * reads its table under the table's lock) and cost one lock.
 */
#ifndef OVPCD_PLATFORM_KERNEL_KERN_DIAG_H
#define OVPCD_PLATFORM_KERNEL_KERN_DIAG_H

#include <stdint.h>

#include "services/kern.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks from KernBufferAlloc and KernCellAlloc not yet freed. */
KERN_API int32_t KernLiveBlocks(void);
/* Handles from KernFileOpen not yet closed. */
KERN_API int32_t KernOpenFiles(void);

#ifdef __cplusplus
}
#endif

#endif
