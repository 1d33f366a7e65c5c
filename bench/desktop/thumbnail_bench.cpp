// A 128 px thumbnail of a 16Base pack through the gdk-pixbuf loader, as a
// file manager's thumbnailer asks for it (gdk_pixbuf_new_from_file_at_size),
// against the full 3072 x 2048 picture (gdk_pixbuf_new_from_file). The
// thumbnail takes the 192 x 128 level: the goal is at least 20 times less
// time than the full picture. Each load opens the pack afresh, as a
// program does.
#include <benchmark/benchmark.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <string>

namespace {

// The build tree's private loader cache, set before gdk-pixbuf reads it.
[[maybe_unused]] const bool kCacheSet = [] {
    setenv("GDK_PIXBUF_MODULE_FILE", OVPCD_BENCH_LOADER_CACHE, 1);
    return true;
}();

void load(benchmark::State& state, int size) {
    for (auto _ : state) {
        GError* error = nullptr;
        GdkPixbuf* pixbuf =
            size > 0 ? gdk_pixbuf_new_from_file_at_size(OVPCD_BENCH_SAMPLE_PACK, size, size, &error)
                     : gdk_pixbuf_new_from_file(OVPCD_BENCH_SAMPLE_PACK, &error);
        if (pixbuf == nullptr) {
            state.SkipWithError(error != nullptr ? error->message : "no picture");
            if (error != nullptr) g_error_free(error);
            return;
        }
        const gchar* level = gdk_pixbuf_get_option(pixbuf, "ovpcd::level");
        state.SetLabel(std::to_string(gdk_pixbuf_get_width(pixbuf)) + "x" +
                       std::to_string(gdk_pixbuf_get_height(pixbuf)) + " from level " +
                       (level != nullptr ? level : "?"));
        g_object_unref(pixbuf);
    }
}

void BM_Thumbnail128(benchmark::State& state) {
    load(state, 128);
}

void BM_FullPicture(benchmark::State& state) {
    load(state, 0);
}

BENCHMARK(BM_Thumbnail128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
