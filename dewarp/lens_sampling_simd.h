// The optimised lens kernels, one file per instruction set
// (lens_sampling_sse2.cpp, _ssse3.cpp, _avx2.cpp, each compiled with its own
// -m flags), and what they share. Each writes exactly the bytes of the plain
// kernel of lens_sampling.h.
#pragma once

#include <cstdint>

#include "dewarp/lens_sampling.h"

namespace hemiview {

// The vector bilinear kernels read 8 bytes from each tap's two source rows
// (both neighbours in one load); they need planes at least 2 pixels wide
// with rows of at least 8 bytes apart (other planes take the plain kernel),
// and leave taps of the last two source rows to the plain kernel: a load
// there could pass the plane's last byte.
inline bool LensFastBilinearPlane(const LensPlane& plane) { return plane.width >= 2 && plane.stride >= 8; }

void LensNearestRow_SSE2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black);
void LensBilinearRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                           const uint8_t* black);
void LensNearestRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black);
void LensBilinearRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black);

}  // namespace hemiview
