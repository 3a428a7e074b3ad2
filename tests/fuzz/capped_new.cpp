/*
 * Replaces the global operators new and delete with malloc and free plus a running count of usable
 * bytes. The count runs whether or not a budget is armed, so a block allocated before arming can
 * be released afterwards and still balance. Arming records the count as a baseline, and an armed
 * allocation is then checked against both limits before it reaches malloc.
 */
#include "capped_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace hvfuzz {
namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> baseline{0};
std::atomic<bool> armed{false};

void* Allocate(size_t bytes) {
    if (WouldRefuse(bytes)) return nullptr;
    // A zero-byte request takes one byte, since malloc(0) may return null and that would read as a
    // failed allocation.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) liveBytes += malloc_usable_size(p);
    return p;
}

void Release(void* p) {
    if (p == nullptr) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}

void* AllocateOrThrow(size_t bytes) {
    void* p = Allocate(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

AllocationBudget::AllocationBudget() {
    baseline = liveBytes.load();
    armed = true;
}

AllocationBudget::~AllocationBudget() { armed = false; }

bool WouldRefuse(size_t bytes) {
    if (!armed) return false;
    if (bytes > kMaxAllocation) return true;
    const size_t live = liveBytes.load();
    const size_t base = baseline.load();
    // Freeing blocks older than the baseline can bring live below it; the clamp keeps the unsigned
    // difference from wrapping round.
    const size_t used = live > base ? live - base : 0;
    return used + bytes > kMaxLive;
}

}  // namespace hvfuzz

// The replacements cover every form the library and the harness use; the
// array forms pair with the scalar ones through malloc and free.
void* operator new(std::size_t bytes) { return hvfuzz::AllocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return hvfuzz::AllocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return hvfuzz::Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return hvfuzz::Allocate(bytes); }
void operator delete(void* p) noexcept { hvfuzz::Release(p); }
void operator delete[](void* p) noexcept { hvfuzz::Release(p); }
void operator delete(void* p, std::size_t) noexcept { hvfuzz::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { hvfuzz::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { hvfuzz::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { hvfuzz::Release(p); }
