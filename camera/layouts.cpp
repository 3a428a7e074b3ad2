// The ready-made layouts and the defaults a camera user expects.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "camera/geometry.h"

namespace hemiview {

Size DefaultViewSize(int inputWidth, int inputHeight) {
    // Half the input in each axis; the floor of 1 keeps a one-pixel input from giving an empty
    // view.
    return {std::max(1, inputWidth / 2), std::max(1, inputHeight / 2)};
}

PanoramaRange DefaultPanoramaRange(const Lens& lens, Mount mount) {
    CheckLens(lens);
    // The elevation of the rim for a lens looking straight down (or up).
    double rimAngle = lens.model == LensModel::kClassic ? 90.0 : lens.fov / 2;
    // A fov of 0 sets no limit, so there is no angle to halve and a half-turn field is assumed.
    if (lens.model == LensModel::kPolynomial && lens.fov == 0) rimAngle = 90.0;
    PanoramaRange range;
    switch (mount) {
        case Mount::kWall:
            range.span = std::min(360.0, 2 * rimAngle);
            range.start = -range.span / 2;
            range.low = -60;
            range.high = 60;
            break;
        case Mount::kFloor:
            // A lens looking up sees from 90 - rimAngle upwards, but the range does not go below
            // the horizon. A fov of 120 gives 30 to 60 degrees; the + 30 keeps a narrower lens
            // from getting a very thin band.
            range.low = std::max(0.0, 90 - rimAngle);
            range.high = std::max(60.0, range.low + 30);
            break;
        default:
            // The mirror image of the floor case: a fov of 180 gives -60 to 0 degrees.
            range.high = std::min(0.0, rimAngle - 90);
            range.low = std::min(-60.0, range.high - 30);
            break;
    }
    // Stops short of the poles, which CheckPanorama refuses for a cylindrical projection.
    range.high = std::min(range.high, 89.0);
    range.low = std::max(range.low, -89.0);
    return range;
}

Size DefaultPanoramaSize(const Lens& lens, const Circle& circle, Mount mount, const PanoramaRange& range) {
    CheckPanorama(range);
    const FisheyeModel model(lens, circle, mount);
    const LensFunction f(lens, circle.radius);
    // The ring of the elevation nearest the horizon that the range covers (or
    // the rim) sets the columns; the radial extent of the range sets the rows.
    auto radiusAt = [&](double elevation) {
        const Vec3 c = ToCamera(mount, {0.0, std::cos(Radians(elevation)), std::sin(Radians(elevation))});
        // Elevations outside the lens's field count as the rim, so they add no pixels to the size.
        const double theta = std::min(f.rim(), std::atan2(std::sqrt(c.x * c.x + c.y * c.y), c.z));
        return f.RadiusOf(theta);
    };
    double widest = 0;
    for (int i = 0; i <= 64; ++i) widest = std::max(widest, radiusAt(range.low + (range.high - range.low) * i / 64));
    // One column for each source pixel along the widest ring, for the part of the turn covered. A
    // kCeiling-style downward equidistant lens of 180 degrees and radius 500, with -60 to 0
    // degrees over a full turn, gives 2 * pi * 500 = 3142 columns and 500 - 167 = 333 rows.
    const double columns = 2 * kPi * widest * range.span / 360;
    const double rows = std::fabs(radiusAt(range.high) - radiusAt(range.low));
    Size size;
    size.width = std::max(1, static_cast<int>(std::lround(columns)));
    size.height = std::max(1, static_cast<int>(std::lround(rows)));
    if (mount == Mount::kWall) {
        // A level lens: the range's rows are rays across the lens, not rings.
        size.height = std::max(1, static_cast<int>(std::lround(circle.radius * (range.high - range.low) /
                                                               std::max(1.0, Degrees(f.rim())))));
        size.width = std::max(1, static_cast<int>(std::lround(circle.radius * range.span /
                                                              std::max(1.0, Degrees(f.rim())))));
    }
    return size;
}

Size ClassicPanoramaSize(const Circle& circle) {
    // (Radii beyond the processor's range are refused by the camera; the size
    // only has to stay a sound number until then.)
    const double radius = std::clamp(std::round(circle.radius), 0.0, 1e8);
    // Both sizes are cut down to whole numbers: radius 100 gives 417x100. The cap of 1e8 keeps the
    // width within an int.
    return {static_cast<int>(radius * 4.178318229274425), static_cast<int>(radius)};
}

Size DefaultLayoutSize(LayoutKind layout, const Lens& lens, const Circle& circle, Mount mount,
                       const PanoramaRange& range, int inputWidth, int inputHeight) {
    Size size = DefaultViewSize(inputWidth, inputHeight);
    switch (layout) {
        case LayoutKind::kView:
            break;
        case LayoutKind::kQuad:
            size.width *= 2;
            size.height *= 2;
            break;
        case LayoutKind::kPanorama:
        case LayoutKind::kDoublePanorama: {
            const bool twoRows = layout == LayoutKind::kDoublePanorama;
            if (lens.model == LensModel::kClassic) {
                size = ClassicPanoramaSize(circle);
                // The two halves are stacked: half the columns here, twice the rows below, so
                // radius 100 gives 208x200.
                if (twoRows) size.width /= 2;
            } else {
                PanoramaRange tile = range;
                // Works on a copy, so the elevations stay those of the caller while the size is
                // found for one half.
                if (twoRows) tile.span = 180;  // each half covers half a turn
                size = DefaultPanoramaSize(lens, circle, mount, tile);
            }
            if (twoRows) size.height *= 2;
            break;
        }
        default:
            throw std::invalid_argument("unknown layout");
    }
    return {std::max(1, size.width), std::max(1, size.height)};
}

std::vector<Tile> MakeLayout(LayoutKind kind, int width, int height, const ViewAngles& view,
                             const PanoramaRange& panorama) {
    if (width < 1 || height < 1) throw std::invalid_argument("a layout needs an output of at least 1x1");
    std::vector<Tile> tiles;
    // The returned pointer is good only until the next add, which may move the vector's storage.
    // Finish changing one tile before adding another.
    auto add = [&](Tile::Kind k, int x, int y, int w, int h) {
        Tile t;
        t.kind = k;
        t.x = x;
        t.y = y;
        t.width = w;
        t.height = h;
        t.view = view;
        t.panorama = panorama;
        tiles.push_back(t);
        return &tiles.back();
    };
    // Odd sizes give their spare pixel to the right column and the bottom row: a width of 5 splits
    // into 2 and 3, so the tiles cover the output without gap or overlap.
    const int left = width / 2;
    const int top = height / 2;
    switch (kind) {
        case LayoutKind::kView:
            add(Tile::Kind::kView, 0, 0, width, height);
            break;
        case LayoutKind::kPanorama:
            add(Tile::Kind::kPanorama, 0, 0, width, height);
            break;
        case LayoutKind::kDoublePanorama: {
            // With one row the upper half would have a height of 0.
            if (height < 2) throw std::invalid_argument("a double panorama needs an output at least 2 rows high");
            Tile* a = add(Tile::Kind::kPanorama, 0, 0, width, top);
            a->panorama.span = 180;
            Tile* b = add(Tile::Kind::kPanorama, 0, top, width, height - top);
            // Starts where the first half ends. The sum may pass 360, which does no harm because
            // azimuths go through sine and cosine.
            b->panorama.start = panorama.start + 180;
            b->panorama.span = 180;
            break;
        }
        case LayoutKind::kQuad: {
            if (width < 2 || height < 2) throw std::invalid_argument("a quad needs an output of at least 2x2");
            const int xs[4] = {0, left, 0, left};
            const int ys[4] = {0, 0, top, top};
            for (int i = 0; i < 4; ++i) {
                Tile* t = add(Tile::Kind::kView, xs[i], ys[i], i % 2 ? width - left : left, i < 2 ? top : height - top);
                // The four views look a quarter turn apart, counted from the panorama's start and
                // not from view.pan; tilt and fov stay those of the given view. A start of 0 gives
                // 0, 90, 180 and 270, left to right and then down.
                t->view.pan = panorama.start + 90.0 * i;
            }
            break;
        }
        default:
            throw std::invalid_argument("unknown layout");
    }
    return tiles;
}

}  // namespace hemiview
