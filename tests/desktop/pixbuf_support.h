// What the loader's tests share: GdkPixbuf loads as programs make them
// (by file, at a size, in chunks through a GdkPixbufLoader), and the
// host's picture of a level to compare with, as gdk-pixbuf would scale it.
#ifndef OVPCD_TESTS_DESKTOP_PIXBUF_SUPPORT_H
#define OVPCD_TESTS_DESKTOP_PIXBUF_SUPPORT_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/host/support.h"

namespace desktoptest {

namespace fs = std::filesystem;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// The outcome of a load: the picture, or the error.
struct Load {
    Pixbuf pixbuf;
    int errorCode = -1;  // GdkPixbufError; -1 when none
    std::string errorDomain;
    std::string message;
};

Load fromFile(const fs::path& file);
Load fromFileAtSize(const fs::path& file, int width, int height);
// Through a GdkPixbufLoader fed `chunk` bytes at a time; with a size when
// `width` and `height` are above 0.
// The loader is made for the type, as a program that knows it does: a
// stream has no name to guess from.
Load fromChunks(const fs::path& file, size_t chunk, int width = 0, int height = 0);

// The pixbuf's rows as R, G, B without padding.
hosttest::Image pixelsOf(GdkPixbuf* pixbuf);
std::string option(GdkPixbuf* pixbuf, const char* key);

// pcdhost's PPM of `pack` at `level`; fails the test when it fails.
hosttest::Image hostPicture(const fs::path& pack, int level, const fs::path& dir);
// The same scaled to `width` x `height` as a GdkPixbufLoader scales what a
// module gives it to the size a program asked for.
hosttest::Image scaledAsTheLoaderDoes(const hosttest::Image& picture, int width, int height);

}  // namespace desktoptest

#endif
