/*
 * Diagnostics of the kernel stand-in: not in the kernel's ordinal table,
 * for tests that prove nothing leaks.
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
