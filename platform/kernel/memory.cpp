// The kernel stand-in's memory blocks: buffers and cells, every one of them
// recorded so that a free of anything else is refused and the live count
// is exact.
#include <cstdlib>
#include <unordered_set>

#include "platform/kernel/kern_diag.h"
#include "platform/threads/threads.h"
#include "services/kern.h"

namespace {

using ovthread::Hold;
using ovthread::Lock;

// Every block handed out, so a free of anything else (or a second free) is
// refused rather than followed. Never destroyed: threads may still free
// cells while the process exits.
struct BlockTable {
    Lock lock;
    std::unordered_set<void*> blocks;
};

BlockTable& blockTable() {
    static BlockTable* table = new BlockTable;
    return *table;
}

void* registerBlock(void* block) {
    if (block == nullptr) return nullptr;
    BlockTable& table = blockTable();
    Hold hold(table.lock);
    try {
        table.blocks.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

extern "C" {

// The second argument carries no meaning here: every cell comes cleared.
KERN_API void* KERN_CALL KernCellAlloc(int32_t size, int32_t /*flags*/) {
    if (size <= 0) return nullptr;
    return registerBlock(std::calloc(static_cast<size_t>(size), 1));
}

KERN_API void* KERN_CALL KernBufferAlloc(int32_t size) {
    if (size <= 0) return nullptr;
    return registerBlock(std::malloc(static_cast<size_t>(size)));
}

// 1 when the block was freed; 0 for null or for anything that is not a
// live block of this kernel (which is left alone).
KERN_API int32_t KERN_CALL KernBufferFree(void* block) {
    if (block == nullptr) return 0;
    {
        BlockTable& table = blockTable();
        Hold hold(table.lock);
        if (table.blocks.erase(block) == 0) return 0;
    }
    std::free(block);
    return 1;
}

KERN_API int32_t KernLiveBlocks(void) {
    BlockTable& table = blockTable();
    Hold hold(table.lock);
    return static_cast<int32_t>(table.blocks.size());
}

}  // extern "C"
