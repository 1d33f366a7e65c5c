// The walk cache: a short list in order of use under a spin lock, taken only
// to look up, add or drop an entry (never while an index is walked or
// copied).
#include "platform/pcdlib/runtime/walkcache.h"

#include <atomic>
#include <utility>

#include "platform/threads/threads.h"

namespace pcd {

namespace {

// A host asks about a file and then loads it; with several files on
// threads, others are walked between the two. An entry is some 600 KiB
// (four code tables and the rows), so a few only.
constexpr size_t kEntries = 4;

struct Entry {
    FileIdentity id;
    std::shared_ptr<const hires::HiResIndex> walked;
};

struct Cache {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    Entry entries[kEntries];  // most recently used first; empty ones last
};

Cache& cache() {
    static Cache made;
    return made;
}

std::atomic<uint64_t> walks{0};

// Moves entry i to the front, the ones before it one place back.
void toFront(Cache& c, size_t i) {
    for (; i > 0; --i) std::swap(c.entries[i], c.entries[i - 1]);
}

}  // namespace

std::shared_ptr<const hires::HiResIndex> findWalk(const FileIdentity& id) {
    if (!id.settled) return nullptr;
    Cache& c = cache();
    ovthread::SpinHold hold(c.busy);
    for (size_t i = 0; i < kEntries && c.entries[i].walked; ++i) {
        if (c.entries[i].id == id) {
            toFront(c, i);
            return c.entries[0].walked;
        }
    }
    return nullptr;
}

void keepWalk(const FileIdentity& id, std::shared_ptr<const hires::HiResIndex> walked) {
    if (!id.settled || !walked) return;
    Entry gone;  // freed after the lock is let go
    {
        Cache& c = cache();
        ovthread::SpinHold hold(c.busy);
        size_t i = 0;
        while (i + 1 < kEntries && c.entries[i].walked && !(c.entries[i].id == id)) ++i;
        // i: this file's entry, else the first empty one, else the last (least recently used).
        gone = std::move(c.entries[i]);
        c.entries[i] = Entry{id, std::move(walked)};
        toFront(c, i);
    }
}

void emptyWalkCache() {
    Entry dropped[kEntries];
    Cache& c = cache();
    ovthread::SpinHold hold(c.busy);
    for (size_t i = 0; i < kEntries; ++i) dropped[i] = std::move(c.entries[i]);
}

uint64_t codedWalks() {
    return walks.load(std::memory_order_relaxed);
}

void noteCodedWalk() {
    walks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace pcd
