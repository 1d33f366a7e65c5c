// Binary PPM (P6) and PAM (P7, TUPLTYPE RGB): a header, then the samples as
// they come, 16-bit ones most significant byte first.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/image_writer.h"
#include "host/parallel.h"

namespace pcdhost {

namespace {

// Pictures of at least this many sample bytes are written by a thread of
// their own, in chunks straight to the file, while the rows keep coming:
// for a large picture the system's share of a write (allocating and
// copying into the page cache) is as much as the rest of the row's work.
constexpr size_t kThreadedBytes = size_t{4} << 20;
constexpr size_t kChunkBytes = size_t{128} * 1024;

// Writes chunks handed over one at a time on a thread of its own, straight
// to the stream's file (the stream itself is flushed first and not used
// while the writer runs). At most one chunk is in flight while the next one
// fills.
class ChunkWriter {
public:
    explicit ChunkWriter(int descriptor) : descriptor_(descriptor) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() { close(); }

    bool start() {
        try {
            for (std::vector<uint8_t>& chunk : chunks_) chunk.resize(kChunkBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return thread_.start([this] { run(); });
    }

    // Appends bytes, handing each full chunk to the thread; false once a
    // write has failed (its errno is then error()).
    bool append(const uint8_t* bytes, size_t size) {
        while (size > 0) {
            const size_t room = kChunkBytes - filled_;
            const size_t part = size < room ? size : room;
            std::memcpy(chunks_[current_].data() + filled_, bytes, part);
            filled_ += part;
            bytes += part;
            size -= part;
            if (filled_ == kChunkBytes && !handOver()) return false;
        }
        return true;
    }

    // Writes what is left and waits for the thread; false when any write failed.
    bool close() {
        if (!open_) return error_ == 0;
        const bool handed = filled_ == 0 || handOver();
        {
            Hold hold(lock_);
            while (pending_ != nullptr) changed_.wait(lock_);
            closing_ = true;
            changed_.wakeAll();
        }
        thread_.join();
        open_ = false;
        return handed && error_ == 0;
    }

    int error() const { return error_; }

private:
    bool handOver() {
        Hold hold(lock_);
        while (pending_ != nullptr && error_ == 0) changed_.wait(lock_);
        if (error_ != 0) return false;
        pending_ = chunks_[current_].data();
        pendingSize_ = filled_;
        changed_.wakeAll();
        current_ = 1 - current_;
        filled_ = 0;
        return true;
    }

    void run() {
        for (;;) {
            const uint8_t* chunk = nullptr;
            size_t size = 0;
            {
                Hold hold(lock_);
                while (pending_ == nullptr && !closing_) changed_.wait(lock_);
                if (pending_ == nullptr) return;
                chunk = pending_;
                size = pendingSize_;
            }
            const int failed = writeAll(chunk, size);
            Hold hold(lock_);
            if (failed != 0 && error_ == 0) error_ = failed;
            pending_ = nullptr;
            changed_.wakeAll();
        }
    }

    // 0, or the errno of the write that failed.
    int writeAll(const uint8_t* bytes, size_t size) const {
        while (size > 0) {
#if defined(_WIN32)
            const unsigned part = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
            const int wrote = _write(descriptor_, bytes, part);
#else
            const ssize_t wrote = ::write(descriptor_, bytes, size);
#endif
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return errno != 0 ? errno : EIO;
            }
            if (wrote == 0) return EIO;
            bytes += wrote;
            size -= static_cast<size_t>(wrote);
        }
        return 0;
    }

    int descriptor_;
    std::vector<uint8_t> chunks_[2];
    int current_ = 0;
    size_t filled_ = 0;
    bool open_ = true;
    Lock lock_;
    Condition changed_;
    const uint8_t* pending_ = nullptr;  // the chunk being written (under the lock)
    size_t pendingSize_ = 0;
    bool closing_ = false;
    int error_ = 0;  // errno of the first failed write (under the lock once the thread runs)
    Thread thread_;
};

class PnmWriter final : public RowWriter {
public:
    PnmWriter(std::FILE* stream, const PictureShape& shape) : stream_(stream), shape_(shape) {
        rowBytes_ = static_cast<size_t>(shape.width) * 3 * static_cast<size_t>(shape.depth / 8);
        if (shape.depth == 16) wide_.resize(rowBytes_);
    }

    bool start(bool pam) {
        const std::string w = std::to_string(shape_.width);
        const std::string h = std::to_string(shape_.height);
        const std::string maxval = shape_.depth == 16 ? "65535" : "255";
        const std::string header = pam ? "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH 3\nMAXVAL " +
                                             maxval + "\nTUPLTYPE RGB\nENDHDR\n"
                                       : "P6\n" + w + " " + h + "\n" + maxval + "\n";
        if (std::fwrite(header.data(), 1, header.size(), stream_) != header.size())
            return fail("cannot write the picture");
        if (rowBytes_ * static_cast<size_t>(shape_.height) >= kThreadedBytes) startChunks();
        return true;
    }

    bool row(const void* samples) override {
        if (!error().empty()) return false;
        if (rows_ >= shape_.height) return fail("more rows than the picture has");
        const void* bytes = samples;
        if (shape_.depth == 16) {
            const auto* in = static_cast<const uint16_t*>(samples);
            for (size_t i = 0; i < rowBytes_ / 2; ++i) {
                wide_[2 * i] = static_cast<uint8_t>(in[i] >> 8);
                wide_[2 * i + 1] = static_cast<uint8_t>(in[i]);
            }
            bytes = wide_.data();
        }
        if (chunks_ != nullptr) {
            if (!chunks_->append(static_cast<const uint8_t*>(bytes), rowBytes_))
                return failWrite(chunks_->error());
        } else if (std::fwrite(bytes, 1, rowBytes_, stream_) != rowBytes_) {
            return fail("cannot write the picture");
        }
        ++rows_;
        return true;
    }

    bool finish() override {
        if (!error().empty()) return false;
        if (rows_ != shape_.height) return fail("the picture ended before its last row");
        if (chunks_ != nullptr && !chunks_->close()) return failWrite(chunks_->error());
        return true;
    }

private:
    // The stream is flushed and left alone from here on; a writer that
    // cannot start leaves the rows to the stream.
    void startChunks() {
        if (std::fflush(stream_) != 0) return;
        const int descriptor = fileno(stream_);
        if (descriptor < 0) return;
        auto chunks = std::make_unique<ChunkWriter>(descriptor);
        if (chunks->start()) chunks_ = std::move(chunks);
    }

    // The stream does not know of the failed write, so the reason goes
    // into the sentence here.
    bool failWrite(int why) {
        return fail(std::string("cannot write the picture: ") +
                    std::strerror(why != 0 ? why : EIO));
    }

    std::FILE* stream_;
    PictureShape shape_;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> wide_;
    int32_t rows_ = 0;
    std::unique_ptr<ChunkWriter> chunks_;
};

}  // namespace

std::unique_ptr<RowWriter> openPnmWriter(std::FILE* stream, const PictureShape& shape, bool pam,
                                         std::string& error) {
    auto writer = std::make_unique<PnmWriter>(stream, shape);
    if (!writer->start(pam)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace pcdhost
