/*
 * Patches descriptive values into a pack already held in memory, overwriting bytes in place and
 * never resizing it. One size check in writeHeaderFields covers all the later stores, since the
 * helpers putBE and putText do no bounds checks of their own.
 */
#include "tests/packwriter/header.h"

#include <algorithm>
#include <cstring>

namespace packwriter {

namespace {

// Most significant byte first. With bytes = 2, a value of 0x0102 is stored as 01 02; higher bits
// of a wider value are dropped.
void putBE(std::vector<uint8_t>& pack, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        pack[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

bool putText(std::vector<uint8_t>& pack, size_t at, size_t length, const std::string& text,
             const char* what, std::string* error) {
    if (text.empty()) return true;
    if (text.size() > length) {
        if (error != nullptr)
            *error = std::string(what) + " is longer than " + std::to_string(length) + " bytes";
        return false;
    }
    std::fill(pack.begin() + static_cast<std::ptrdiff_t>(at),
              pack.begin() + static_cast<std::ptrdiff_t>(at + length), ' ');
    std::memcpy(pack.data() + at, text.data(), text.size());
    return true;
}

}  // namespace

bool writeHeaderFields(std::vector<uint8_t>& pack, const HeaderFields& fields, std::string* error) {
    // The furthest field ends at 0x94C + 12 = 0x958, so this size is enough for every offset used
    // below.
    if (pack.size() < 0x1000) {
        if (error != nullptr) *error = "the pack is too short for a header";
        return false;
    }
    putBE(pack, kScanTimeOffset, fields.scanTime.value_or(0xFFFFFFFFu), 4);
    putBE(pack, kChangeTimeOffset, fields.changeTime.value_or(0xFFFFFFFFu), 4);
    if (fields.medium) pack[kMediumOffset] = *fields.medium;
    // Stops at the first text that is too long. The times, the medium and any earlier texts have
    // been written by then, so a pack is partly changed after false.
    if (!putText(pack, kScannerVendorOffset, 20, fields.scannerVendor, "the scanner vendor",
                 error) ||
        !putText(pack, kScannerProductOffset, 16, fields.scannerProduct, "the scanner product",
                 error) ||
        !putText(pack, kRightsFileOffset, 12, fields.rightsFile, "the rights file name", error))
        return false;
    if (fields.filmTerm) {
        std::memcpy(pack.data() + kSceneBalanceOffset, "SBA", 3);
        putBE(pack, kFilmTermOffset, *fields.filmTerm, 2);
    }
    if (fields.copyright) pack[kCopyrightOffset] = *fields.copyright;
    return true;
}

}  // namespace packwriter
