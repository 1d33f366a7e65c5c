/*
 * Writes a picture as an encoded image to a stream, a device or a file, and turns what happens on
 * the way into an Outcome and one sentence. The forms that take a Picture wrap it in a request and
 * a row producer and join the general ones. A path either goes straight to its device or is split
 * into an open folder and a leaf name, where the target is looked at, a temporary file is filled
 * and then committed. Rows, encoder and stream meet in writeImageTo, so each route reports
 * encoding failures in the same way.
 */
#include "host/image_file.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/native_files.h"
#include "host/report.h"
#include "host/temporary_file.h"

namespace pcdhost {

bool pngAvailable() {
    return true;
}

namespace {

// Opens the format's writer when the first row comes, so that a picture
// that fails before its first row leaves nothing on the stream.
class DeferredWriter final : public RowWriter {
public:
    DeferredWriter(const ImageRequest& request, std::FILE* stream)
        : request_(request), stream_(stream) {}

    bool row(const void* samples) override {
        // The inner writer's reason is copied into this object, because writeImageTo and the
        // producers see only this object's error().
        return open() && (writer_->row(samples) || fail(writer_->error()));
    }
    // With no row before it, finish() opens the encoder itself, so the encoder decides what a
    // picture without rows comes to.
    bool finish() override { return open() && (writer_->finish() || fail(writer_->error())); }
    bool begun() const { return tried_; }

private:
    bool open() {
        if (writer_) return true;
        // Once an error is kept, later calls fail at once and do not try the opening again.
        if (!error().empty()) return false;
        tried_ = true;
        std::string why;
        writer_ = openRowWriter(request_.format, stream_, request_.shape, request_.metadata,
                                request_.settings, why);
        return writer_ != nullptr || fail(why);
    }

    // Held by reference: the request must outlive this writer, as it does in writeImageTo, where
    // the writer is a local.
    const ImageRequest& request_;
    std::FILE* stream_;
    std::unique_ptr<RowWriter> writer_;
    bool tried_ = false;
};

}  // namespace

bool writeImageTo(const ImageRequest& request, const RowProducer& rows, std::FILE* stream,
                  std::string& error, bool* begun) {
    error.clear();
    // Clears what an earlier call left, so that the errno read below belongs to this writing.
    errno = 0;
    DeferredWriter writer(request, stream);
    // finish() is skipped when the producer fails, so a picture broken off half way is not closed
    // as if it were complete.
    bool ok = rows(writer, error) && writer.finish();
    if (ok && std::fflush(stream) != 0) ok = false;
    if (begun != nullptr) *begun = writer.begun();
    if (!ok && error.empty()) error = writer.error();
    // The encoders only say that a write failed; the system's reason is
    // what a person can act on.
    const int why = errno;
    // ferror ties errno to the stream: a failure for another reason, such as a wrong sample count,
    // gets no system text added.
    if (!ok && why != 0 && std::ferror(stream) != 0) {
        if (!error.empty()) error += ": ";
        error += std::strerror(why);
    }
    if (!ok && error.empty()) error = std::strerror(EIO);
    return ok;
}

namespace {

std::string cannotWrite(const std::string& path) {
    return std::string(outcomeInfo(Outcome::Write).said) + " " + shownName(path);
}

}  // namespace

Outcome targetOutcome(const std::string& path, Outcome ifPresent, std::string& error) {
    if (writtenStraight(path)) return Outcome::Written;
    const FileKind kind = fileKind(path, false);
    if (kind != FileKind::Missing && kind != FileKind::Regular) {
        error = cannotWrite(path) + ": it is " + kindName(kind) + ", not a regular file";
        return Outcome::Write;
    }
    return kind == FileKind::Regular ? ifPresent : Outcome::Written;
}

Outcome targetOutcome(const OutputFolder& folder, const std::string& leaf, Outcome ifPresent,
                      std::string& error) {
    const FileKind kind = folder.kindOf(leaf);
    if (kind != FileKind::Missing && kind != FileKind::Regular) {
        error =
            cannotWrite(folder.nameOf(leaf)) + ": it is " + kindName(kind) + ", not a regular file";
        return Outcome::Write;
    }
    return kind == FileKind::Regular ? ifPresent : Outcome::Written;
}

bool writtenStraight(const std::string& path) {
#if defined(_WIN32)
    return path == "NUL" || path == "nul";
#else
    // The device every system has for output thrown away; other devices
    // are refused like any other file that is not a regular one.
    return path == "/dev/null" && fileKind(path, true) == FileKind::Device;
#endif
}

namespace {

Outcome writeStraight(const ImageRequest& request, const RowProducer& rows, const std::string& path,
                      std::string& error) {
    std::FILE* device = std::fopen(path.c_str(), "wb");
    if (device == nullptr) {
        error = cannotWrite(path) + ": " + std::strerror(errno);
        return Outcome::Write;
    }
    std::string why;
    const bool written = writeImageTo(request, rows, device, why);
    // Closed on success and failure alike; closing also flushes what is still buffered, so a
    // failure here makes the writing fail.
    const bool closed = std::fclose(device) == 0;
    if (written && closed) return Outcome::Written;
    error = cannotWrite(path) + ": " + (written ? std::string(std::strerror(errno)) : why);
    return Outcome::Write;
}

}  // namespace

Outcome writeImage(const ImageRequest& request, const RowProducer& rows, const std::string& path,
                   Outcome ifPresent, std::string& error) {
    if (writtenStraight(path)) return writeStraight(request, rows, path, error);
    const std::unique_ptr<OutputFolder> folder = OutputFolder::holding(path, error);
    if (!folder) return Outcome::Write;
    return writeImage(request, rows, *folder, utf8Name(nativePath(path).filename()), ifPresent,
                      error);
}

Outcome writeImage(const ImageRequest& request, const RowProducer& rows, const OutputFolder& folder,
                   const std::string& leaf, Outcome ifPresent, std::string& error) {
    // Looked at before the temporary file is made, so a refused or kept target costs no encoding.
    if (const Outcome ahead = targetOutcome(folder, leaf, ifPresent, error);
        ahead != Outcome::Written)
        return ahead;
    const std::string path = folder.nameOf(leaf);
    const bool keepExisting = ifPresent != Outcome::Written;
    std::unique_ptr<TemporaryFile> file = TemporaryFile::create(folder, leaf, error);
    if (!file) return Outcome::Write;
    std::string why;
    if (!writeImageTo(request, rows, file->stream(), why)) {
        error = cannotWrite(path) + ": " + why;
        return Outcome::Write;
    }
    switch (file->commit(keepExisting, why)) {
    case TemporaryFile::Outcome::Done: return Outcome::Written;
    // A file can appear at the target between the look above and the commit, so the answer for a
    // present file can still come from here.
    case TemporaryFile::Outcome::Kept: return ifPresent;
    case TemporaryFile::Outcome::Failed: break;
    }
    error = cannotWrite(path) + ": " + why;
    return Outcome::Write;
}

PictureShape shapeOf(const Picture& picture) {
    return PictureShape{picture.width, picture.height, picture.rgb16.empty() ? 8 : 16};
}

RowProducer rowsOf(const Picture& picture) {
    // Captures the picture by reference: it must outlive the returned producer and stay unchanged
    // while rows are written.
    return [&picture](RowWriter& writer, std::string& error) {
        const size_t values = static_cast<size_t>(picture.width) * 3;
        const bool deep = !picture.rgb16.empty();
        const size_t have = deep ? picture.rgb16.size() : picture.rgb.size();
        // Checked before the first row, since the loop reads by offset: a picture 4 wide and 2
        // high needs 12 x 2 = 24 samples, and row 1 starts at sample 12.
        if (have != values * static_cast<size_t>(picture.height)) {
            error = "the picture holds the wrong number of samples";
            return false;
        }
        for (int32_t y = 0; y < picture.height; ++y) {
            const size_t at = values * static_cast<size_t>(y);
            const void* row = deep ? static_cast<const void*>(picture.rgb16.data() + at)
                                   : static_cast<const void*>(picture.rgb.data() + at);
            if (!writer.row(row)) {
                error = writer.error();
                return false;
            }
        }
        return true;
    };
}

Outcome writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                   Outcome ifPresent, std::string& error) {
    ImageRequest request;
    request.format = format;
    request.shape = shapeOf(picture);
    return writeImage(request, rowsOf(picture), path, ifPresent, error);
}

bool writeImageTo(const Picture& picture, ImageFormat format, std::FILE* stream,
                  std::string& error) {
    ImageRequest request;
    request.format = format;
    request.shape = shapeOf(picture);
    return writeImageTo(request, rowsOf(picture), stream, error);
}

}  // namespace pcdhost
