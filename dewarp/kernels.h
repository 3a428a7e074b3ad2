// The row kernels of both renderers and the choice between the plain
// reference kernels and the optimised ones.
//
// Every output byte is defined by the plain kernels (pixel_ops.h and the
// *_C functions below). The optimised kernels (kernels_sse2.cpp,
// kernels_avx2.cpp) share their signatures and must write exactly the same
// bytes; they are chosen once, from the processor's features, and a render
// asks SelectedKernels() for the set to use.
#pragma once

#include <cstdint>

#include "dewarp/pixel_ops.h"
#include "dewarp/source_point.h"

namespace hemiview {

// Makes every later render use the plain reference kernels (true) or the
// fastest kernels this processor supports (false, the default). The bytes are
// the same either way: the switch exists for the tests and benchmarks that
// compare the two, and for chasing a suspected kernel fault. It is process
// wide; change it only while no render runs.
void ForcePlainKernels(bool force);
bool PlainKernelsForced();

// The instruction set of the optimised kernels chosen for this processor:
// "AVX2", "SSE2", or "plain" where neither exists.
const char* OptimisedKernelName();

// What every computing row shares: the frame, the mode and the centre.
struct RowContext {
    SourceFrame source;
    uint32_t mode;
    int32_t centerX;
    int32_t centerY;
};

// One computing row of the view. The tables and the map pointers start at the
// row's first pixel; map and fractions are null without a kept map.
struct ViewRowArgs {
    unsigned char* out;
    const double* columnXSquared;
    const double* columnXCosPan;
    const double* columnXSinPan;
    PackedSourcePoint* map;
    FractionPair* fractions;
    double A, B, C;  // the row terms
    double R, R2;    // the radius and its square
};

// A stretch of one computing row of the panorama: the ring radius of the row
// and, per column, cos and sin of the column's angle (the same values the
// plain kernel computes per pixel, computed once per column).
struct PanoramaRowArgs {
    unsigned char* out;
    const double* columnCos;
    const double* columnSin;
    PackedSourcePoint* map;
    FractionPair* fractions;
    double ring;
};

typedef void (*ReplayRowFn)(unsigned char* out, const SourceFrame& source, uint32_t mode, const PackedSourcePoint* map,
                            const FractionPair* fractions, int32_t count);
typedef void (*ViewRowFn)(const RowContext& context, const ViewRowArgs& row, int32_t count);
typedef void (*PanoramaRowFn)(const RowContext& context, const PanoramaRowArgs& row, int32_t count);

struct RowKernels {
    ReplayRowFn replay;
    ViewRowFn viewRow;
    PanoramaRowFn panoramaRow;
    // Optimised panorama passes walk blocks of columns (see panorama_renderer.cpp).
    bool optimised;
};

// The plain kernels: one pixel after another through the decision rule.
void ViewRow_C(const RowContext& context, const ViewRowArgs& row, int32_t count);
void PanoramaRow_C(const RowContext& context, const PanoramaRowArgs& row, int32_t count);

// The optimised sets, valid only where the processor has the instruction set.
#if defined(__i386__) || defined(__x86_64__)
#define HEMIVIEW_X86_KERNELS 1
void ReplayRow_SSE2(unsigned char* out, const SourceFrame& source, uint32_t mode, const PackedSourcePoint* map,
                    const FractionPair* fractions, int32_t count);
void ViewRow_SSE2(const RowContext& context, const ViewRowArgs& row, int32_t count);
void PanoramaRow_SSE2(const RowContext& context, const PanoramaRowArgs& row, int32_t count);
void ReplayRow_AVX2(unsigned char* out, const SourceFrame& source, uint32_t mode, const PackedSourcePoint* map,
                    const FractionPair* fractions, int32_t count);
void ViewRow_AVX2(const RowContext& context, const ViewRowArgs& row, int32_t count);
void PanoramaRow_AVX2(const RowContext& context, const PanoramaRowArgs& row, int32_t count);
#endif

// The plain set, the optimised set of this processor, and the one a render
// uses now (the plain set while ForcePlainKernels(true) holds).
const RowKernels& PlainKernels();
const RowKernels& OptimisedKernels();
const RowKernels& SelectedKernels();

// Runs the fast kernel on whole blocks of kBlock pixels and the plain kernel
// on the rest of the row, so that fast kernels carry no tail code.
template <int kBlock, void (*Fast)(const RowContext&, const ViewRowArgs&, int32_t)>
void ViewRowAny(const RowContext& context, const ViewRowArgs& row, int32_t count) {
    const int32_t whole = count - count % kBlock;
    if (whole > 0) Fast(context, row, whole);
    if (whole == count) return;
    ViewRowArgs rest = row;
    rest.out += static_cast<int64_t>(whole) * context.source.bytesPerPixel;
    rest.columnXSquared += whole;
    rest.columnXCosPan += whole;
    rest.columnXSinPan += whole;
    if (rest.map != nullptr) rest.map += whole;
    if (rest.fractions != nullptr) rest.fractions += whole;
    ViewRow_C(context, rest, count - whole);
}

template <int kBlock, void (*Fast)(const RowContext&, const PanoramaRowArgs&, int32_t)>
void PanoramaRowAny(const RowContext& context, const PanoramaRowArgs& row, int32_t count) {
    const int32_t whole = count - count % kBlock;
    if (whole > 0) Fast(context, row, whole);
    if (whole == count) return;
    PanoramaRowArgs rest = row;
    rest.out += static_cast<int64_t>(whole) * context.source.bytesPerPixel;
    rest.columnCos += whole;
    rest.columnSin += whole;
    if (rest.map != nullptr) rest.map += whole;
    if (rest.fractions != nullptr) rest.fractions += whole;
    PanoramaRow_C(context, rest, count - whole);
}

}  // namespace hemiview
