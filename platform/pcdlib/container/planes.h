// The YCC planes of one level, and the 2x interpolation of a chroma row by
// which every level's chroma (and each coded level's prediction) grows.
#ifndef OVPCD_PLATFORM_PCDLIB_CONTAINER_PLANES_H
#define OVPCD_PLATFORM_PCDLIB_CONTAINER_PLANES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace pcd {

// An allocator whose buffers start uninitialised: plane buffers are written
// whole by whoever fills them, and zeroing a 6 MiB plane first would touch
// (and fault in) every page on one thread before the decode threads write it.
template <class T>
struct UninitAllocator {
    using value_type = T;
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    // Value-initialisation (resize, the size constructor) leaves the bytes as they are.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const UninitAllocator&, const UninitAllocator&) { return true; }
};

// The bytes of one plane. Every buffer is written whole before it is read.
using PlaneBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// One level's planes: luma width x height, each chroma plane
// (width / 2) x (height / 2), rows without gaps.
struct YccPlanes {
    int32_t width = 0;
    int32_t height = 0;
    PlaneBytes y;
    PlaneBytes c1;
    PlaneBytes c2;
};

// True when planes have exactly the geometry of the level.
bool planesFit(const YccPlanes& planes, int32_t level);

// Interpolates pairs first .. first+count-1 of one output row of a chroma plane
// w samples wide into 2*count values. a is the chroma row k; b is row k+1 for
// the odd output row 2k+1 (or row k again at the bottom edge), and a itself for
// the even row 2k.
void interpolateRow(const uint8_t* a, const uint8_t* b, int32_t w, int32_t first, int32_t count,
                    uint8_t* out);

}  // namespace pcd

#endif
