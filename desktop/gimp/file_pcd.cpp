// The GIMP file plug-in for Photo CD image packs: a load procedure for
// *.pcd and the signature, a thumbnail procedure for the open dialog.
#include <libgimp/gimp.h>

#include <cstring>
#include <string>

#include "desktop/gimp/load_dialog.h"
#include "desktop/gimp/names.h"
#include "desktop/gimp/pack_image.h"

namespace {

using gimppcd::kLoadProc;
using gimppcd::kThumbProc;

GimpParamDef param(GimpPDBArgType type, const char* name, const char* description) {
    // GIMP's records take non-const strings that it only reads.
    return {type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// Tells GIMP which procedures exist. The argument order here is the order in which load and
// loadThumbnail index their parameters, so both sides must change together.
void query() {
    const GimpParamDef loadArgs[] = {
        param(GIMP_PDB_INT32, "run-mode",
              "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    // The status is not declared: GIMP expects it ahead of these values, which is why the image
    // goes into gValues[1].
    const GimpParamDef loadReturns[] = {param(GIMP_PDB_IMAGE, "image", "Output image")};
    gimp_install_procedure(
        kLoadProc, "Loads Photo CD image packs",
        "Reads a level of a Photo CD image pack through the OVPCD filter: interactively the "
        "level and 8 or 16 bits a channel are asked; otherwise the largest level the pack "
        "holds whole, at the depth last chosen (8 at first).",
        "OVPCD", "OVPCD", "2026", "Photo CD image pack", nullptr, GIMP_PLUGIN,
        G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadReturns), loadArgs, loadReturns);
    // The handlers refer to the procedure by name, so it has to be installed before them.
    gimp_register_file_handler_mime(kLoadProc, "image/x-photo-cd");
    // Eight 0xFF bytes at the start and the header's "PCD_" at 2048, both.
    gimp_register_magic_load_handler(
        kLoadProc, "pcd", "",
        "0,string,\\377\\377\\377\\377\\377\\377\\377\\377,&2048,string,PCD_");

    const GimpParamDef thumbArgs[] = {
        param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        param(GIMP_PDB_INT32, "thumb-size", "Preferred thumbnail size"),
    };
    const GimpParamDef thumbReturns[] = {
        param(GIMP_PDB_IMAGE, "image", "Thumbnail image"),
        param(GIMP_PDB_INT32, "image-width", "Width of the largest level"),
        param(GIMP_PDB_INT32, "image-height", "Height of the largest level"),
    };
    gimp_install_procedure(kThumbProc, "Loads a thumbnail of a Photo CD image pack",
                           "The smallest level at least as large as the size asked for.", "OVPCD",
                           "OVPCD", "2026", nullptr, nullptr, GIMP_PLUGIN, G_N_ELEMENTS(thumbArgs),
                           G_N_ELEMENTS(thumbReturns), thumbArgs, thumbReturns);
    gimp_register_thumbnail_loader(kLoadProc, kThumbProc);
}

// What GIMP keeps between runs: the depth last chosen.
struct Remembered {
    gint32 depth;
};

// Static because GIMP reads the values after run has returned. Four is the longest answer: the
// status and the thumbnail's three values.
GimpParam gValues[4];

void fail(gint* count, const std::string& message) {
    gValues[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    gValues[1].type = GIMP_PDB_STRING;
    // GIMP reads the message after run returns; the process ends soon after.
    gValues[1].data.d_string = g_strdup(message.c_str());
    *count = 2;
}

// Lists the levels first, so that the dialog has something to offer and a pack without readable
// levels fails before any image is made.
void load(const GimpParam* param, gint* count) {
    const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    const char* file = param[1].data.d_string;
    OvcPackLevels levels;
    std::string error;
    if (!gimppcd::listLevels(file, levels, error)) return fail(count, error);
    Remembered remembered{8};
    // Nothing is stored before the first interactive load, so the size differs and the depth stays
    // 8.
    if (gimp_get_data_size(kLoadProc) == sizeof remembered) gimp_get_data(kLoadProc, &remembered);
    // The largest size possible is asked for so that the answer is the largest level present. A
    // remembered 16 counts only where this build can read 16 bits; otherwise the depth is 8.
    gimppcd::LoadChoice choice{ovcLevelAtLeast(&levels, INT32_MAX, INT32_MAX),
                               remembered.depth == 16 && ovcHasDeepRead() ? 16 : 8};
    if (mode == GIMP_RUN_INTERACTIVE) {
        if (!gimppcd::askLoadChoice(file, levels, choice)) {
            // The count stays at the 1 that run has set: a cancelled load returns its status
            // alone.
            gValues[0].data.d_status = GIMP_PDB_CANCEL;
            return;
        }
        // Stored before the image is read, so the depth is remembered even if the load then fails.
        remembered.depth = choice.depth;
        gimp_set_data(kLoadProc, &remembered, sizeof remembered);
    }
    // A run with the last values skips the dialog but still shows progress; only a non-interactive
    // one stays silent.
    if (mode != GIMP_RUN_NONINTERACTIVE) {
        // File names need not be UTF-8, which the progress text must be.
        gchar* shown = g_filename_display_name(file);
        gimp_progress_init_printf("Opening '%s'", shown);
        g_free(shown);
    }
    const gint32 image = gimppcd::loadImage(file, choice.level, choice.depth,
                                            mode != GIMP_RUN_NONINTERACTIVE, error);
    if (image < 0) return fail(count, error);
    gValues[0].data.d_status = GIMP_PDB_SUCCESS;
    gValues[1].type = GIMP_PDB_IMAGE;
    gValues[1].data.d_image = image;
    *count = 2;
}

// Reads the level picked for the size asked, at 8 bits and without progress, but reports the
// dimensions of the largest level, so that the open dialog can show the picture's full size.
void loadThumbnail(const GimpParam* param, gint* count) {
    const char* file = param[0].data.d_string;
    const gint32 size = param[1].data.d_int32;
    OvcPackLevels levels;
    std::string error;
    if (!gimppcd::listLevels(file, levels, error)) return fail(count, error);
    const int32_t largest = ovcLevelAtLeast(&levels, INT32_MAX, INT32_MAX);
    const int32_t level = ovcLevelAtLeast(&levels, size, size);
    const gint32 image = gimppcd::loadImage(file, level, 8, false, error);
    if (image < 0) return fail(count, error);
    gValues[0].data.d_status = GIMP_PDB_SUCCESS;
    gValues[1].type = GIMP_PDB_IMAGE;
    gValues[1].data.d_image = image;
    gValues[2].type = GIMP_PDB_INT32;
    gValues[2].data.d_int32 = levels.shown[largest].width;
    gValues[3].type = GIMP_PDB_INT32;
    gValues[3].data.d_int32 = levels.shown[largest].height;
    *count = 4;
}

void run(const gchar* name, gint paramCount, const GimpParam* param, gint* count,
         GimpParam** values) {
    *values = gValues;
    *count = 1;
    // This answer stands when the name is unknown or too few arguments came, since neither branch
    // below then runs.
    gValues[0].type = GIMP_PDB_STATUS;
    gValues[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    // Nothing may be thrown into GIMP's C.
    try {
        // loadImage writes through GEGL buffers and babl formats, so GEGL has to be up before
        // either procedure runs.
        gegl_init(nullptr, nullptr);
        if (std::strcmp(name, kLoadProc) == 0 && paramCount >= 3) {
            load(param, count);
        } else if (std::strcmp(name, kThumbProc) == 0 && paramCount >= 2) {
            loadThumbnail(param, count);
        }
    } catch (...) {
        // Whatever was thrown is reported as a lack of memory; failures of the client come back as
        // return values and keep their own messages.
        fail(count, "out of memory");
    }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

// Expands to the program's main, which hands PLUG_IN_INFO to libgimp; libgimp then calls query or
// run.
MAIN()
