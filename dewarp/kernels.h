// The kernels of the renders, in two kinds, and the one point that chooses
// the set a render uses.
//
// Geometry kernels turn a stretch of one output row into source points
// (PackedSourcePoint) and fractions (FractionPair), written into the kept map
// or into a scratch row. Sampling kernels fill the stretch's pixels from
// them; they hold the decision rule (black, nearest, blend), the same for
// computing passes and replays. A new geometry reuses the sampling kernels
// unchanged.
//
// Every output byte is defined by the plain reference kernels (kernels_c.cpp
// over pixel_ops.h). Each instruction set has its own file (kernels_sse2.cpp,
// kernels_avx2.cpp) whose kernels share the plain signatures and write
// exactly the same bytes, points and fractions. KernelsFor picks the set from
// CPU feature flags (dewarp/cpu.h); a render asks SelectedKernels(), which
// passes it CpuFlags(), so MaskCpuFlags makes every later render use the set
// that does without the masked features.
#pragma once

#include <cstdint>

#include "dewarp/pixel_ops.h"
#include "dewarp/source_point.h"

namespace hemiview::processor {

// What the geometry kernels of one render share: the configured input (its
// width and height bound the source points), the mode, the centre.
struct GeometryContext {
    SourceFrame source;
    Interpolation mode;
    int32_t centerX;
    int32_t centerY;
};

// Where a geometry kernel writes a stretch of points: one entry per pixel.
// fractions are written only for the pixels that take them (TakesFractions);
// the other entries keep what they held. wide, when given, receives the
// unpacked points as well.
struct PointRow {
    PackedSourcePoint* points;
    FractionPair* fractions;
    SourcePoint* wide;
};

// One stretch of a view row: the column tables from the stretch's first
// column, the row terms, the radius and its square. Each pixel's scale is
// s = R / sqrt(columnXSquared + A); when scales is given, the kernel takes it
// from there instead (the renderer computes it once for two columns of the
// same X squared, which mirror each other about the view's centre).
struct ViewRowTerms {
    const double* columnXSquared;
    const double* columnXCosPan;
    const double* columnXSinPan;
    double A, B, C;
    double R, R2;
    const double* scales;
};

// One stretch of a panorama row: the ring radius of the row and, per column,
// cos and sin of the column's angle.
struct PanoramaRowTerms {
    const double* columnCos;
    const double* columnSin;
    double ring;
};

// Sampling: count pixels, bytes per pixel apart, from count points and their
// fractions.
typedef void (*SampleRowFn)(unsigned char* out, const SourceFrame& source, Sampling sampling,
                            const PackedSourcePoint* points, const FractionPair* fractions, int32_t count);
// Geometry.
typedef void (*ViewPointsFn)(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to,
                             int32_t count);
typedef void (*PanoramaPointsFn)(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                                 int32_t count);
// The view's scales: scales[i] = R / sqrt(columnXSquared[i] + A).
typedef void (*ViewScalesFn)(const double* columnXSquared, double A, double R, double* scales, int32_t count);

struct Kernels {
    const char* name;  // "plain", "SSE2", "AVX2"
    SampleRowFn sampleRow;
    ViewPointsFn viewPoints;
    PanoramaPointsFn panoramaPoints;
    ViewScalesFn viewScales;
};

// The plain reference kernels.
void SampleRow_C(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* points,
                 const FractionPair* fractions, int32_t count);
void ViewPoints_C(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count);
void PanoramaPoints_C(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                      int32_t count);
void ViewScales_C(const double* columnXSquared, double A, double R, double* scales, int32_t count);
// Sampling from unpacked points, for frames beyond the range of
// PackedSourcePoint (only the plain set has it).
void SampleWideRow_C(unsigned char* out, const SourceFrame& source, Sampling sampling, const SourcePoint* points,
                     const FractionPair* fractions, int32_t count);

// The optimised sets, valid only where the processor has the instruction set.
#if defined(__i386__) || defined(__x86_64__)
#define HEMIVIEW_X86_KERNELS 1
void SampleRow_SSE2(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* points,
                    const FractionPair* fractions, int32_t count);
void ViewPoints_SSE2(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count);
void PanoramaPoints_SSE2(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                         int32_t count);
void ViewScales_SSE2(const double* columnXSquared, double A, double R, double* scales, int32_t count);
void SampleRow_AVX2(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* points,
                    const FractionPair* fractions, int32_t count);
void ViewPoints_AVX2(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count);
void PanoramaPoints_AVX2(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                         int32_t count);
void ViewScales_AVX2(const double* columnXSquared, double A, double R, double* scales, int32_t count);
#endif

// The dispatch point: the set for the highest instruction set that
// CpuHas(cpuFlags, ...) (dewarp/cpu.h), the plain set for 0.
const Kernels& KernelsFor(int cpuFlags);
// KernelsFor(CpuFlags()): the set a render uses now.
const Kernels& SelectedKernels();
const Kernels& PlainKernels();

// A frame whose source points PackedSourcePoint cannot hold: computing passes
// over it sample from unpacked points, with the plain kernels.
static inline bool BeyondPackedRange(const SourceFrame& source) { return source.width > 65536 || source.height > 32768; }

// Runs the fast geometry kernel on whole blocks of kBlock pixels and the
// plain kernel on the rest of the stretch, so that fast kernels carry no
// tail code.
static inline PointRow Advance(const PointRow& to, int32_t by) {
    return PointRow{to.points + by, to.fractions + by, to.wide != nullptr ? to.wide + by : nullptr};
}

template <int kBlock, void (*Fast)(const GeometryContext&, const ViewRowTerms&, const PointRow&, int32_t)>
void ViewPointsAny(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count) {
    const int32_t whole = count - count % kBlock;
    if (whole > 0) Fast(context, row, to, whole);
    if (whole == count) return;
    ViewRowTerms rest = row;
    rest.columnXSquared += whole;
    rest.columnXCosPan += whole;
    rest.columnXSinPan += whole;
    if (rest.scales != nullptr) rest.scales += whole;
    ViewPoints_C(context, rest, Advance(to, whole), count - whole);
}

template <int kBlock, void (*Fast)(const GeometryContext&, const PanoramaRowTerms&, const PointRow&, int32_t)>
void PanoramaPointsAny(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                       int32_t count) {
    const int32_t whole = count - count % kBlock;
    if (whole > 0) Fast(context, row, to, whole);
    if (whole == count) return;
    PanoramaRowTerms rest = row;
    rest.columnCos += whole;
    rest.columnSin += whole;
    PanoramaPoints_C(context, rest, Advance(to, whole), count - whole);
}

}  // namespace hemiview::processor
