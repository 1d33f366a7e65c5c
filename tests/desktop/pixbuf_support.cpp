/*
 * Loads pictures through gdk-pixbuf by file, at a size or in chunks, and makes the host's pictures
 * to compare them with. The environment is set during static initialisation, before a test can
 * make gdk-pixbuf read its loader cache. Each load ends in takeError, which moves a GError into
 * the Load, so tests look at one struct and free nothing themselves. Both sides of a comparison
 * end up as a hosttest::Image with unpadded rows.
 */
#include "tests/desktop/pixbuf_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace desktoptest {

namespace {

// The private loader cache and the MIME database with the type's magic,
// set before anything reads them: both are read once per process.
[[maybe_unused]] const bool kEnvironmentSet = [] {
    // The final 1 replaces a value inherited from the user's session, which would otherwise select
    // other loaders.
    setenv("GDK_PIXBUF_MODULE_FILE", OVPCD_TEST_LOADER_CACHE, 1);
    setenv("XDG_DATA_HOME", OVPCD_TEST_MIME_HOME, 1);
    return true;
}();

// Copies the message before freeing the error that owns it. Without an error the Load keeps its
// defaults, with errorCode at -1.
void takeError(Load& load, GError* error) {
    if (error == nullptr) return;
    load.errorCode = error->code;
    load.errorDomain = g_quark_to_string(error->domain);
    load.message = error->message;
    g_error_free(error);
}

}  // namespace

Load fromFile(const fs::path& file) {
    Load load;
    GError* error = nullptr;
    load.pixbuf.reset(gdk_pixbuf_new_from_file(file.c_str(), &error));
    takeError(load, error);
    return load;
}

// The size is a box and the aspect is kept: a 3072x2048 picture asked for at 200x200 comes out
// 200x133.
Load fromFileAtSize(const fs::path& file, int width, int height) {
    Load load;
    GError* error = nullptr;
    load.pixbuf.reset(gdk_pixbuf_new_from_file_at_size(file.c_str(), width, height, &error));
    takeError(load, error);
    return load;
}

// chunk must be above 0, or the write loop never advances. A file of 10000 bytes in chunks of 4096
// is written as 4096, 4096 and 1808.
Load fromChunks(const fs::path& file, size_t chunk, int width, int height) {
    Load load;
    const std::string bytes = hosttest::readFile(file);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-photo-cd", &error);
    if (loader == nullptr) {
        takeError(load, error);
        return load;
    }
    // The size has to be set before the first write, since the loader applies it when the
    // picture's size becomes known.
    if (width > 0 && height > 0) gdk_pixbuf_loader_set_size(loader, width, height);
    bool written = true;
    for (size_t at = 0; written && at < bytes.size(); at += chunk) {
        const size_t count = std::min(chunk, bytes.size() - at);
        written =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                    count, &error) != 0;
    }
    GError* closing = nullptr;
    // A loader must be closed before its last reference goes, even after a failed write. In that
    // case close gets no error slot, so the write's error is the one reported.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &closing : nullptr) != 0;
    takeError(load, written ? closing : error);
    if (written && closed) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it returns; the extra reference keeps the picture alive after
        // the loader is released below.
        if (pixbuf != nullptr) load.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
    }
    g_object_unref(loader);
    return load;
}

hosttest::Image pixelsOf(GdkPixbuf* pixbuf) {
    hosttest::Image image;
    if (pixbuf == nullptr) return image;
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int32_t y = 0; y < image.height; ++y) {
        // Rows are stride bytes apart, which may exceed 3 * width, so only the pixel bytes of each
        // are copied.
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        image.rgb.insert(image.rgb.end(), row, row + 3 * image.width);
    }
    return image;
}

// A missing option and an empty one both give "".
std::string option(GdkPixbuf* pixbuf, const char* key) {
    const gchar* value = pixbuf != nullptr ? gdk_pixbuf_get_option(pixbuf, key) : nullptr;
    return value != nullptr ? value : "";
}

hosttest::Image hostPicture(const fs::path& pack, int level, const fs::path& dir) {
    // One scratch picture a level, replaced by each pack's.
    const fs::path out = dir / ("host-L" + std::to_string(level) + ".ppm");
    const hosttest::RunResult r =
        hosttest::host({"convert", pack.string(), "--level", std::to_string(level), "--format",
                        "ppm", "--overwrite", "-o", out.string()},
                       dir);
    // A failed run marks the test as failed but does not stop it; the caller gets an empty image.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? hosttest::readPpm(out) : hosttest::Image{};
}

hosttest::Image scaledAsTheLoaderDoes(const hosttest::Image& picture, int width, int height) {
    // The pixbuf borrows the picture's bytes and has no destroy function, so picture must outlive
    // source. The scaled pixbuf has its own pixels.
    Pixbuf source(gdk_pixbuf_new_from_data(picture.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                           picture.width, picture.height, 3 * picture.width,
                                           nullptr, nullptr));
    Pixbuf scaled(gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR));
    return pixelsOf(scaled.get());
}

}  // namespace desktoptest
