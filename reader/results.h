// The reading library's results: the client's codes as one enum, its
// sentences carried over, and the names and meanings of every code.
#ifndef OVPCD_READER_RESULTS_H
#define OVPCD_READER_RESULTS_H

#include <cstdint>
#include <string>

#include "client/ovpcd_client.h"
#include "reader/ovpcd_read.h"

namespace ovreader {

// Writes `code` and `sentence` into `error` (when given); returns `code`.
int32_t failWith(int32_t code, const std::string& sentence, OvrError* error) noexcept;
int32_t failWith(int32_t code, const char* sentence, OvrError* error) noexcept;
// OVR_OK with an empty message.
int32_t succeed(OvrError* error) noexcept;
// The client's failure `code` (as it returned it) with its sentence.
int32_t fromClient(int32_t code, const OvcError& failure, OvrError* error) noexcept;

}  // namespace ovreader

#endif
