/*
 * Builds a test pack by coding what a source picture holds beyond the interpolation of the next
 * lower level. makeSource() gets the picture and the stored levels through run(); writePack()
 * splits the Base planes out of that pack, converts the picture to YCC targets and hands both to
 * codeHiRes(). There residuals() yields the coded bytes together with the plane a reader rebuilds,
 * and the rebuilt 4Base luma predicts 16Base. So 4Base has to be finished first, and the place of
 * the 16Base data follows from where the 4Base bits end.
 */
#include "tests/packwriter/packwriter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace packwriter {

namespace {

constexpr int kWBase = 768, kHBase = 512;
// Base reaches from here to the 4Base ICA: 768 * 512 * 3 / 2 bytes are 288 sectors, and 96 + 288 =
// 384.
constexpr size_t kBaseOffset = 96 * packbits::kSector;
constexpr size_t kTable4Sector = 388;

bool fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

// Every 97th row from row 5, columns 40-43: residuals that overshoot, so
// that a reader must clamp. Few enough to be rare codes.
bool isProbe(int x, int y) { return y % 97 == 5 && x >= 40 && x < 44; }

// Codes one sample and stores what a reader gets for it. Each plane needs its own Coder, as
// clamped adds up over the calls.
struct Coder {
    bool probe = true;
    bool upOnly = false;  // overshoot upwards only
    uint64_t clamped = 0;

    int8_t operator()(int pred, int target, int x, int y, uint8_t& out) {
        int r = 0;
        if (probe && isProbe(x, y)) {
            // The sign is picked to leave the range: 129 + 127 = 256 is one too high, 127 - 128 =
            // -1 one too low. A prediction of 128 lands on 0 exactly and is not counted; with
            // upOnly, predictions below 129 stay in range too.
            r = (upOnly || pred >= 129) ? 127 : -128;
        } else {
            // A difference beyond a signed byte is cut, so the result may miss the target:
            // prediction 20 and target 220 give residual 127 and a rebuilt 147.
            r = packbits::clampResidual(target - pred);
        }
        const int v = pred + r;
        // Only a probe can get out of range: an ordinary residual leaves v between prediction and
        // target.
        if (v < 0 || v > 255) ++clamped;
        out = packbits::clamp255(v);
        return static_cast<int8_t>(r);
    }
};

// Residuals of target against pred (both w x h); recon gets what a reader rebuilds.
std::vector<int8_t> residuals(const std::vector<uint8_t>& pred, const std::vector<uint8_t>& target, int w,
                              int h, Coder& coder, std::vector<uint8_t>& recon) {
    std::vector<int8_t> out(pred.size());
    recon.resize(pred.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            out[i] = coder(pred[i], target[i], x, y, recon[i]);
        }
    }
    return out;
}

packbits::Table tableFor(const std::vector<int8_t>& residual) {
    std::array<uint64_t, 256> counts{};
    // Residuals are counted by their byte pattern, so -1 goes to entry 255 and -128 to entry 128.
    for (int8_t r : residual) ++counts[static_cast<uint8_t>(r)];
    return packbits::buildTable(counts);
}

void putBE16(std::vector<uint8_t>& pack, size_t at, uint32_t v) {
    pack[at] = static_cast<uint8_t>(v >> 8);
    pack[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// Copies a stream to byteOffset; returns the absolute bit after it.
uint64_t place(std::vector<uint8_t>& pack, size_t byteOffset, const packbits::BitWriter& bits) {
    const std::vector<uint8_t>& b = bits.bytes();
    if (pack.size() < byteOffset + b.size()) pack.resize(byteOffset + b.size(), 0);
    std::memcpy(pack.data() + byteOffset, b.data(), b.size());
    // Counts the real bits, not the zero padding of the last byte: 13 bits at byte 10 end at bit
    // 93, though two bytes were copied.
    return uint64_t{byteOffset} * 8 + bits.bitCount();
}

// Rounds up twice, so the count is also the index of the first sector boundary at or after the
// bit: bit 16384 gives 1, bit 16385 gives 2.
size_t sectorsFor(uint64_t bit) {
    const uint64_t bytes = (bit + 7) / 8;
    return static_cast<size_t>((bytes + packbits::kSector - 1) / packbits::kSector);
}

bool fileHasSize(const std::string& path, off_t size) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size == size;
}

}  // namespace

int run(const std::vector<std::string>& argv, const std::string& logPath) {
    // The pointers refer to argv's strings, which outlive the spawn. argv needs at least the
    // program, given as a path, as posix_spawn does not search PATH.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* sink = logPath.empty() ? "/dev/null" : logPath.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, sink, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so stdout must be open before stderr is duplicated from
    // it. Sharing one open file keeps the two outputs from overwriting each other in the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal to this process can interrupt the wait; without the retry the child would be left
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeSource(const std::string& imagemagick, const std::string& dir, Source& source, std::string* error) {
    const std::string rgb = dir + "/source.rgb";
    const std::string pcd = dir + "/base.pcd";
    const off_t rgbBytes = off_t{kW16} * kH16 * 3;
    ::mkdir(dir.c_str(), 0755);
    // Both files are remade when either is absent or has another length, because the pack is
    // derived from that very picture. The lengths are exact: 3072 * 2048 * 3 = 18874368 and 385 *
    // 2048 = 788480 bytes.
    if (!fileHasSize(rgb, rgbBytes) || !fileHasSize(pcd, 385 * off_t{packbits::kSector})) {
        // Written under temporary names and renamed, so a reader never sees half a file.
        const std::string tmpRgb = rgb + ".tmp" + std::to_string(::getpid());
        const std::string tmpPcd = pcd + ".tmp" + std::to_string(::getpid());
        const std::string size = std::to_string(kW16) + "x" + std::to_string(kH16);
        // A plasma picture, softened a little so that it has the fine detail
        // of a scan rather than pixel noise.
        if (run({imagemagick, "-seed", "7", "-size", size, "plasma:fractal", "-blur", "0x1", "-depth", "8",
                 "rgb:" + tmpRgb}) != 0 ||
            run({imagemagick, "-size", size, "-depth", "8", "rgb:" + tmpRgb, "-resize", "768x512!",
                 "PCD:" + tmpPcd}) != 0) {
            std::remove(tmpRgb.c_str());
            std::remove(tmpPcd.c_str());
            return fail(error, "ImageMagick could not make the source picture and pack in " + dir);
        }
        std::rename(tmpRgb.c_str(), rgb.c_str());
        std::rename(tmpPcd.c_str(), pcd.c_str());
    }
    if (!packbits::readFile(rgb, source.rgb) || !packbits::readFile(pcd, source.pack)) {
        return fail(error, "cannot read " + rgb + " or " + pcd);
    }
    return true;
}

void putBits(std::vector<uint8_t>& pack, uint64_t bit, uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++bit) {
        const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        uint8_t& byte = pack[static_cast<size_t>(bit / 8)];
        // Takes the field from its top bit: value 5 in 3 bits at position 6 writes 1 and 0 at the
        // end of byte 0 and 1 at the top of byte 1. The pack must already reach that far.
        if ((value >> (bits - 1 - i)) & 1u) {
            byte = static_cast<uint8_t>(byte | mask);
        } else {
            byte = static_cast<uint8_t>(byte & ~mask);
        }
    }
}

void codeHiRes(const std::vector<uint8_t>& yb, const std::vector<uint8_t>& c1b, const std::vector<uint8_t>& c2b,
               const std::vector<uint8_t>& y4t, const std::vector<uint8_t>& y16t, const std::vector<uint8_t>& c1t,
               const std::vector<uint8_t>& c2t, const Options& options, std::vector<uint8_t>& pack, Layout& lay,
               Expected* expected) {
    using packbits::interp2x;
    // Leaves exactly sectors 0 to 388: a longer pack is cut, a shorter one filled with zeros.
    pack.resize((kTable4Sector + 1) * packbits::kSector, 0);
    packbits::StreamOptions stream;
    stream.reverse = options.reverse;
    stream.pad = options.pad;
    stream.interleave = options.interleave;

    // 4Base: luma residuals over the interpolated Base luma.
    Coder coder4;
    coder4.probe = options.clampProbe;
    std::vector<uint8_t> y4;
    const std::vector<int8_t> r4 = residuals(interp2x(yb, kWBase, kHBase), y4t, kW4, kH4, coder4, y4);
    lay.clamped[0] = coder4.clamped;
    lay.tables[0] = tableFor(r4);
    lay.tableBytes[0] = lay.tables[0].serialize();
    lay.table4Offset = kTable4Sector * packbits::kSector;
    // One sector is enough: 256 codes take at most 1 + 4 * 256 = 1025 bytes.
    std::memcpy(pack.data() + lay.table4Offset, lay.tableBytes[0].data(), lay.tableBytes[0].size());
    lay.data4Offset = (kTable4Sector + 1) * packbits::kSector;
    {
        packbits::BitWriter bits;
        std::vector<packbits::RowRecord> rows;
        writeStream(bits, {{0, kW4, kH4, r4, &lay.tables[0]}}, stream, 4, &rows);
        lay.end4Bit = place(pack, lay.data4Offset, bits);
        // writeStream() counts from the start of its own stream; the layout holds positions in the
        // whole pack.
        for (packbits::RowRecord& r : rows) r.syncBit += lay.data4Offset * 8;
        lay.rows.insert(lay.rows.end(), rows.begin(), rows.end());
    }
    const size_t boundary = sectorsFor(lay.end4Bit);
    lay.stopSector = static_cast<uint32_t>(boundary + static_cast<size_t>(options.stopShift));
    size_t endSectors = boundary;

    std::vector<uint8_t> y16, c1_16, c2_16;
    if (options.level == 5) {
        // 16Base: luma over the interpolated 4Base luma as a reader rebuilds it,
        // chroma over the Base chroma interpolated twice.
        Coder coderY, coderC1, coderC2;
        coderY.probe = coderC1.probe = coderC2.probe = options.clampProbe;
        coderC2.upOnly = true;  // keeps C2 off the values one reference reader wraps below 9
        const int cw = kW16 / 2, ch = kH16 / 2;
        // Predicts from y4 as rebuilt, probes and cut residuals included. With y4t instead, a
        // reader would drift from these planes wherever 4Base missed its target.
        const std::vector<int8_t> rY = residuals(interp2x(y4, kW4, kH4), y16t, kW16, kH16, coderY, y16);
        // No chroma is coded at 4Base, so a reader has only the Base planes to start from: 384x256
        // becomes 768x512, then 1536x1024.
        const std::vector<int8_t> rC1 =
            residuals(interp2x(interp2x(c1b, kWBase / 2, kHBase / 2), kWBase, kHBase), c1t, cw, ch, coderC1, c1_16);
        const std::vector<int8_t> rC2 =
            residuals(interp2x(interp2x(c2b, kWBase / 2, kHBase / 2), kWBase, kHBase), c2t, cw, ch, coderC2, c2_16);
        lay.clamped[1] = coderY.clamped;
        lay.clamped[2] = coderC1.clamped;
        lay.clamped[3] = coderC2.clamped;
        lay.tables[1] = tableFor(rY);
        lay.tables[2] = tableFor(rC1);
        lay.tables[3] = tableFor(rC2);
        // The tables follow one another without a gap, at most 3 * 1025 = 3075 bytes, and so fit
        // the two sectors before the rows.
        lay.tables16Offset = (size_t{lay.stopSector} + 12) * packbits::kSector;
        lay.data16Offset = (size_t{lay.stopSector} + 14) * packbits::kSector;
        // Zero-fills from the 4Base end to the first row and gives the copies below their room.
        pack.resize(static_cast<size_t>(lay.data16Offset), 0);
        size_t at = static_cast<size_t>(lay.tables16Offset);
        for (int t = 1; t <= 3; ++t) {
            lay.tableBytes[t] = lay.tables[t].serialize();
            std::memcpy(pack.data() + at, lay.tableBytes[t].data(), lay.tableBytes[t].size());
            at += lay.tableBytes[t].size();
        }
        packbits::BitWriter bits;
        std::vector<packbits::RowRecord> rows;
        writeStream(bits,
                    {{0, kW16, kH16, rY, &lay.tables[1]},
                     {2, cw, ch, rC1, &lay.tables[2]},
                     {3, cw, ch, rC2, &lay.tables[3]}},
                    stream, 5, &rows);
        lay.end16Bit = place(pack, static_cast<size_t>(lay.data16Offset), bits);
        for (packbits::RowRecord& r : rows) r.syncBit += lay.data16Offset * 8;
        lay.rows.insert(lay.rows.end(), rows.begin(), rows.end());
        endSectors = sectorsFor(lay.end16Bit);
    }
    pack.resize(endSectors * packbits::kSector, 0);

    // Header: highest level in bits 2-3 (rotation bits kept), stop sectors.
    const int attributeLevel = options.attributeLevel >= 0 ? options.attributeLevel : options.level - 3;
    // Level 4 is stored as 1 and level 5 as 2, unless an explicit value replaces it. With level 5
    // a byte of 0x01 turns into 0x09.
    pack[0xE02] = static_cast<uint8_t>((pack[0xE02] & ~0x0Cu) | (static_cast<unsigned>(attributeLevel & 3) << 2));
    putBE16(pack, 0xE03, options.writeStopSector ? lay.stopSector : 0);
    putBE16(pack, 0xE05, options.level == 5 ? static_cast<uint32_t>(endSectors) : 0);

    if (expected != nullptr) {
        // Moving is allowed since nothing below reads these planes. At level 4 the three 16Base
        // planes are empty.
        expected->y4 = std::move(y4);
        expected->c1_4 = interp2x(c1b, kWBase / 2, kHBase / 2);
        expected->c2_4 = interp2x(c2b, kWBase / 2, kHBase / 2);
        expected->y16 = std::move(y16);
        expected->c1_16 = std::move(c1_16);
        expected->c2_16 = std::move(c2_16);
    }
}

bool writePack(const Source& source, const Options& options, std::vector<uint8_t>& pack, Layout* layout,
               Expected* expected, std::string* error) {
    using packbits::interp2x;
    if (options.level != 4 && options.level != 5) return fail(error, "level must be 4 or 5");
    if (source.pack.size() != 385 * packbits::kSector) {
        return fail(error, "the ImageMagick pack is too short");
    }
    if (source.rgb.size() != size_t{kW16} * kH16 * 3) return fail(error, "the source picture has the wrong size");
    Layout local;
    Layout& lay = layout != nullptr ? *layout : local;
    // codeHiRes() appends to lay.rows, so a Layout used before has to be emptied.
    lay = Layout{};

    // Base planes from ImageMagick's row-pair records.
    std::vector<uint8_t> yb(size_t{kWBase} * kHBase), c1b(yb.size() / 4), c2b(yb.size() / 4);
    for (int k = 0; k < kHBase / 2; ++k) {
        // A record is two luma rows, then one row of each chroma: 1536 + 384 + 384 = 2304 bytes.
        const uint8_t* rec = source.pack.data() + kBaseOffset + size_t{3} * kWBase * static_cast<size_t>(k);
        std::memcpy(&yb[size_t{2} * kWBase * static_cast<size_t>(k)], rec, size_t{2} * kWBase);
        std::memcpy(&c1b[size_t{kWBase / 2} * static_cast<size_t>(k)], rec + 2 * kWBase, kWBase / 2);
        std::memcpy(&c2b[size_t{kWBase / 2} * static_cast<size_t>(k)], rec + 2 * kWBase + kWBase / 2, kWBase / 2);
    }

    // The source in Photo YCC: full luma, chroma averaged over 2x2, and the
    // 4Base luma target averaged over 2x2 as well.
    std::vector<uint8_t> y16t(size_t{kW16} * kH16), c1t(y16t.size() / 4), c2t(y16t.size() / 4),
        y4t(y16t.size() / 4);
    {
        std::vector<uint32_t> s1(c1t.size(), 0), s2(c1t.size(), 0), sy(c1t.size(), 0);
        for (int y = 0; y < kH16; ++y) {
            for (int x = 0; x < kW16; ++x) {
                const size_t i = static_cast<size_t>(y) * kW16 + static_cast<size_t>(x);
                uint8_t yy = 0, a = 0, b = 0;
                packbits::rgbToYcc(source.rgb[3 * i], source.rgb[3 * i + 1], source.rgb[3 * i + 2], yy, a, b);
                y16t[i] = yy;
                // Four source pixels share one cell: x = 5, y = 3 goes to column 2 of row 1, index
                // 1538. Chroma and 4Base luma are both 1536x1024, so j serves the three sums.
                const size_t j = static_cast<size_t>(y / 2) * (kW16 / 2) + static_cast<size_t>(x / 2);
                s1[j] += a;
                s2[j] += b;
                sy[j] += yy;
            }
        }
        for (size_t j = 0; j < c1t.size(); ++j) {
            // Four bytes sum to as much as 1020, hence the wider counters. Adding 2 rounds to
            // nearest, halves up: 42 gives 11, 41 gives 10.
            c1t[j] = static_cast<uint8_t>((s1[j] + 2) / 4);
            c2t[j] = static_cast<uint8_t>((s2[j] + 2) / 4);
            y4t[j] = static_cast<uint8_t>((sy[j] + 2) / 4);
        }
    }

    pack.assign(source.pack.begin(), source.pack.end());
    codeHiRes(yb, c1b, c2b, y4t, y16t, c1t, c2t, options, pack, lay, expected);
    return true;
}

}  // namespace packwriter
