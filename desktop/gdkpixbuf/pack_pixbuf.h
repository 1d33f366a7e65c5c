// A pack's picture as a GdkPixbuf, read through the client: the level a
// program's size asks for (the smallest at least that large) or the largest
// whole one, upright, in the filter's colours, with what the header says of
// the scan as pixbuf options.
#ifndef OVPCD_DESKTOP_GDKPIXBUF_PACK_PIXBUF_H
#define OVPCD_DESKTOP_GDKPIXBUF_PACK_PIXBUF_H

#include <string>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>

namespace ovgdk {

// The picture of the pack the client reads as `file`. `sizeFunc` (may be
// null) is told the largest whole level's size and may change it to the
// size it wants. Null with `error` set on failure, never an exception.
GdkPixbuf* readPack(const std::string& file, GdkPixbufModuleSizeFunc sizeFunc, void* user,
                    GError** error);

}  // namespace ovgdk

#endif
