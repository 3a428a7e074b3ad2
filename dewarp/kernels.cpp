// The one dispatch point of the kernel sets.
#include "dewarp/kernels.h"

#include "dewarp/cpu.h"

namespace hemiview::processor {
namespace {

const Kernels kPlain = {"plain", SampleRow_C, ViewPoints_C, PanoramaPoints_C, ViewScales_C};

#ifdef HEMIVIEW_X86_KERNELS
const Kernels kSSE2 = {"SSE2", SampleRow_SSE2, ViewPoints_SSE2, PanoramaPoints_SSE2, ViewScales_SSE2};
const Kernels kAVX2 = {"AVX2", SampleRow_AVX2, ViewPoints_AVX2, PanoramaPoints_AVX2, ViewScales_AVX2};
#endif

}  // namespace

const Kernels& KernelsFor(int cpuFlags) {
#ifdef HEMIVIEW_X86_KERNELS
    // Tested highest first, since flags that pass here also pass the SSE2 test. AVX2 needs 8 | 7 =
    // 15, so flags 13, without SSSE3, fall to SSE2.
    if (CpuHas(cpuFlags, kCpuHasAVX2)) return kAVX2;
    if (CpuHas(cpuFlags, kCpuHasSSE2)) return kSSE2;
    return kPlain;
#else
    (void)cpuFlags;
    return kPlain;
#endif
}

// The mask is read at each call; a reference already returned keeps its set.
const Kernels& SelectedKernels() { return KernelsFor(CpuFlags()); }

const Kernels& PlainKernels() { return kPlain; }

}  // namespace hemiview::processor
