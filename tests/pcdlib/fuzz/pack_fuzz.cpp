// libFuzzer target over the library's operations as the filter drives them,
// on the small pack damaged by the input's edit script: select and query a
// level, turn the picture, read rectangles (also impossible ones) into
// buffers of exactly the size the rectangle needs, read and free the whole
// picture. What must hold for any damage:
//   - each call answers with a status it can give: a level out of range or
//     an unknown orientation is a bad argument, an impossible rectangle a
//     bad rectangle, and a read of a level that selected either succeeds or
//     fails as damaged data (never "no memory": memory is not short here);
//   - a failed open hands out no handle, a failed whole read no block;
//   - a whole-picture block carries the header of what was asked for;
//   - a turned read of a small level is the upright read turned.
// ASan catches any touch outside the file's bytes or a buffer.
//
// After the edit script: 6-byte steps, a kind and five bytes of arguments.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/ovpcd.h"
#include "platform/pcdlib/runtime/pool.h"
#include "services/pcdlib.h"
#include "services/winmem.h"
#include "tests/fuzz/fuzz_pack.h"

namespace {

using fuzzpack::checkWholeBlock;
using fuzzpack::fail;

constexpr size_t kStep = 6;
constexpr size_t kMaxSteps = 24;

fuzzpack::DamagedFile& file() {
    static fuzzpack::DamagedFile f(fuzzpack::makePack());
    return f;
}

bool turnsSides(int32_t orientation) {
    return orientation == 4 || orientation == 7;
}

struct Session {
    PcdHandle h = nullptr;
    int32_t level = -1;          // the level the library holds, once known
    bool levelSelected = false;  // whether PcdSelectLevel accepted it
    int32_t orientation = 0;
    // The costly steps (a whole-picture read, a turned comparison) count
    // once per input each, so that an input of many cannot run long.
    bool wholeDone = false;
    bool compareDone = false;

    void pictureSize(int32_t& width, int32_t& height) const {
        width = ovpcd::PCD_LEVEL_LADDER[level].width;
        height = ovpcd::PCD_LEVEL_LADDER[level].height;
        if (turnsSides(orientation)) std::swap(width, height);
    }
    bool fits(const LevelRect& r) const {
        int32_t width = 0, height = 0;
        pictureSize(width, height);
        return r.top >= 0 && r.left >= 0 && r.top < r.bottom && r.left < r.right &&
               r.bottom <= height && r.right <= width;
    }
    // A read's status, judged against what the session knows.
    void judgeRead(PcdStatus s, bool rectFits, bool strideFits) const {
        if (!rectFits) {
            // Either refusal will do when the stride is short as well.
            if (s != PCD_STATUS_BAD_RECTANGLE && (strideFits || s != PCD_STATUS_BAD_ARGUMENT))
                fail("an impossible rectangle was not refused as one");
            return;
        }
        if (!strideFits) {
            if (s != PCD_STATUS_BAD_ARGUMENT) fail("a short stride was not refused");
            return;
        }
        if (s == PCD_STATUS_OK || s == PCD_STATUS_CORRUPT) return;
        if (levelSelected || s != PCD_STATUS_LEVEL_ABSENT)
            fail("a read gave a status other than success or damaged data");
    }
};

// A rectangle from four bytes, reaching past every edge and below zero.
LevelRect rectFrom(const uint8_t* p) {
    LevelRect r;
    r.top = static_cast<int16_t>(static_cast<int8_t>(p[0]) * 24);
    r.bottom = static_cast<int16_t>(r.top + static_cast<int8_t>(p[1]) * 16);
    r.left = static_cast<int16_t>(static_cast<int8_t>(p[2]) * 24);
    r.right = static_cast<int16_t>(r.left + static_cast<int8_t>(p[3]) * 24);
    return r;
}

void readArea(const Session& session, const uint8_t* p) {
    const LevelRect r = rectFrom(p);
    const int32_t rows = r.bottom - r.top;
    const int32_t minimum = 3 * (r.right - r.left);
    const int32_t stride = minimum + (p[4] & 3) - ((p[4] & 4) != 0 ? 1 : 0);
    // Exactly what a rectangle inside the picture needs; a one-byte buffer
    // for one outside it, which the library must refuse without a touch.
    const bool fits = session.fits(r);
    const bool plausible = rows > 0 && stride > 0;
    std::vector<uint8_t> buffer(
        fits && plausible ? static_cast<size_t>(rows) * static_cast<size_t>(stride) : 1);
    const PcdStatus s = PcdReadArea(session.h, &r, buffer.data(), plausible ? stride : 3);
    session.judgeRead(s, fits, plausible && stride >= minimum);
}

void readWhole(Session& session, const uint8_t* p) {
    LevelRect r = rectFrom(p);
    if ((p[4] & 1) == 0 && session.level <= 2 && !session.wholeDone) {
        session.wholeDone = true;
        // Mostly the whole picture, as the filter asks for it (at the small
        // levels: Base whole is a million bytes of conversion per input).
        int32_t width = 0, height = 0;
        session.pictureSize(width, height);
        r = LevelRect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    }
    HGLOBAL memory = nullptr;
    const PcdStatus s = PcdReadWhole(session.h, &r, &memory);
    session.judgeRead(s, session.fits(r), true);
    if (s != PCD_STATUS_OK) {
        if (memory != nullptr) fail("a failed whole read handed out a block");
        return;
    }
    if (memory == nullptr) fail("a whole read succeeded without a block");
    checkWholeBlock(memory, r);
    if (PcdFreeWhole(memory) != PCD_STATUS_OK) fail("PcdFreeWhole refused a block it gave");
}

// For the two smallest levels: the whole picture turned as asked equals the upright
// picture turned. Buffer row 0 holds the bottom row.
void compareTurned(Session& session, int32_t orientation) {
    if (session.level < 0 || session.level > 1 || session.compareDone) return;
    session.compareDone = true;
    const int32_t w = ovpcd::PCD_LEVEL_LADDER[session.level].width;
    const int32_t h = ovpcd::PCD_LEVEL_LADDER[session.level].height;
    const int32_t before = session.orientation;
    auto read = [&](int32_t o, std::vector<uint8_t>& out, int32_t& ow, int32_t& oh) {
        if (PcdApplyOrientation(session.h, o) != PCD_STATUS_OK)
            fail("a known orientation was refused");
        session.orientation = o;
        session.pictureSize(ow, oh);
        out.assign(static_cast<size_t>(ow) * static_cast<size_t>(oh) * 3, 0);
        const LevelRect r{0, 0, static_cast<int16_t>(oh), static_cast<int16_t>(ow)};
        const PcdStatus s = PcdReadArea(session.h, &r, out.data(), 3 * ow);
        session.judgeRead(s, true, true);
        return s;
    };
    std::vector<uint8_t> upright, turned;
    int32_t uw = 0, uh = 0, tw = 0, th = 0;
    const PcdStatus su = read(0, upright, uw, uh);
    const PcdStatus st = read(orientation, turned, tw, th);
    if (su != st) fail("an upright and a turned read of one level answered differently");
    if (su == PCD_STATUS_OK) {
        // Pixel (x, row) of a picture pw wide and ph high, top row first.
        auto at = [](const std::vector<uint8_t>& p, int32_t pw, int32_t ph, int32_t x,
                     int32_t row) {
            return p.data() + (static_cast<size_t>(ph - 1 - row) * static_cast<size_t>(pw) +
                               static_cast<size_t>(x)) *
                                  3;
        };
        bool same = true;
        for (int32_t row = 0; row < th; ++row) {
            for (int32_t x = 0; x < tw; ++x) {
                int32_t sx = x, sy = row;
                if (orientation == 4) {
                    sx = row;
                    sy = h - 1 - x;
                } else if (orientation == 7) {
                    sx = w - 1 - row;
                    sy = x;
                } else if (orientation == 5) {
                    sx = w - 1 - x;
                    sy = h - 1 - row;
                }
                const uint8_t* a = at(turned, tw, th, x, row);
                const uint8_t* b = at(upright, uw, uh, sx, sy);
                same = same && a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
            }
        }
        if (!same) fail("a turned read is not the upright picture turned");
    }
    if (PcdApplyOrientation(session.h, before) != PCD_STATUS_OK)
        fail("a known orientation was refused");
    session.orientation = before;
}

}  // namespace

// Every decode on the calling thread: the instrumentation's cost grows with
// each thread that shares a decode's work (an input that takes a second on
// one core took eleven on four), which a fuzzer's timeout would report as
// a hang. The threaded paths have their own tests under the sanitizers.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pcd::setDecodeThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzpack::DamagedFile& f = file();
    const size_t used = f.damage(data, size);
    const uint8_t* step0 = data + used;
    const size_t steps = std::min((size - used) / kStep, kMaxSteps);

    Session session;
    const PcdStatus opened = PcdOpen(f.path().c_str(), &session.h);
    if (opened != PCD_STATUS_OK) {
        if (opened != PCD_STATUS_NOT_A_PACK && opened != PCD_STATUS_CORRUPT)
            fail("PcdOpen gave an unexpected status");
        if (session.h != nullptr) fail("a failed PcdOpen handed out a handle");
        f.restore();
        return 0;
    }
    if (PcdQueryLevel(session.h, &session.level) != PCD_STATUS_OK || session.level < 0 ||
        session.level >= PCD_LEVEL_COUNT)
        fail("an open pack has no level");
    int32_t format = 0;
    if (PcdQueryFormat(session.h, &format) != PCD_STATUS_OK || format != 24)
        fail("the format is not 24-bit BGR");
    for (size_t i = 0; i < steps; ++i) {
        const uint8_t* s = step0 + i * kStep;
        switch (s[0] % 5) {
        case 0: {
            const int32_t level = static_cast<int8_t>(s[1]) % 8;
            const PcdStatus st = PcdSelectLevel(session.h, level);
            if (level < 0 || level >= PCD_LEVEL_COUNT) {
                if (st != PCD_STATUS_BAD_ARGUMENT) fail("a level out of range was not refused");
            } else if (st == PCD_STATUS_OK && level >= 4) {
                // Reads of the Huffman-coded levels are the whole-level
                // target's: they decode a full level each. Back to the
                // level held before.
                const PcdStatus back = PcdSelectLevel(session.h, session.level);
                if (back != PCD_STATUS_OK) {
                    if (session.levelSelected)
                        fail("a level that selected before no longer selects");
                    session.level = level;  // a default level that never selected: stay
                    session.levelSelected = true;
                }
            } else if (st == PCD_STATUS_OK) {
                session.level = level;
                session.levelSelected = true;
            } else if (st != PCD_STATUS_LEVEL_ABSENT && st != PCD_STATUS_CORRUPT) {
                fail("PcdSelectLevel gave an unexpected status");
            }
            int32_t held = -1;
            if (PcdQueryLevel(session.h, &held) != PCD_STATUS_OK || held != session.level)
                fail("PcdQueryLevel does not give the level held");
            break;
        }
        case 1: {
            int32_t orientation = 0;
            if (PcdQueryOrientation(session.h, &orientation) != PCD_STATUS_OK)
                fail("PcdQueryOrientation failed");
            const int32_t wanted = (s[1] & 1) != 0 ? orientation : s[2] % 9;
            const bool known = wanted == 0 || wanted == 4 || wanted == 5 || wanted == 7;
            const PcdStatus st = PcdApplyOrientation(session.h, wanted);
            if (known != (st == PCD_STATUS_OK) || (!known && st != PCD_STATUS_BAD_ARGUMENT))
                fail("PcdApplyOrientation judged an orientation wrongly");
            if (known) session.orientation = wanted;
            break;
        }
        case 2: readArea(session, s + 1); break;
        case 3: readWhole(session, s + 1); break;
        default: {
            static const int32_t turns[] = {4, 5, 7};
            compareTurned(session, turns[s[1] % 3]);
            break;
        }
        }
    }
    if (PcdClose(session.h) != PCD_STATUS_OK) fail("PcdClose failed");
    f.restore();
    return 0;
}
