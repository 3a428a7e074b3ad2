// The plain reference kernels: one pixel after another, in the exact order of
// operations that defines every output byte, point and fraction.
#include <cmath>

#include "dewarp/kernels.h"
#include "dewarp/pixel_ops.h"

namespace hemiview::processor {
namespace {

// The point of an offset that passed the geometry's own limits, and its
// fractions when it takes them.
inline void Emit(const GeometryContext& c, double ox, double oy, bool inside, const PointRow& to, int32_t i) {
    int32_t sx = -1;
    int32_t sy = -1;
    if (inside) SourcePointOf(c.source, c.centerX, c.centerY, ox, oy, sx, sy);
    to.points[i] = PackSourcePoint(sx, sy);
    if (to.wide != nullptr) to.wide[i] = SourcePoint{sx, sy};
    if (TakesFractions(c.source, c.mode, sx, sy)) to.fractions[i] = FractionPair{FractionOf(ox), FractionOf(oy)};
}

}  // namespace

void SampleRow_C(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* points,
                 const FractionPair* fractions, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        SamplePixel(out, source, sampling, points[i], fractions[i]);
        out += source.bytesPerPixel;
    }
}

void SampleWideRow_C(unsigned char* out, const SourceFrame& source, Sampling sampling, const SourcePoint* points,
                     const FractionPair* fractions, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        SamplePixel(out, source, sampling, points[i].x, points[i].y, fractions[i]);
        out += source.bytesPerPixel;
    }
}

// The view: the ray of each column through the row, scaled by R over its
// length; a point on or outside the fisheye circle has no source.
void ViewPoints_C(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        double s;
        if (row.scales != nullptr) {
            s = row.scales[i];
        } else {
            const double n = std::sqrt(row.columnXSquared[i] + row.A);
            s = row.R / n;
        }
        const double ox = (row.columnXCosPan[i] - row.B) * s;
        const double oy = (row.columnXSinPan[i] - row.C) * s;
        Emit(context, ox, oy, ox * ox + oy * oy < row.R2, to, i);
    }
}

void ViewScales_C(const double* columnXSquared, double A, double R, double* scales, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const double n = std::sqrt(columnXSquared[i] + A);
        scales[i] = R / n;
    }
}

// The panorama: the row's ring in the column's direction; no limit of its own.
void PanoramaPoints_C(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                      int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const double ox = row.ring * row.columnCos[i];
        const double oy = row.ring * row.columnSin[i];
        Emit(context, ox, oy, true, to, i);
    }
}

}  // namespace hemiview::processor
