/*
 * Probes the CPU once, keeps the result, and ANDs it with an atomic mask at each query, so
 * changing the mask never repeats the probe.
 */
#include "dewarp/cpu.h"

#include <atomic>

namespace hemiview::processor {
namespace {

std::atomic<int> cpuMask(kCpuAll);

int Detect() {
    // Stays 0 on other architectures, for which KernelsFor gives the plain set.
    int flags = 0;
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) flags |= kCpuHasSSE2;
    if (__builtin_cpu_supports("ssse3")) flags |= kCpuHasSSSE3;
    if (__builtin_cpu_supports("sse4.1")) flags |= kCpuHasSSE41;
    if (__builtin_cpu_supports("avx2")) flags |= kCpuHasAVX2;
#endif
    return flags;
}

}  // namespace

int DetectedCpuFlags() {
    // The initialisation of a function-local static is thread safe.
    static const int detected = Detect();
    return detected;
}

// A mask bit for a feature the CPU lacks has no effect.
int CpuFlags() { return DetectedCpuFlags() & cpuMask.load(std::memory_order_relaxed); }

void MaskCpuFlags(int flags) { cpuMask.store(flags, std::memory_order_relaxed); }

}  // namespace hemiview::processor
