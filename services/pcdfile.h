// One image pack opened through the Photo CD library, closed exactly once
// on whichever path its owner leaves by. Movable, so that the load can hand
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
    PcdFile(PcdFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    PcdFile& operator=(PcdFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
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
        if (status == PCD_STATUS_OK) handle_ = handle;
        return status;
    }

    // Closes now rather than at the end of the owner's scope; its result is
    // of no use to anyone, so it is not returned.
    void close() {
        if (handle_ == nullptr) return;
        PcdClose(handle_);
        handle_ = nullptr;
    }

    bool isOpen() const { return handle_ != nullptr; }
    PcdHandle get() const { return handle_; }

private:
    PcdHandle handle_ = nullptr;
};

}  // namespace ovpcd

#endif
