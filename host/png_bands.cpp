/*
 * Filters PNG rows and deflates bands of them. filterLine writes a row with its filter type in
 * front, trying all five filters when asked for Adaptive, and Deflater::compress packs a run of
 * bytes into raw deflate data. A Deflater keeps its zlib state and buffer between calls, so one
 * object must not be used by two threads at once.
 */
#include "host/png_bands.h"

#include <cstring>
#include <new>

namespace pcdhost {

namespace {

// Paeth's predictor in the form without branches that compilers turn into
// vector code: p = a + b - c, so |p - a| = |b - c| and so on.
inline uint8_t paeth(int a, int b, int c) {
    // For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is chosen. Ties go to a, then
    // b, then c; PNG decoders use the same order, and another would garble the picture.
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pc2 = a + b - 2 * c;
    const int pc = pc2 < 0 ? -pc2 : pc2;
    const int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// out[0] is the filter type, out[1 .. n] the filtered bytes of `raw` above
// `prior` (zeros for the first row).
void filterRow(PngFilter filter, const uint8_t* raw, const uint8_t* prior, size_t n, size_t bpp,
               uint8_t* out) {
    out[0] = static_cast<uint8_t>(filter);
    uint8_t* o = out + 1;
    switch (filter) {
    case PngFilter::None: std::memcpy(o, raw, n); break;
    case PngFilter::Sub:
        // The first pixel has no left neighbour, which counts as zero.
        for (size_t i = 0; i < bpp && i < n; ++i) o[i] = raw[i];
        // The difference wraps modulo 256, as decoders expect: 3 - 250 is stored as 9.
        for (size_t i = bpp; i < n; ++i) o[i] = static_cast<uint8_t>(raw[i] - raw[i - bpp]);
        break;
    case PngFilter::Up:
        for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(raw[i] - prior[i]);
        break;
    case PngFilter::Average:
        for (size_t i = 0; i < bpp && i < n; ++i)
            o[i] = static_cast<uint8_t>(raw[i] - (prior[i] >> 1));
        // Added as unsigned to keep the ninth bit: (200 + 100) >> 1 is 150, while a sum cut to a
        // byte would give 22.
        for (size_t i = bpp; i < n; ++i)
            o[i] = static_cast<uint8_t>(raw[i] - ((unsigned{raw[i - bpp]} + prior[i]) >> 1));
        break;
    case PngFilter::Paeth:
        // With left and upper left both zero, Paeth's predictor is always the byte above.
        for (size_t i = 0; i < bpp && i < n; ++i) o[i] = static_cast<uint8_t>(raw[i] - prior[i]);
        for (size_t i = bpp; i < n; ++i)
            o[i] = static_cast<uint8_t>(raw[i] - paeth(raw[i - bpp], prior[i], prior[i - bpp]));
        break;
    // Not a filter of its own: filterLine resolves it to one of the five before calling here.
    case PngFilter::Adaptive: break;
    }
}

// Bytes count by their distance from zero as signed values: 255 adds 1, 128 adds 128.
uint64_t signedSum(const uint8_t* bytes, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int v = static_cast<int8_t>(bytes[i]);
        sum += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return sum;
}

}  // namespace

bool Deflater::compress(int wanted, int wantedStrategy, const uint8_t* data, size_t n,
                        size_t dictionaryBytes, bool last, std::vector<uint8_t>& out) {
    if (level != wanted || strategy != wantedStrategy) {
        if (level >= 0) deflateEnd(&stream);
        stream = z_stream{};
        // Marked as not set up until deflateInit2 succeeds, so that a throw or a refusal leaves
        // nothing for the destructor to end.
        level = -1;
        // Negative window bits give raw deflate with a 32 KiB window, without zlib's header and
        // checksum.
        const int made = deflateInit2(&stream, wanted, Z_DEFLATED, -15, 8, wantedStrategy);
        // A want of memory is told apart from a refusal, as every other
        // allocation of the band's is.
        if (made == Z_MEM_ERROR) throw std::bad_alloc();
        if (made != Z_OK) return false;
        level = wanted;
        strategy = wantedStrategy;
    } else if (deflateReset(&stream) != Z_OK) {
        return false;
    }
    // The dictionary must lie directly before `data` in the same memory, and must be set after the
    // init or reset and before the first deflate call.
    if (dictionaryBytes > 0 && deflateSetDictionary(&stream, data - dictionaryBytes,
                                                    static_cast<uInt>(dictionaryBytes)) != Z_OK)
        return false;
    const size_t bound = deflateBound(&stream, static_cast<uLong>(n)) + 64;
    if (buffer.size() < bound) buffer.resize(bound);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(n);
    size_t written = 0;
    for (;;) {
        stream.next_out = buffer.data() + written;
        stream.avail_out = static_cast<uInt>(buffer.size() - written);
        const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        written = buffer.size() - stream.avail_out;
        if (status == Z_STREAM_ERROR) return false;
        // The last band is done at Z_STREAM_END. Others are done when the input is used up and
        // output room is left over; a full buffer may mean the flush still holds bytes.
        if (last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out > 0) break;
        // Growing may move the buffer, which is why next_out is set anew from `written` on each
        // pass.
        buffer.resize(buffer.size() * 2);
    }
    // Only the compressed bytes wait for their turn to be written.
    out.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(written));
    return true;
}

void filterLine(PngFilter filter, const uint8_t* raw, const uint8_t* prior, size_t n, size_t bpp,
                uint8_t* out, std::vector<uint8_t>& trial) {
    if (filter != PngFilter::Adaptive) {
        filterRow(filter, raw, prior, n, bpp, out);
        return;
    }
    const size_t line = n + 1;
    trial.resize(5 * line);
    uint64_t best = 0;
    int chosen = -1;
    // The loop index is cast to the filter, so the five fixed filters must be numbered 0 to 4.
    for (int f = 0; f < 5; ++f) {
        uint8_t* candidate = trial.data() + static_cast<size_t>(f) * line;
        filterRow(static_cast<PngFilter>(f), raw, prior, n, bpp, candidate);
        const uint64_t sum = signedSum(candidate + 1, n);
        // Strictly smaller, so a tie keeps the lower filter number.
        if (chosen < 0 || sum < best) {
            best = sum;
            chosen = f;
        }
    }
    std::memcpy(out, trial.data() + static_cast<size_t>(chosen) * line, line);
}

}  // namespace pcdhost
