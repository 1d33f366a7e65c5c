/*
 * The toolkit kernel as the filter reaches it: per-thread slots, memory
 * blocks, a plain file reader and bitmap palette storage. The kernel
 * exports these by ordinal (given beside each).
 */
#ifndef OVPCD_SERVICES_KERN_H
#define OVPCD_SERVICES_KERN_H

#include <stdint.h>

#include "services/records.h"

#if defined(_WIN32) && !defined(_WIN64)
#define KERN_CALL __stdcall
#else
#define KERN_CALL
#endif

#if defined(_WIN32)
#define KERN_API
#else
#define KERN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KERN_ORD_COPY_PALETTE 126
#define KERN_ORD_FILE_CLOSE 188
#define KERN_ORD_FILE_OPEN 189
#define KERN_ORD_FILE_READ 190
#define KERN_ORD_FILE_SEEK 191
#define KERN_ORD_SLOT_ALLOC 271
#define KERN_ORD_SLOT_SET 272
#define KERN_ORD_SLOT_GET 273
#define KERN_ORD_SLOT_RELEASE 274
#define KERN_ORD_BUFFER_ALLOC 282
#define KERN_ORD_BUFFER_FREE 283
#define KERN_ORD_CELL_ALLOC 285

/* Low-level open flags in the Windows numbering. */
#define KERN_O_BINARY_READ 0x8000
#define KERN_S_IREAD 0x100

KERN_API int32_t KERN_CALL KernSlotAlloc(void);
KERN_API int32_t KERN_CALL KernSlotSet(int32_t slot, void* value);
KERN_API void* KERN_CALL KernSlotGet(int32_t slot);
KERN_API int32_t KERN_CALL KernSlotRelease(int32_t slot);
KERN_API void* KERN_CALL KernCellAlloc(int32_t size, int32_t flags);
KERN_API void* KERN_CALL KernBufferAlloc(int32_t size);
KERN_API int32_t KERN_CALL KernBufferFree(void* block);
KERN_API int32_t KERN_CALL KernFileOpen(const char* fileName, int32_t flags, int32_t mode);
KERN_API int32_t KERN_CALL KernFileSeek(int32_t handle, int32_t offset, int32_t origin);
KERN_API int32_t KERN_CALL KernFileRead(int32_t handle, void* buffer, int32_t count);
KERN_API int32_t KERN_CALL KernFileClose(int32_t handle);
KERN_API int32_t KERN_CALL KernCopyPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries,
                                           int32_t count);

#ifdef __cplusplus
}
#endif

#endif
