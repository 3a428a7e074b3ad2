// The processor features the optimised kernels depend on, detected once, and
// a mask over them for tests and benchmarks (libyuv's MaskCpuFlags is the
// model): every kernel set is chosen from CpuFlags(), so masking a feature
// out makes every later render use the kernels that do without it.
#pragma once

namespace hemiview::processor {

enum CpuFlag : int {
    kCpuHasSSE2 = 1 << 0,
    kCpuHasSSSE3 = 1 << 1,
    kCpuHasSSE41 = 1 << 2,
    kCpuHasAVX2 = 1 << 3,
    kCpuAll = -1,
};

// The detected features that the mask lets through.
int CpuFlags();
// The features this processor has, whatever the mask.
int DetectedCpuFlags();
// Keeps only the given features: MaskCpuFlags(0) selects the plain reference
// kernels everywhere, MaskCpuFlags(kCpuAll) restores the detected set. The
// mask is process wide; change it only while no render runs.
void MaskCpuFlags(int flags);

}  // namespace hemiview::processor
