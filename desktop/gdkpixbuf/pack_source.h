// A pack as a file name the client can open. The client reads by name and
// needs random access, while gdk-pixbuf hands over a stream or chunks: a
// regular file's own descriptor is named through /proc/self/fd, anything
// else is copied into a private file in memory (or, without that, a
// temporary file unlinked at once), so that nothing is left behind,
// whatever becomes of the process.
#ifndef OVPCD_DESKTOP_GDKPIXBUF_PACK_SOURCE_H
#define OVPCD_DESKTOP_GDKPIXBUF_PACK_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ovgdk {

class PackSource {
public:
    PackSource() = default;
    ~PackSource();
    PackSource(const PackSource&) = delete;
    PackSource& operator=(const PackSource&) = delete;

    // A new empty private file to append to; false with `error` set when
    // none can be made.
    bool createScratch(std::string& error);
    // Appends the bytes to the private file; finish() writes what is held.
    bool append(const void* bytes, size_t count, std::string& error);
    bool finish(std::string& error);
    // Bytes appended so far, those dropped included.
    size_t size() const { return received_; }
    // Drops every byte appended past the first `bytes`.
    void keepOnly(size_t bytes) { kept_ = bytes; }
    // The stream itself when it is a regular file, else a private copy of
    // what is left of it.
    bool takeStream(std::FILE* stream, std::string& error);

    // The name under which the client reads the pack.
    std::string name() const;

private:
    int fd_ = -1;
    bool owned_ = false;  // the descriptor is ours to close
    // Chunks come a few KiB at a time: they are written 64 KiB at a time.
    std::vector<char> held_;
    size_t received_ = 0;
    size_t kept_ = SIZE_MAX;
    bool write(const char* bytes, size_t count, std::string& error);
};

}  // namespace ovgdk

#endif
