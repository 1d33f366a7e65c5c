// A pack's picture as a GdkPixbuf, read through the client: the level a
// program's size asks for (the smallest at least that large) or the largest
// whole one, upright, in the filter's colours, with what the header says of
// the scan as pixbuf options.
#ifndef OVPCD_DESKTOP_GDKPIXBUF_PACK_PIXBUF_H
#define OVPCD_DESKTOP_GDKPIXBUF_PACK_PIXBUF_H

#include <cstddef>
#include <cstdint>
#include <string>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>

namespace ovgdk {

// What the program's size function asked for; it is called once a load.
struct SizeChoice {
    bool told = false;     // the size function has been called
    bool smaller = false;  // it asked for another size than the full one
    int width = 0;
    int height = 0;
    int32_t level = -1;  // the level chosen from the header; -1: none yet
};

// The size function told the size of the largest level the header of
// `file` claims (its first 4 KiB are enough), and the level for the size it
// answers. Does nothing without a size function, once told, or where the
// header cannot be read. False with `error` set when no picture is wanted.
bool chooseFromHeader(const std::string& file, GdkPixbufModuleSizeFunc sizeFunc, void* user,
                      SizeChoice& choice, GError** error);

// The picture of the pack the client reads as `file`: the level `choice`
// holds (chosen here first when it is not), else the largest whole level
// or the smallest whole one at least the size asked. `sizeFunc` may be
// null. Null with `error` set on failure, never an exception.
GdkPixbuf* readPack(const std::string& file, GdkPixbufModuleSizeFunc sizeFunc, void* user,
                    SizeChoice& choice, GError** error);

// Levels up to Base lie in a pack's first 384 sectors: a load that reads
// no larger one needs no byte past them.
inline constexpr size_t kBaseLevelsEnd = 384 * 2048;
inline constexpr int32_t kBaseLevel = 3;

}  // namespace ovgdk

#endif
