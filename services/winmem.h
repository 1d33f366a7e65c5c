/*
 * The few Windows calls the filter and the Photo CD library use: global
 * memory handles for the whole-image block and lstrcpyA. On Windows they
 * come from KERNEL32; elsewhere the platform stand-in provides them.
 */
#ifndef OVPCD_SERVICES_WINMEM_H
#define OVPCD_SERVICES_WINMEM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#else

#define WINMEM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HGLOBAL;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

/* The 40-byte header of a device-independent bitmap. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

WINMEM_API HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
WINMEM_API HGLOBAL GlobalFree(HGLOBAL memory);
WINMEM_API void* GlobalLock(HGLOBAL memory);
WINMEM_API int GlobalUnlock(HGLOBAL memory);
WINMEM_API size_t GlobalSize(HGLOBAL memory);
WINMEM_API char* lstrcpyA(char* destination, const char* source);

#ifdef __cplusplus
}
#endif

#endif

#endif
