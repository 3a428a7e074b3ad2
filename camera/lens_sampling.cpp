#include "camera/lens_sampling.h"

#include "camera/lens_sampling_simd.h"
#include "dewarp/cpu.h"

namespace hemiview {
namespace {

inline const uint8_t* Pixel(const LensPlane& plane, int32_t x, int32_t y) {
    return plane.data + static_cast<int64_t>(y) * plane.stride + static_cast<int64_t>(x) * plane.bytesPerPixel;
}

const LensKernels kPlain = {LensNearestRow_C, LensBilinearRow_C, "plain"};
#if defined(__i386__) || defined(__x86_64__)
const LensKernels kSSE2 = {LensNearestRow_SSE2, LensBilinearRow_C, "SSE2"};
const LensKernels kSSSE3 = {LensNearestRow_SSE2, LensBilinearRow_SSSE3, "SSSE3"};
const LensKernels kAVX2 = {LensNearestRow_AVX2, LensBilinearRow_AVX2, "AVX2"};
#endif

}  // namespace

void LensNearestRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black) {
    const int32_t bpp = plane.bytesPerPixel;
    for (int32_t i = 0; i < count; ++i, out += bpp) {
        const LensTap t = taps[i];
        const uint8_t* src = t.x == kNoTap ? black : Pixel(plane, t.x, t.y);
        for (int32_t k = 0; k < bpp; ++k) out[k] = src[k];
    }
}

void LensBilinearRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                       const uint8_t* black) {
    const int32_t bpp = plane.bytesPerPixel;
    const int64_t dx = plane.width > 1 ? bpp : 0;
    const int64_t dy = plane.height > 1 ? plane.stride : 0;
    for (int32_t i = 0; i < count; ++i, out += bpp) {
        const LensTap t = taps[i];
        if (t.x == kNoTap) {
            for (int32_t k = 0; k < bpp; ++k) out[k] = black[k];
            continue;
        }
        const uint8_t* p = Pixel(plane, t.x, t.y);
        const uint32_t wx = t.wx, wy = t.wy;
        for (int32_t k = 0; k < bpp; ++k) {
            const uint32_t top = p[k] * (256 - wx) + p[k + dx] * wx;
            const uint32_t bottom = p[k + dy] * (256 - wx) + p[k + dy + dx] * wx;
            out[k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
    }
}

const LensKernels& LensKernelsFor(int cpuFlags) {
#if defined(__i386__) || defined(__x86_64__)
    using processor::CpuHas;
    if (CpuHas(cpuFlags, processor::kCpuHasAVX2)) return kAVX2;
    if (CpuHas(cpuFlags, processor::kCpuHasSSSE3)) return kSSSE3;
    if (CpuHas(cpuFlags, processor::kCpuHasSSE2)) return kSSE2;
#else
    (void)cpuFlags;
#endif
    return kPlain;
}

const LensKernels& SelectedLensKernels() { return LensKernelsFor(processor::CpuFlags()); }

}  // namespace hemiview
