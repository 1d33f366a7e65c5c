/*
 * The kernel stand-in's diagnostic interface: two counters that tests and
 * leak checks read around the filter's calls, to prove that every block is
 * freed and every file handle closed on every path.
 *
 * They stand beside the kernel's ordinal table, not in it, and are reached
 * by name: from libovkern.so on Linux, and from OVKERN.DLL on Windows, where
 * they sit at the ordinals 900 and 901, far past the kernel's own numbers,
 * so that the table the filter imports from stays as it is. The filter
 * never calls them; a host may, to report leaks. Each is exact at the
 * moment it is read (it counts its table under the table's lock).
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
