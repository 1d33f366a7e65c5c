// One image pack opened through the Photo CD library, closed exactly once
// on whichever path its owner leaves by. The library's handle is opaque:
// whether a file is open is kept apart from its value, so that a handle
// that happens to be null is closed like any other. Movable, so that the load can hand
// the open file on to row delivery; never copied, so it is never closed twice.
#ifndef OVPCD_SERVICES_PCDFILE_H
#define OVPCD_SERVICES_PCDFILE_H

#include <utility>

#include "services/pcdlib.h"

namespace ovpcd {

class PcdFile {
public:
    PcdFile() = default;
    PcdFile(const PcdFile&) = delete;
    PcdFile& operator=(const PcdFile&) = delete;
    PcdFile(PcdFile&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          open_(std::exchange(other.open_, false)) {}
    PcdFile& operator=(PcdFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    ~PcdFile() { close(); }

    // Opens `fileName` in place of whatever was open. The library's status:
    // 0 with the file open, anything else with nothing open.
    PcdStatus open(const char* fileName) {
        close();
        PcdHandle handle = nullptr;
        const PcdStatus status = PcdOpen(fileName, &handle);
        if (status == PCD_STATUS_OK) {
            handle_ = handle;
            open_ = true;
        }
        return status;
    }

    // Closes now rather than at the end of the owner's scope; its result is
    // of no use to anyone, so it is not returned.
    void close() {
        if (!open_) return;
        PcdClose(handle_);
        handle_ = nullptr;
        open_ = false;
    }

    bool isOpen() const { return open_; }
    PcdHandle get() const { return handle_; }

private:
    PcdHandle handle_ = nullptr;
    bool open_ = false;
};

}  // namespace ovpcd

#endif
