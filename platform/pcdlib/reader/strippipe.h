// The strip pipe: rows of a coded level converted ahead on the pool for the
// small strip reads that go down its picture one after the other. The pool's
// workers convert bands of rows, in order, into a ring while the reads copy
// them out; a band is taken once its slot is free, and a read waits for the
// bands it needs to be done (or converts one no worker has taken).
//
// Its rule: whatever changes what the handle reads (level, turn, planes)
// ends the conversion first, since the workers read it. The pipe enforces
// that itself by owning that state: it hands it out only as const, and the
// only ways to change it are its setters, each of which ends the conversion
// before it changes anything. No caller can change the state under the
// workers, so none has to remember to end the pipe; end() is there for reads
// that go another way and want the pool (or the memory) to themselves.
//
// A 16Base decode may be left to the pipe (setDecoding): its bands then run
// on the pool in the same job as the conversion, a few bands ahead of it,
// and a band of rows is converted once the decode bands it reads are done,
// so that the first rows reach the reads while the rest still decode.
// Failures: every row of the level was found in the file before the planes
// were made (selecting the level walks them, and the decode checks each row
// where the walk found it), so a decode band fails only when memory runs
// short or the file changed since the walk. A band of rows whose decode
// failed is done with that status, and the read that needs it returns it, as
// the read that met a failed whole-picture decode did; the rows before it
// were delivered as decoded, and are the level's own. The reads then let the
// planes go and keep the failure as a failed decode would (levels.cpp), so
// every read after it answers as after that decode. Ending the pipe lets
// the decode finish (its bands never stop half way), so the planes are whole
// or the decode failed; whatever reads them another way finishes it first
// (finishDecode).
#ifndef OVPCD_PLATFORM_PCDLIB_READER_STRIPPIPE_H
#define OVPCD_PLATFORM_PCDLIB_READER_STRIPPIPE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pcdlib/coded/hiresbands.h"
#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/reader/readstate.h"

namespace pcd {

class StripPipe {
public:
    StripPipe();
    StripPipe(const StripPipe&) = delete;
    StripPipe& operator=(const StripPipe&) = delete;
    ~StripPipe();  // ends the conversion

    // What the reads read, and the conversion with them.
    const ReadState& reads() const { return state_; }

    // The changes to it; each ends the conversion first.
    void setLevel(int32_t level);
    void setOrientation(int32_t orientation);
    void setPlanes(YccPlanes&& planes, int32_t level);
    // Takes the planes out, leaving none (and a decode under way with them).
    YccPlanes releasePlanes();
    // Planes of a 16Base level whose decode the bands finish, on the pool
    // beside the conversion of the strips read from the top, or at
    // finishDecode.
    void setDecoding(YccPlanes&& planes, int32_t level, std::unique_ptr<hires::HiResBands> bands);
    // Whether the planes wait for a decode to finish (or to be told it failed).
    bool decoding() const { return decode_ != nullptr; }
    // Ends the conversion and finishes the decode the planes wait for: its
    // status (kOk with nothing to finish). The planes are whole on kOk.
    Status finishDecode();

    // A small read of the coded level whose planes the state holds: true
    // when served from rows converted ahead, status then saying how their
    // conversion went. A conversion that does not hold the read's rows (other
    // columns, rows the reads are done with, or too many) is ended; with
    // mayStart a new one starts from the read's top row down and serves it.
    // False: the read is the caller's to convert (no pipe is then running).
    bool read(const LevelRect& rect, uint8_t* first, ptrdiff_t step, bool mayStart, Status& status);

    // Ends the conversion under way, if any.
    void end();

private:
    // One conversion ahead. On the heap: the workers point into it.
    struct Run;
    bool start(const LevelRect& rect);
    bool serve(const LevelRect& rect, uint8_t* first, ptrdiff_t step, Status& status);

    ReadState state_;
    // Before run_: a run's tasks run the decode's bands.
    std::unique_ptr<hires::HiResBands> decode_;
    std::unique_ptr<Run> run_;
};

}  // namespace pcd

#endif
