// The packs a command works on: the files named on the command line, and
// those found in the folders named there (a disc, or any folder with -r),
// and where their outputs go below an output folder.
#ifndef OVPCD_HOST_INPUTS_H
#define OVPCD_HOST_INPUTS_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pcdhost {

struct Inputs {
    // Files named stay as given (a file that is no pack is the filter's to
    // refuse); each folder adds the packs found in it, sorted by name.
    std::vector<std::string> files;
    // Files found in folders that are no picture's pack: the disc's
    // overview pack and files without the signature (any other file named
    // *.PCD), left out without a word. A pack that is cut or damaged is a
    // file like the others, refused by the filter with its reason.
    size_t notPacks = 0;
    // A folder that cannot be read, or holds no pack: one sentence each.
    std::vector<std::string> errors;
};

// A folder without -r is taken as a disc: its PHOTO_CD/IMAGES folder (or
// the folder itself when it is the PHOTO_CD or IMAGES folder of one). With
// -r every *.PCD below it (case ignored), never through a linked folder.
Inputs gatherInputs(const std::vector<std::string>& operands, bool recursive);

// True when `file` is a regular file with the signature of an image pack.
bool hasPackSignature(const std::string& file);

// The deepest folder that holds every one of `files`, as an absolute,
// normalised path; empty when they share none (different drives).
std::filesystem::path commonFolder(const std::vector<std::string>& files);

// The folder of `file` relative to `root` (from commonFolder): the folder
// its outputs mirror below the output folder ("" for the root itself).
std::filesystem::path folderBelow(const std::filesystem::path& root, const std::string& file);

}  // namespace pcdhost

#endif
