#include "worker/callback_pair.h"

#include <cstdint>
#include <cstring>


// Both fields are handled as one integer of twice the pointer width, with the
// processor's outputCallback as its first half; the header aligns that field
// to the integer's size. Every access is a locked compare-and-swap
// (cmpxchg8b on 32-bit x86, cmpxchg16b on x86-64), which is lock-free, needs
// no support library and is a full barrier: a store publishes what the host
// prepared before it, a load sees it. A load is a swap of the value with
// itself. The 64-bit form needs the cx16 instruction, which every x86-64
// processor in use has; only these functions are compiled for it.
#if defined(__x86_64__)
#define HEMIVIEW_PAIR_CODE __attribute__((target("cx16")))
using PairBits = unsigned __int128;
#elif defined(__i386__)
#define HEMIVIEW_PAIR_CODE
using PairBits = uint64_t;
#endif

namespace hemiview::processor {

#if defined(HEMIVIEW_PAIR_CODE)

static_assert(sizeof(CallbackPair) == sizeof(PairBits), "the pair is two pointers");

namespace {

PairBits* PairOf(OutputImageCallback* storage) { return reinterpret_cast<PairBits*>(storage); }

}  // namespace

HEMIVIEW_PAIR_CODE CallbackPair LoadCallbackPair(OutputImageCallback* storage) {
    const PairBits bits = __sync_val_compare_and_swap(PairOf(storage), PairBits(0), PairBits(0));
    CallbackPair pair;
    std::memcpy(&pair, &bits, sizeof pair);
    return pair;
}

HEMIVIEW_PAIR_CODE void StoreCallbackPair(OutputImageCallback* storage, CallbackPair pair) {
    PairBits desired;
    std::memcpy(&desired, &pair, sizeof desired);
    PairBits* const target = PairOf(storage);
    PairBits expected = __sync_val_compare_and_swap(target, PairBits(0), PairBits(0));
    for (;;) {
        const PairBits found = __sync_val_compare_and_swap(target, expected, desired);
        if (found == expected) return;
        expected = found;
    }
}

#else

// Elsewhere the compiler's generic atomic access of the two-pointer struct
// (which may need libatomic).
namespace {
CallbackPair* PairOf(OutputImageCallback* storage) { return reinterpret_cast<CallbackPair*>(storage); }
}  // namespace

CallbackPair LoadCallbackPair(OutputImageCallback* storage) {
    CallbackPair pair;
    __atomic_load(PairOf(storage), &pair, __ATOMIC_ACQUIRE);
    return pair;
}

void StoreCallbackPair(OutputImageCallback* storage, CallbackPair pair) {
    __atomic_store(PairOf(storage), &pair, __ATOMIC_RELEASE);
}

#endif

}  // namespace hemiview::processor
