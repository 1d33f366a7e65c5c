// The strip pipe: rows of a coded level converted ahead on the pool for the
// small strip reads that go down its picture one after the other. The pool's
// workers convert bands of rows, in order, into a ring while the reads copy
// them out; a worker waits for the slot of its band to be free, a read for
// the bands it needs to be done.
//
// Its rule: whatever changes what the handle reads (level, turn, planes)
// ends the conversion first, since the workers read it. The pipe enforces
// that itself by owning that state: it hands it out only as const, and the
// only ways to change it are its setters, each of which ends the conversion
// before it changes anything. No caller can change the state under the
// workers, so none has to remember to end the pipe; end() is there for reads
// that go another way and want the pool (or the memory) to themselves.
#ifndef OVPCD_PLATFORM_PCDLIB_READER_STRIPPIPE_H
#define OVPCD_PLATFORM_PCDLIB_READER_STRIPPIPE_H

#include <cstddef>
#include <cstdint>
#include <memory>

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
    // Takes the planes out, leaving none.
    YccPlanes releasePlanes();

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
    std::unique_ptr<Run> run_;
};

}  // namespace pcd

#endif
