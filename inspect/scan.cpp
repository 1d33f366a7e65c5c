// fltGetRes and fltEnumDimensions: the Photo CD signature and the levels a
// file holds.
#include "inspect/scan.h"

#include <array>
#include <cstdint>

#include "filter/status.h"
#include "inspect/codes.h"
#include "services/kern.h"
#include "services/pcdfile.h"
#include "services/pcdlib.h"

namespace ovpcd {
namespace {

// An array of four characters, with no terminator, so its size() serves as both the read length
// and the number of bytes compared.
constexpr std::array<uint8_t, 4> kSignature = {'P', 'C', 'D', '_'};
constexpr int32_t kLeadInBytes = 8;

// The kernel's file handle, closed exactly once whichever way the test ends.
class KernFile {
public:
    explicit KernFile(int32_t handle) : handle_(handle) {}
    // A copy would hold the same handle number and close it a second time.
    KernFile(const KernFile&) = delete;
    KernFile& operator=(const KernFile&) = delete;
    ~KernFile() { close(); }
    int32_t get() const { return handle_; }
    void close() {
        if (handle_ >= 0) KernFileClose(handle_);
        // Forgetting the number makes a repeated close, including the destructor's, do nothing;
        // the kernel may already have given that number to another file.
        handle_ = -1;
    }

private:
    int32_t handle_;
};

// The signature test: eight 0xFF bytes at the start and "PCD_" at byte 2048.
int32_t testSignature(const char* fileName) {
    KernFile file(KernFileOpen(fileName, KERN_O_BINARY_READ, KERN_S_IREAD));
    if (file.get() < 0) return FLT_ERR_OPEN;

    KernFileSeek(file.get(), 0, 0);
    std::array<uint8_t, kLeadInBytes> leadIn{};
    // A file shorter than the lead-in is a read error, while one too short for the later signature
    // is a format error: 5 bytes give FLT_ERR_READ here, but 100 bytes starting with eight 0xFF
    // fail below with FLT_ERR_FORMAT.
    if (KernFileRead(file.get(), leadIn.data(), kLeadInBytes) != kLeadInBytes) return FLT_ERR_READ;
    for (const uint8_t byte : leadIn)
        if (byte != 0xFF) return FLT_ERR_FORMAT;

    if (KernFileSeek(file.get(), SIGNATURE_OFFSET, 0) != SIGNATURE_OFFSET) return FLT_ERR_FORMAT;
    std::array<uint8_t, kSignature.size()> signature{};
    if (KernFileRead(file.get(), signature.data(), static_cast<int32_t>(signature.size())) !=
        static_cast<int32_t>(signature.size()))
        return FLT_ERR_FORMAT;
    for (size_t i = 0; i < kSignature.size(); ++i)
        if (signature[i] != kSignature[i]) return FLT_ERR_FORMAT;
    return FLT_SUCCESS;
}

}  // namespace

// Failure to open the file or query its format returns before `flags` or `present` is written.
int32_t ScanLevels(const char* fileName, std::span<int32_t, PCD_LEVEL_COUNT> flags,
                   int32_t& present) {
    PcdFile file;
    const int32_t opened = resultFor(PcdStep::kOpenToInspect, file.open(fileName));
    if (opened != FLT_SUCCESS) return opened;
    PcdHandle handle = file.get();
    int32_t formatCode = 0;
    const int32_t queried = resultFor(PcdStep::kQuery, PcdQueryFormat(handle, &formatCode));
    if (queried != FLT_SUCCESS) return queried;
    present = 0;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        int32_t reported = 0;
        // Only the two statuses count; the value in `reported` is dropped. A failed level does not
        // end the loop: if just levels 0 and 2 answer, the flags become 1,0,1,0,0,0 and `present`
        // 2.
        const bool found = PcdSelectLevel(handle, level) == PCD_STATUS_OK &&
                           PcdQueryLevel(handle, &reported) == PCD_STATUS_OK;
        flags[static_cast<size_t>(level)] = found ? 1 : 0;
        if (found) ++present;
    }
    return present > 0 ? FLT_SUCCESS : FLT_ERR_READ;
}

}  // namespace ovpcd

// The signature test closes its own handle before the library opens the file. Flags go straight
// into the host's array, which must have room for PCD_LEVEL_COUNT entries.
extern "C" OVPCD_EXPORT int32_t OVPCD_CALL fltGetRes(LevelScanRequest* request) {
    using namespace ovpcd;
    if (request == nullptr || request->fileName == nullptr || request->available == nullptr)
        return FLT_ERR_BAD_ARGUMENT;
    const int32_t signature = testSignature(request->fileName);
    if (signature != FLT_SUCCESS) return signature;
    int32_t present = 0;
    return ScanLevels(request->fileName,
                      std::span<int32_t, PCD_LEVEL_COUNT>(request->available, PCD_LEVEL_COUNT),
                      present);
}

// Scans into local flags, so a failed scan leaves the host's count and dimensions untouched.
extern "C" OVPCD_EXPORT int32_t OVPCD_CALL fltEnumDimensions(DimensionListRequest* request) {
    using namespace ovpcd;
    if (request == nullptr || request->fileName == nullptr || request->count == nullptr)
        return FLT_ERR_BAD_ARGUMENT;
    std::array<int32_t, PCD_LEVEL_COUNT> flags{};
    int32_t present = 0;
    const int32_t scanned = ScanLevels(request->fileName, flags, present);
    if (scanned != FLT_SUCCESS) return scanned;
    int32_t listed = 0;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (flags[static_cast<size_t>(level)] != 1) continue;
        // With a null `dimensions` the levels are only counted. Otherwise entries are packed
        // without gaps: levels 0 and 2 fill dimensions[0] and dimensions[1].
        if (request->dimensions != nullptr) request->dimensions[listed] = PCD_LEVEL_LADDER[level];
        ++listed;
    }
    *request->count = listed;
    return FLT_SUCCESS;
}
