// An output file while it is written, and how it is put in place.
#ifndef OVPCD_HOST_TEMPORARY_FILE_H
#define OVPCD_HOST_TEMPORARY_FILE_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/output_folder.h"

namespace pcdhost {

// The file `leaf` of an open folder while it is written: on Linux a file
// without a name (O_TMPFILE) that no one else can reach, given its name
// only when complete; elsewhere one created exclusively under an
// unpredictable name within the system's limit of a name's length, never
// following a link planted there, and put in place only while that name
// still leads to the file written. Its permissions are those a new file
// gets, or, over a file it replaces, that file's (and its group where the
// process may give it). Removed on every exit unless committed, and
// removed too when a stop signal ends the program while it is in flight.
class TemporaryFile {
public:
    // Null with a sentence in `error` when no such file can be made.
    // `folder` must outlive the temporary file.
    static std::unique_ptr<TemporaryFile> create(const OutputFolder& folder,
                                                 const std::string& leaf, std::string& error);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    std::FILE* stream() const { return stream_; }

    enum class Outcome { Done, Kept, Failed };
    // Closes the stream and puts the file at its target: Kept when
    // `keepExisting` and the target exists (the temporary is removed),
    // Failed with the reason in `why`.
    Outcome commit(bool keepExisting, std::string& why);

private:
    explicit TemporaryFile(const OutputFolder& folder) : folder_(folder) {}
    void discard();
    bool claimName(std::string& error);
    Outcome place(int fd, bool keepExisting, std::string& why);

    const OutputFolder& folder_;
    std::string leaf_;
    // The stream's buffer: it outlives the stream, which is closed first.
    std::unique_ptr<char[]> buffer_;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;
    std::filesystem::path name_;  // the temporary name in the folder, while it has one
    bool named_ = false;          // whether the file in the folder has that name now
    bool unnamed_ = false;        // written into a file without a name
    uint64_t device_ = 0;         // who the file written is
    uint64_t inode_ = 0;
};

// The temporary name for `leaf` with the random tag `tag`: ".LEAF.TAG.part",
// the visible part cut (at a character's end) to keep the whole within
// `limit` bytes, the system's longest name.
std::string temporaryName(const std::string& leaf, const std::string& tag, size_t limit);

}  // namespace pcdhost

#endif
