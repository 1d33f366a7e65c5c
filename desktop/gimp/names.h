// The plug-in's names in GIMP's procedure database.
#ifndef OVPCD_DESKTOP_GIMP_NAMES_H
#define OVPCD_DESKTOP_GIMP_NAMES_H

namespace gimppcd {

constexpr char kLoadProc[] = "file-ovpcd-load";
constexpr char kThumbProc[] = "file-ovpcd-load-thumb";
constexpr char kPlugInBinary[] = "file-ovpcd";

}  // namespace gimppcd

#endif
