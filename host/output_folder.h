// A folder the host writes into, opened once and held: the folders below it
// and the files in it are made relative to it, so that swapping a folder of
// the path for a link to elsewhere after the folder was looked at cannot
// send a file outside it.
#ifndef OVPCD_HOST_OUTPUT_FOLDER_H
#define OVPCD_HOST_OUTPUT_FOLDER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/native_files.h"

namespace pcdhost {

class OutputFolder {
public:
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // The folder `name` (a UTF-8 name; "" is the current folder), which
    // must be there; null with a sentence in `error` when it cannot be
    // opened as a folder.
    static std::unique_ptr<OutputFolder> open(const std::string& name, std::string& error);
    // The folder `name` of the file `file`, as open() makes it.
    static std::unique_ptr<OutputFolder> holding(const std::string& file, std::string& error);

    // The folder `relative` below this one, each folder on the way made
    // when missing and opened without following a link. A link on the way
    // is gone through only when what it names, taken one folder at a time
    // from where it lies, stays inside this folder and leads to a folder;
    // anything else in the way is refused, with a sentence in `error`.
    std::unique_ptr<OutputFolder> below(const std::filesystem::path& relative,
                                        std::string& error) const;

    // What the file `leaf` in this folder is, not following a link.
    FileKind kindOf(const std::string& leaf) const;

    // The UTF-8 name the folder was reached by ("." for the current one),
    // for sentences and, on Windows, for the names of its files.
    const std::string& name() const { return name_; }
    // The name of the file `leaf` in this folder, for sentences.
    std::string nameOf(const std::string& leaf) const;
#if !defined(_WIN32)
    // The open folder's descriptor, owned by this object.
    int descriptor() const {
        return fd_;
    }
#endif

private:
    OutputFolder() = default;
    static std::unique_ptr<OutputFolder> opened(const std::string& name, std::string& why);

    std::string name_;
#if defined(_WIN32)
    // Each folder of the path held open without leave to delete, so that
    // none of them can be renamed, removed or replaced while it is held.
    std::vector<void*> held_;
#else
    int fd_ = -1;
#endif
};

}  // namespace pcdhost

#endif
