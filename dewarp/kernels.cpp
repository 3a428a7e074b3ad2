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
    if ((cpuFlags & kCpuHasSSE2) == 0) return kPlain;
    // The AVX2 set uses SSE4.1 and SSSE3 instructions as well.
    const int avx2 = kCpuHasAVX2 | kCpuHasSSE41 | kCpuHasSSSE3;
    if ((cpuFlags & avx2) == avx2) return kAVX2;
    return kSSE2;
#else
    (void)cpuFlags;
    return kPlain;
#endif
}

const Kernels& SelectedKernels() { return KernelsFor(CpuFlags()); }

const Kernels& PlainKernels() { return kPlain; }

}  // namespace hemiview::processor
