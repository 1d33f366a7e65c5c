/*
 * Asks for a level and a depth in a modal GIMP dialog. The combo box lists only the levels
 * present, and a parallel vector turns the row picked back into a level number. The caller's
 * choice sets what is selected at first and is overwritten only when the user presses Open.
 */
#include "desktop/gimp/load_dialog.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string>
#include <vector>

#include "desktop/gimp/names.h"

namespace gimppcd {

bool askLoadChoice(const char* file, const OvcPackLevels& levels, LoadChoice& choice) {
    // Sets up GTK, so it must come before the first widget is made.
    gimp_ui_init(kPlugInBinary, FALSE);
    gchar* base = g_path_get_basename(file);
    const std::string title = std::string("Open Photo CD image ") + base;
    g_free(base);
    GtkWidget* dialog = gimp_dialog_new(title.c_str(), kPlugInBinary, nullptr, GtkDialogFlags(0),
                                        gimp_standard_help_func, kLoadProc, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_OK, nullptr);
    GtkWidget* box = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE,
                       0);

    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Level:"), FALSE, FALSE, 0);
    GtkWidget* combo = gtk_combo_box_text_new();
    // Row numbers are not level numbers once a level is absent: with 2, 3 and 5 present, row 2 is
    // level 5.
    std::vector<int32_t> offered;
    for (int32_t level = PCD_LEVEL_MIN; level <= PCD_LEVEL_MAX; ++level) {
        if (levels.present[level] == 0) continue;
        const std::string label = std::to_string(level) + ": " +
                                  std::to_string(levels.shown[level].width) + " \u00d7 " +
                                  std::to_string(levels.shown[level].height);
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), label.c_str());
        // Selects the level chosen, else the nearest one below it, else the first row. With 4
        // chosen and 2, 3 and 5 present, rows 0 and 1 are selected in turn and level 3 remains.
        // The size of offered is this row's index, as the level is pushed only afterwards.
        if (level == choice.level || offered.empty() || choice.level > level)
            gtk_combo_box_set_active(GTK_COMBO_BOX(combo), static_cast<gint>(offered.size()));
        offered.push_back(level);
    }
    gtk_box_pack_start(GTK_BOX(box), combo, FALSE, FALSE, 0);

    GtkWidget* eight = gtk_radio_button_new_with_mnemonic(nullptr, "_8 bits a channel (sRGB)");
    // Made from the first button, it joins that group, so that selecting one clears the other.
    GtkWidget* sixteen = gtk_radio_button_new_with_mnemonic_from_widget(
        GTK_RADIO_BUTTON(eight), "_16 bits a channel (the pack's colours, unclipped)");
    gtk_widget_set_sensitive(sixteen, ovcHasDeepRead() != 0);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(choice.depth == 16 ? sixteen : eight), TRUE);
    gtk_box_pack_start(GTK_BOX(box), eight, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), sixteen, FALSE, FALSE, 0);

    gtk_widget_show_all(dialog);
    // Closing the window counts as cancelling, as any answer but Open does.
    const bool open = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (open) {
        const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
        if (active >= 0 && static_cast<size_t>(active) < offered.size())
            choice.level = offered[static_cast<size_t>(active)];
        choice.depth = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sixteen)) ? 16 : 8;
    }
    // The widgets go with the dialog, so their state has to be read before this.
    gtk_widget_destroy(dialog);
    return open;
}

}  // namespace gimppcd
