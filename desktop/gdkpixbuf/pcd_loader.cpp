// The gdk-pixbuf loader module: what gdk-pixbuf asks of a loader, answered
// through the pack's file name (pack_source) and the client (pack_pixbuf).
// Every entry point catches everything: a loader runs inside other
// people's programs.
#include <memory>
#include <string>

#include "desktop/gdkpixbuf/pack_pixbuf.h"
#include "desktop/gdkpixbuf/pack_source.h"

namespace {

using ovgdk::PackSource;

struct IncrementalLoad {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
    PackSource source;
    ovgdk::SizeChoice choice;
    bool headerSeen = false;
};

// The header is in the first 4 KiB.
constexpr size_t kHeaderBytes = 4096;

void failWith(GError** error, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, message.c_str());
}

void failOutOfMemory(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "no memory to read the pack");
}

GdkPixbuf* loadStream(FILE* stream, GError** error) {
    try {
        PackSource source;
        std::string failure;
        if (!source.takeStream(stream, failure)) {
            failWith(error, failure);
            return nullptr;
        }
        ovgdk::SizeChoice choice;
        return ovgdk::readPack(source.name(), nullptr, nullptr, choice, error);
    } catch (...) {
        failOutOfMemory(error);
        return nullptr;
    }
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    try {
        auto load = std::make_unique<IncrementalLoad>();
        load->size = size;
        load->prepared = prepared;
        load->updated = updated;
        load->user = user;
        std::string failure;
        if (!load->source.createScratch(failure)) {
            failWith(error, failure);
            return nullptr;
        }
        return load.release();
    } catch (...) {
        failOutOfMemory(error);
        return nullptr;
    }
}

// A pack needs random access (its levels lie far apart, the largest at the
// end), so what arrives is kept, and read at the end. Once the header is
// in, the program is asked for its size: a thumbnail that needs no level
// past Base keeps no byte past it, which spares copying most of the pack.
gboolean loadIncrement(gpointer context, const guchar* bytes, guint count, GError** error) {
    try {
        auto* load = static_cast<IncrementalLoad*>(context);
        std::string failure;
        if (!load->source.append(bytes, count, failure)) {
            failWith(error, failure);
            return FALSE;
        }
        if (load->headerSeen || load->source.size() < kHeaderBytes) return TRUE;
        load->headerSeen = true;
        if (!load->source.finish(failure)) {
            failWith(error, failure);
            return FALSE;
        }
        if (!ovgdk::chooseFromHeader(load->source.name(), load->size, load->user, load->choice,
                                     error))
            return FALSE;
        if (load->choice.level >= 0 && load->choice.level <= ovgdk::kBaseLevel)
            load->source.keepOnly(ovgdk::kBaseLevelsEnd);
        return TRUE;
    } catch (...) {
        failOutOfMemory(error);
    }
    return FALSE;
}

gboolean stopLoad(gpointer context, GError** error) {
    const std::unique_ptr<IncrementalLoad> load(static_cast<IncrementalLoad*>(context));
    try {
        std::string failure;
        if (!load->source.finish(failure)) {
            failWith(error, failure);
            return FALSE;
        }
        GdkPixbuf* pixbuf =
            ovgdk::readPack(load->source.name(), load->size, load->user, load->choice, error);
        if (pixbuf == nullptr) return FALSE;
        if (load->prepared != nullptr) load->prepared(pixbuf, nullptr, load->user);
        if (load->updated != nullptr)
            load->updated(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                          load->user);
        g_object_unref(pixbuf);
        return TRUE;
    } catch (...) {
        failOutOfMemory(error);
        return FALSE;
    }
}

// Eight 0xFF bytes, then "PCD_" at byte 2048; the bytes between may be
// anything. The mask is as long as the prefix, which may hold no NUL.
// (Where gdk-pixbuf guesses types through shared-mime-info, that database's
// magic decides instead: ovpcd-photo-cd.xml gives it the same test.)
constexpr size_t kSignatureLength = 2048 + 4;
char signaturePrefix[kSignatureLength + 1];
char signatureMask[kSignatureLength + 1];

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fill_vtable(GdkPixbufModule* module) {
    module->load = loadStream;
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

__attribute__((visibility("default"))) void fill_info(GdkPixbufFormat* info) {
    for (size_t at = 0; at < kSignatureLength; ++at) {
        const bool fixed = at < 8 || at >= 2048;
        signaturePrefix[at] = at < 8 ? '\xff' : fixed ? "PCD_"[at - 2048] : 'x';
        signatureMask[at] = fixed ? ' ' : 'x';
    }
    static GdkPixbufModulePattern signature[] = {
        {signaturePrefix, signatureMask, 100},
        {nullptr, nullptr, 0},
    };
    static gchar* mimeTypes[] = {const_cast<gchar*>("image/x-photo-cd"), nullptr};
    static gchar* extensions[] = {const_cast<gchar*>("pcd"), nullptr};
    info->name = const_cast<gchar*>("photo-cd");
    info->signature = signature;
    info->description = const_cast<gchar*>("Photo CD image pack");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    // Loads share one filter, which is safe on any number of threads.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
