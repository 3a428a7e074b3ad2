// Array allocation with the size checked before it reaches the allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace hemiview::processor {

// A product of two 32-bit values never wraps in 64 bits.
inline int64_t WideProduct(int32_t a, int32_t b) { return static_cast<int64_t>(a) * static_cast<int64_t>(b); }

// Allocates count elements. A negative count, or one whose byte size the
// platform's size type cannot express, is a request that cannot be satisfied:
// it raises the allocation failure instead of being wrapped into a smaller
// request. A count of 0 gives a valid, empty array.
//
// The failure is raised here from the non-throwing form rather than left to
// the throwing one: some allocators (AddressSanitizer's among them) end the
// process on a request they cannot satisfy instead of throwing, while their
// non-throwing form returns null. Released with delete[] as before.
template <typename T>
T* AllocateArray(int64_t count) {
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    if (count < 0 || static_cast<uint64_t>(count) > limit) throw std::bad_alloc();
    T* array = new (std::nothrow) T[static_cast<size_t>(count)];
    if (array == nullptr) throw std::bad_alloc();
    return array;
}

}  // namespace hemiview::processor
