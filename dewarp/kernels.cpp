#include "dewarp/kernels.h"

#include <atomic>
#include <cmath>

namespace hemiview {
namespace {

std::atomic<bool> plainKernelsForced(false);

// The source point of an offset that passed the renderer's own limits.
inline void SourcePointOf(const RowContext& context, double ox, double oy, int32_t& sx, int32_t& sy) {
    SourcePointOf(context.source, context.centerX, context.centerY, ox, oy, sx, sy);
}

void ReplayRowPlain(unsigned char* out, const SourceFrame& source, uint32_t mode, const PackedSourcePoint* map,
                    const FractionPair* fractions, int32_t count) {
    ReplayRow(out, source, mode, map, fractions, count);
}

const RowKernels kPlain = {ReplayRowPlain, ViewRow_C, PanoramaRow_C, false};

#ifdef HEMIVIEW_X86_KERNELS
const RowKernels kSSE2 = {ReplayRow_SSE2, ViewRow_SSE2, PanoramaRow_SSE2, true};
const RowKernels kAVX2 = {ReplayRow_AVX2, ViewRow_AVX2, PanoramaRow_AVX2, true};

bool HasAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

void ForcePlainKernels(bool force) { plainKernelsForced.store(force, std::memory_order_relaxed); }

bool PlainKernelsForced() { return plainKernelsForced.load(std::memory_order_relaxed); }

void ViewRow_C(const RowContext& context, const ViewRowArgs& row, int32_t count) {
    const int32_t bpp = context.source.bytesPerPixel;
    for (int32_t i = 0; i < count; ++i) {
        const double n = std::sqrt(row.columnXSquared[i] + row.A);
        const double s = row.R / n;
        const double ox = (row.columnXCosPan[i] - row.B) * s;
        const double oy = (row.columnXSinPan[i] - row.C) * s;
        int32_t sx = -1;
        int32_t sy = -1;
        if (ox * ox + oy * oy < row.R2) SourcePointOf(context, ox, oy, sx, sy);
        if (row.map != nullptr) row.map[i] = PackSourcePoint(sx, sy);
        FillComputed(row.out + static_cast<int64_t>(i) * bpp, context.source, context.mode, sx, sy, ox, oy,
                     row.fractions != nullptr ? row.fractions + i : nullptr);
    }
}

void PanoramaRow_C(const RowContext& context, const PanoramaRowArgs& row, int32_t count) {
    const int32_t bpp = context.source.bytesPerPixel;
    for (int32_t i = 0; i < count; ++i) {
        const double ox = row.ring * row.columnCos[i];
        const double oy = row.ring * row.columnSin[i];
        int32_t sx;
        int32_t sy;
        SourcePointOf(context, ox, oy, sx, sy);
        if (row.map != nullptr) row.map[i] = PackSourcePoint(sx, sy);
        FillComputed(row.out + static_cast<int64_t>(i) * bpp, context.source, context.mode, sx, sy, ox, oy,
                     row.fractions != nullptr ? row.fractions + i : nullptr);
    }
}

const RowKernels& PlainKernels() { return kPlain; }

const RowKernels& OptimisedKernels() {
#ifdef HEMIVIEW_X86_KERNELS
    // Chosen once; the initialisation of a function-local static is thread safe.
    static const RowKernels* const chosen = HasAVX2() ? &kAVX2 : &kSSE2;
    return *chosen;
#else
    return kPlain;
#endif
}

const char* OptimisedKernelName() {
    const RowKernels& k = OptimisedKernels();
#ifdef HEMIVIEW_X86_KERNELS
    if (&k == &kAVX2) return "AVX2";
    if (&k == &kSSE2) return "SSE2";
#endif
    (void)k;
    return "plain";
}

const RowKernels& SelectedKernels() { return PlainKernelsForced() ? kPlain : OptimisedKernels(); }

}  // namespace hemiview
