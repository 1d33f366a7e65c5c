// Module state of the filter: the per-thread level cell and its fallback.
#ifndef OVPCD_FILTER_MODULE_H
#define OVPCD_FILTER_MODULE_H

#include <atomic>
#include <cstdint>

namespace ovpcd {

// The kernel slot that holds each thread's level cell, or SLOT_NONE.
extern int32_t levelSlot;
// The level of every thread that could not get a cell of its own.
extern std::atomic<int32_t> fallbackLevel;

// Gives the calling thread a fresh cell (taking a slot first when `force`
// is set or none is held). Returns 1 when the thread has a new cell.
int SetUpLevelCell(int force);
// Frees the calling thread's cell: at thread detach the ending thread's,
// at process detach the detaching thread's, which then gives the slot back.
void TearDownLevelCell(int processDetach);

// The calling thread's level: its cell, or the shared fallback when no
// cell can be had. Never null.
class LevelRef {
public:
    explicit LevelRef(int32_t* cell) : cell_(cell) {}
    int32_t load() const;
    void store(int32_t level) const;
    bool isFallback() const;

private:
    int32_t* cell_;
};

LevelRef LookUpLevelCell();

}  // namespace ovpcd

#endif
