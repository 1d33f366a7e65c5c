/*
 * Brings pictures from the client's C interface into the host in three ways: collected row by row
 * (PictureCollector), streamed to a sink (streamPicture) or read whole into a buffer
 * (loadPicture). The callbacks recover their object from the `user` pointer, answer 1 to go on and
 * 0 to stop, and park exceptions until the client's call has returned. LevelScan answers which
 * levels are whole or lost, and succeeded() turns the client's result codes into the host's true,
 * false or std::bad_alloc.
 */
#include "host/picture.h"

#include <exception>
#include <new>
#include <string>

#include "host/native_files.h"

namespace pcdhost {

Dimension ladderSize(int32_t level) {
    // A level off the ladder gives 0x0 instead of reading outside the table.
    if (level < 0 || level >= PCD_LEVEL_COUNT) return Dimension{0, 0};
    return ovpcd::PCD_LEVEL_LADDER[level];
}

OvcRowReader PictureCollector::reader() {
    OvcRowReader reader{};
    reader.begin = &PictureCollector::begin;
    reader.row = &PictureCollector::row;
    reader.user = this;
    reader.depth = depth_;
    return reader;
}

void PictureCollector::rethrow() const {
    if (thrown_) std::rethrow_exception(thrown_);
}

int32_t PictureCollector::begin(void* user, const OvcLevelInfo* info) {
    PictureCollector& collect = *static_cast<PictureCollector*>(user);
    try {
        Picture& picture = collect.picture_;
        picture.width = info->width;
        picture.height = info->height;
        // Widened to size_t before multiplying, so the product is not formed in 32-bit int.
        // Reserving it here lets row() append without moving what it already holds, as long as no
        // more than `height` rows come.
        const size_t samples =
            static_cast<size_t>(info->width) * 3 * static_cast<size_t>(info->height);
        if (collect.depth_ == 16)
            picture.rgb16.reserve(samples);
        else
            picture.rgb.reserve(samples);
        return 1;
    } catch (...) {
        collect.thrown_ = std::current_exception();
        return 0;
    }
}

int32_t PictureCollector::row(void* user, const void* samples, int32_t /*y*/) {
    PictureCollector& collect = *static_cast<PictureCollector*>(user);
    Picture& picture = collect.picture_;
    // Counted in samples, not bytes, so it serves both depths: a width of 768 gives 2304. The
    // width comes from begin(), which must have run first.
    const size_t count = static_cast<size_t>(picture.width) * 3;
    try {
        if (collect.depth_ == 16) {
            const auto* values = static_cast<const uint16_t*>(samples);
            picture.rgb16.insert(picture.rgb16.end(), values, values + count);
        } else {
            const auto* bytes = static_cast<const uint8_t*>(samples);
            picture.rgb.insert(picture.rgb.end(), bytes, bytes + count);
        }
        return 1;
    } catch (...) {
        collect.thrown_ = std::current_exception();
        return 0;
    }
}

int32_t LevelScan::highest() const {
    for (int32_t level = PCD_LEVEL_COUNT - 1; level >= 0; --level)
        if (has(level)) return level;
    return -1;
}

std::string LevelScan::list() const {
    std::string text;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (!has(level)) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(level);
    }
    return text.empty() ? "none" : text;
}

int32_t LevelScan::lostAbove(int32_t level) const {
    // Stops short of `level` itself; a `level` of -1 searches the whole ladder.
    for (int32_t above = PCD_LEVEL_COUNT - 1; above > level; --above)
        if (lost(above)) return above;
    return -1;
}

std::string LevelScan::missing(int32_t level, bool suggest) const {
    char text[512];
    ovcMissingLevelText(present.data(), condition.data(), level, text, sizeof text);
    std::string sentence = text;
    // The hint is dropped when no level is whole (highest() is -1) or when the largest whole level
    // is the very one asked for.
    if (const int32_t largest = highest(); suggest && largest >= 0 && largest != level)
        sentence +=
            "; --level max writes level " + std::to_string(largest) + ", the largest whole level";
    return sentence;
}

bool succeeded(int32_t result, const OvcError& failure, std::string& error) {
    if (result == OVC_OK) return true;
    // Thrown before `error` is touched, so callers handle want of memory in one way, wherever it
    // arose.
    if (result == OVC_ERR_NO_MEMORY) throw std::bad_alloc();
    error = failure.message;
    // The filter cannot tell why the system refused the file; a process
    // out of descriptors is the cause a person can act on.
    if ((result == FLT_ERR_OPEN || result == FLT_ERR_READ) && outOfDescriptors())
        error += std::string(": ") + kOutOfDescriptors;
    return false;
}

namespace {

// The host's side of a streamed read: its sink and progress, and what
// they said or threw, which must not cross the client's C interface.
struct Stream {
    // The pointers borrow streamPicture's arguments, which outlive the client's call.
    const OvcLevelInfo* description = nullptr;
    const RgbRowSink* rows = nullptr;
    const RowProgress* progress = nullptr;
    std::string sinkError;
    std::exception_ptr thrown;
};

// Refuses a picture whose size differs from the first description. The sink gets a bare pointer
// without a length, so one that relies on the earlier width would misread the rows.
int32_t sameSize(void* user, const OvcLevelInfo* info) {
    Stream& stream = *static_cast<Stream*>(user);
    if (info->width == stream.description->width && info->height == stream.description->height)
        return 1;
    stream.sinkError = "the filter described the picture as " + std::to_string(info->width) + "x" +
                       std::to_string(info->height) + " on the second look";
    return 0;
}

int32_t takeRow(void* user, const void* samples, int32_t /*y*/) {
    Stream& stream = *static_cast<Stream*>(user);
    try {
        // A sink that returns false leaves its reason in sinkError, and the 0 stops the read.
        return (*stream.rows)(static_cast<const uint8_t*>(samples), stream.sinkError) ? 1 : 0;
    } catch (...) {
        stream.thrown = std::current_exception();
        return 0;
    }
}

int32_t tellProgress(void* user, int32_t rows, int32_t height) {
    Stream& stream = *static_cast<Stream*>(user);
    try {
        if (*stream.progress) (*stream.progress)(rows, height);
        return 1;
    } catch (...) {
        stream.thrown = std::current_exception();
        return 0;
    }
}

}  // namespace

bool streamPicture(const FilterOperations& filter, const std::string& file,
                   const OvcLevelInfo& description, const RgbRowSink& rows,
                   const RowProgress& progress, std::string& error) {
    Stream stream;
    stream.description = &description;
    stream.rows = &rows;
    stream.progress = &progress;
    OvcRowReader reader{};
    reader.begin = &sameSize;
    reader.row = &takeRow;
    reader.progress = progress ? &tellProgress : nullptr;
    reader.user = &stream;
    // takeRow passes the samples on as bytes, so the depth must stay 8.
    reader.depth = 8;
    OvcError failure;
    const int32_t result = ovcReadRows(&filter, file.c_str(), description.level, &reader, &failure);
    // The order matters: a callback's exception comes before everything else, since the client's
    // result would only tell that the read was stopped.
    if (stream.thrown) std::rethrow_exception(stream.thrown);
    // The sink's own sentence goes before the client's. A sink that stops without giving a reason
    // falls through to succeeded() and the client's message.
    if (result != OVC_OK && !stream.sinkError.empty()) {
        error = stream.sinkError;
        return false;
    }
    return succeeded(result, failure, error);
}

bool loadPicture(const FilterOperations& filter, const std::string& file,
                 const OvcLevelInfo& description, Picture& picture, std::string& error) {
    const size_t rowBytes = static_cast<size_t>(description.width) * 3;
    // Sized before `image` takes its pointer, and it must not be resized while the client writes
    // through it. A 768x512 picture needs 2304 * 512 = 1179648 bytes.
    picture.rgb.assign(rowBytes * static_cast<size_t>(description.height), 0);
    // Only one of the two sample buffers may be filled, so samples of an earlier 16-bit picture
    // go.
    picture.rgb16.clear();
    const OvcImage image{picture.rgb.data(), rowBytes, description.width, description.height, 8};
    OvcError failure;
    if (!succeeded(ovcReadLevel(&filter, file.c_str(), description.level, &image, nullptr, nullptr,
                                &failure),
                   failure, error))
        return false;
    // Set only on success; the picture is to be used only after true.
    picture.width = description.width;
    picture.height = description.height;
    return true;
}

}  // namespace pcdhost
