// The first bytes of a pack, read by the client itself: the signature the
// filter's test looks for, and the header the filter does not report.
#ifndef OVPCD_CLIENT_PACK_FILE_H
#define OVPCD_CLIENT_PACK_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovclient {

// Through the signature: eight 0xFF bytes at 0 and "PCD_" at byte 2048.
inline constexpr size_t kSignatureBytes = 2052;

// Up to `limit` bytes from the start of a regular file (a pipe, a device or
// a folder is refused without reading it). False with the system's
// sentence in `error` when the file cannot be opened or read.
bool readFileStart(const std::string& file, size_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);

// Whether `bytes` (the start of a file) carry the Photo CD signature.
bool hasPackSignature(const std::vector<uint8_t>& bytes);

// Through the image pack header's own signature, "PCD_IPI" at 0x800.
inline constexpr size_t kHeaderSignatureBytes = 0x807;

// Whether `bytes` (the start of a file) hold an image pack header.
bool hasHeaderSignature(const std::vector<uint8_t>& bytes);

}  // namespace ovclient

#endif
