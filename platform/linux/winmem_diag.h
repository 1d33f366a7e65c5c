/*
 * The diagnostic interface of the Linux stand-in for the Windows global
 * memory calls: not part of the Windows interface (Windows has no such
 * calls; the Windows build uses the system's own), for tests that prove
 * every whole-image block is unlocked and freed. Exported by name from
 * libovplatform.so; the filter never calls them.
 */
#ifndef OVPCD_PLATFORM_LINUX_WINMEM_DIAG_H
#define OVPCD_PLATFORM_LINUX_WINMEM_DIAG_H

#include <stddef.h>

#include "services/winmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The number of GlobalAlloc blocks not yet freed. */
WINMEM_API size_t OvGlobalLiveBlocks(void);
/* The lock count of a block, or -1 for a handle that is not a live block. */
WINMEM_API int OvGlobalLockCount(HGLOBAL memory);

#ifdef __cplusplus
}
#endif

#endif
