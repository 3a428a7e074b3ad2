// The processor features the optimised kernels depend on, detected once, a
// mask over them for tests and benchmarks (libyuv's MaskCpuFlags is the
// model), and the one rule by which every kernel family chooses from them:
// masking a feature out makes every later render use the kernels that do
// without it.
//
// The rule, the same for every family (the processor's kernel sets in
// dewarp/kernels.cpp, the lens tiles' sampling kernels and the tile maps'
// fast pass in camera/): a family's kernel for instruction set X is used when
// CpuFlags() has X and every lower set, CpuHas(CpuFlags(), X); otherwise the
// family takes its kernel for the next lower set it has, and its plain kernel
// when none is left. Each set here extends the ones below it, so a file built
// for X (with its own -m flag, set in CMake) may use any of them.
#pragma once

namespace hemiview::processor {

// The instruction sets, lowest first.
enum CpuFlag : int {
    kCpuHasSSE2 = 1 << 0,
    kCpuHasSSSE3 = 1 << 1,
    kCpuHasSSE41 = 1 << 2,
    kCpuHasAVX2 = 1 << 3,
    kCpuAll = -1,
};

// Whether flags have the instruction set isa (one of the sets above) and
// every set below it.
constexpr bool CpuHas(int flags, CpuFlag isa) {
    const int needed = isa | (isa - 1);
    return (flags & needed) == needed;
}

// The detected features that the mask lets through.
int CpuFlags();
// The features this processor has, whatever the mask.
int DetectedCpuFlags();
// Keeps only the given features: MaskCpuFlags(0) selects the plain reference
// kernels everywhere, MaskCpuFlags(kCpuAll) restores the detected set. The
// mask is process wide; change it only while no render runs.
void MaskCpuFlags(int flags);

}  // namespace hemiview::processor
