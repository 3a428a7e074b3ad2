#include "camera/tile_map.h"

namespace hemiview {

double TileGeometry::U(int col) const {
    const double s = 1 << shift;
    return s * (planeX0 + col) + (s - 1) / 2 - tileX;
}

double TileGeometry::V(int row) const {
    const double s = 1 << shift;
    return s * (planeY0 + row) + (s - 1) / 2 - tileY;
}

bool TileGeometry::SourcePoint(double u, double v, double* x, double* y) const {
    const Vec3 world = view ? viewBasis.Ray(u, v) : panoramaBasis.Ray(u, v);
    double lx, ly;
    if (!ProjectCamera(*lens, circle, ToCamera(mount, world), &lx, &ly)) return false;
    const double s = 1 << shift;
    *x = (lx - (s - 1) / 2) / s;
    *y = (ly - (s - 1) / 2) / s;
    return true;
}

void ComputeTapsReference(const TileGeometry& g, int rowBegin, int rowEnd, LensTap* taps) {
    for (int row = rowBegin; row < rowEnd; ++row) {
        LensTap* out = taps + static_cast<int64_t>(row) * g.columns;
        const double v = g.V(row);
        for (int col = 0; col < g.columns; ++col) {
            double x, y;
            if (!g.SourcePoint(g.U(col), v, &x, &y)) {
                out[col] = LensTap{kNoTap, kNoTap, 0, 0};
            } else {
                out[col] = g.bilinear ? BilinearTap(x, y, g.planeWidth, g.planeHeight)
                                      : NearestTap(x, y, g.planeWidth, g.planeHeight);
            }
        }
    }
}

void ComputeTaps(const TileGeometry& g, int rowBegin, int rowEnd, LensTap* taps) {
    ComputeTapsReference(g, rowBegin, rowEnd, taps);
}

}  // namespace hemiview
