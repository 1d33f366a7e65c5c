// The Windows global memory and string calls, for Linux.
//
// GMEM_MOVEABLE blocks get a handle distinct from their address, as on
// Windows, so code that forgets GlobalLock does not quietly work; fixed
// blocks use their address as the handle. Every handle is looked up in a
// table, so a bad or freed handle is answered, not followed.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/linux/winmem_diag.h"
#include "services/winmem.h"

namespace {

struct Block {
    void* data;
    size_t size;
    int locks;
};

struct Table {
    std::mutex lock;
    std::unordered_map<HGLOBAL, Block> blocks;
};

// Never destroyed, so late frees during process exit still find it.
Table& table() {
    static Table* instance = new Table;
    return *instance;
}

// A distinct, never dereferenced handle for a moveable block.
struct MoveableHandle {
    char unused;
};

}  // namespace

extern "C" {

WINMEM_API HGLOBAL GlobalAlloc(unsigned flags, size_t bytes) {
    // A zero-byte request still gets a block of its own, of size 0.
    void* data = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(bytes != 0 ? bytes : 1, 1)
                                              : std::malloc(bytes != 0 ? bytes : 1);
    if (data == nullptr) return nullptr;
    HGLOBAL handle = data;
    if ((flags & GMEM_MOVEABLE) != 0) {
        handle = new (std::nothrow) MoveableHandle;
        if (handle == nullptr) {
            std::free(data);
            return nullptr;
        }
    }
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    try {
        t.blocks.emplace(handle, Block{data, bytes, 0});
    } catch (const std::bad_alloc&) {
        // No room to record it: a failed allocation, not an exception out
        // of a C call.
        if (handle != data) delete static_cast<MoveableHandle*>(handle);
        std::free(data);
        return nullptr;
    }
    return handle;
}

WINMEM_API HGLOBAL GlobalFree(HGLOBAL memory) {
    if (memory == nullptr) return nullptr;
    Block block;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.blocks.find(memory);
        if (it == t.blocks.end()) return memory;  // failure: the handle comes back
        block = it->second;
        t.blocks.erase(it);
    }
    if (block.data != memory) delete static_cast<MoveableHandle*>(memory);
    std::free(block.data);
    return nullptr;
}

WINMEM_API void* GlobalLock(HGLOBAL memory) {
    if (memory == nullptr) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(memory);
    if (it == t.blocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.data;
}

// Nonzero while the block stays locked; 0 once unlocked, or for a block
// that was not locked or a bad handle.
WINMEM_API int GlobalUnlock(HGLOBAL memory) {
    if (memory == nullptr) return 0;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(memory);
    if (it == t.blocks.end() || it->second.locks == 0) return 0;
    return --it->second.locks;
}

WINMEM_API size_t GlobalSize(HGLOBAL memory) {
    if (memory == nullptr) return 0;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(memory);
    return it == t.blocks.end() ? 0 : it->second.size;
}

WINMEM_API char* lstrcpyA(char* destination, const char* source) {
    if (destination == nullptr || source == nullptr) return nullptr;
    std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

WINMEM_API size_t OvGlobalLiveBlocks(void) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.blocks.size();
}

WINMEM_API int OvGlobalLockCount(HGLOBAL memory) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(memory);
    return it == t.blocks.end() ? -1 : it->second.locks;
}

}  // extern "C"
