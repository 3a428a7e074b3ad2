// The ready-made layouts and the defaults a camera user expects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <stdexcept>

#include "camera/geometry.h"

namespace hemiview {
namespace {

// Formats a number for the error messages without decimals; snprintf bounds the text to the
// buffer, so a huge value is cut short instead of overrunning it.
std::string Whole(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// A side of a default size: `value` rounded to whole pixels (at least one),
// or std::invalid_argument when it is not a number or lies beyond `limit`.
int Side(double value, int limit, const char* what) {
    // Written as a negated <= so that NaN, which fails every comparison, is refused here and never
    // reaches lround.
    if (!(value <= limit + 0.5))
        throw std::invalid_argument(std::string("the default ") + what + " would be " +
                                    (std::isnan(value) ? std::string("no number of") : Whole(value)) +
                                    " pixels, more than the limit of " + std::to_string(limit));
    return std::max(1, static_cast<int>(std::lround(value)));
}

constexpr int kIntLimit = std::numeric_limits<int>::max();

}  // namespace

// Half the input each way by integer division, so 1921x1 gives 960x1: the half of 1 is 0, and max
// lifts it back to 1.
Size DefaultViewSize(int inputWidth, int inputHeight) {
    return {std::max(1, inputWidth / 2), std::max(1, inputHeight / 2)};
}

// Derives the elevations from how far the lens sees off its axis. With an fov of 100 the rim angle
// is 50, so a floor mount covers 40 to 70 and the default case -70 to -40. Only the wall case sets
// start and span; the other mounts keep those of a default PanoramaRange.
PanoramaRange DefaultPanoramaRange(const Lens& lens, Mount mount) {
    CheckLens(lens);
    // The elevation of the rim for a lens looking straight down (or up).
    double rimAngle = lens.model == LensModel::kClassic ? 90.0 : lens.fov / 2;
    // An fov of 0 would make the rim angle 0 and leave no elevations to cover, so such a
    // polynomial lens is treated as seeing a half sphere.
    if (lens.model == LensModel::kPolynomial && lens.fov == 0) rimAngle = 90.0;
    PanoramaRange range;
    switch (mount) {
        case Mount::kWall:
            // The sweep is centred on azimuth 0 and capped at a full turn: an fov of 200 gives a
            // span of 200 starting at -100.
            range.span = std::min(360.0, 2 * rimAngle);
            range.start = -range.span / 2;
            range.low = -60;
            range.high = 60;
            break;
        case Mount::kFloor:
            range.low = std::max(0.0, 90 - rimAngle);
            range.high = std::max(60.0, range.low + 30);
            break;
        default:
            range.high = std::min(0.0, rimAngle - 90);
            range.low = std::min(-60.0, range.high - 30);
            break;
    }
    // Keeps the rows short of straight up and straight down, where the tangent that PanoramaBasis
    // uses for its non-equirectangular rows grows without bound.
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
        // The ray points north at the given elevation; its angle from the lens axis is capped at
        // the rim, because the lens function holds only up to there.
        const Vec3 c = ToCamera(mount, {0.0, std::cos(Radians(elevation)), std::sin(Radians(elevation))});
        const double theta = std::min(f.rim(), std::atan2(std::sqrt(c.x * c.x + c.y * c.y), c.z));
        return f.RadiusOf(theta);
    };
    double widest = 0;
    // Takes 65 samples, both ends of the range included, and keeps the largest image radius.
    for (int i = 0; i <= 64; ++i) widest = std::max(widest, radiusAt(range.low + (range.high - range.low) * i / 64));
    // The length of the arc that the span cuts from the widest ring: a radius of 500 gives 3142
    // columns for 360 degrees and 1571 for 180.
    const double columns = 2 * kPi * widest * range.span / 360;
    // Whether the radius grows or shrinks with elevation depends on which way the lens faces,
    // hence the absolute value.
    const double rows = std::fabs(radiusAt(range.high) - radiusAt(range.low));
    if (mount == Mount::kWall) {
        // A level lens: the range's rows are rays across the lens, not rings.
        const double perDegree = circle.radius / std::max(1.0, Degrees(f.rim()));
        // One average scale serves both sides: a radius of 500 with a rim at 90 degrees makes a
        // span of 180 by 120 degrees 1000x667.
        return {Side(perDegree * range.span, kIntLimit, "panorama width"),
                Side(perDegree * (range.high - range.low), kIntLimit, "panorama height")};
    }
    return {Side(columns, kIntLimit, "panorama width"), Side(rows, kIntLimit, "panorama height")};
}

// Both sides come from the rounded radius, and the width is truncated, not rounded: a radius of
// 100.4 becomes 100 and gives 417x100.
Size ClassicPanoramaSize(const Circle& circle) {
    if (!(circle.radius > 0) || !std::isfinite(circle.radius))
        throw std::invalid_argument("the circle's radius must be a finite number above 0");
    const double radius = std::round(circle.radius);
    const double width = std::trunc(radius * 4.178318229274425);
    // Tested while still a double, since converting a value beyond int's range is undefined. The
    // height needs no test of its own, being smaller than the width.
    if (width > kIntLimit)
        throw std::invalid_argument("the classic panorama of a circle of radius " + Whole(radius) +
                                    " would be wider than the limit of " + std::to_string(kIntLimit) + " pixels");
    return {static_cast<int>(width), static_cast<int>(radius)};
}

Size DefaultLayoutSize(LayoutKind layout, const Lens& lens, const Circle& circle, Mount mount,
                       const PanoramaRange& range, int inputWidth, int inputHeight) {
    if (inputWidth < 1 || inputHeight < 1 || inputWidth > kMaxInputSide || inputHeight > kMaxInputSide)
        throw std::invalid_argument("the input size " + std::to_string(inputWidth) + "x" +
                                    std::to_string(inputHeight) + " must lie between 1x1 and " +
                                    std::to_string(kMaxInputSide) + "x" + std::to_string(kMaxInputSide));
    // Sides are summed in double and checked once against the output limit.
    double width = 0, height = 0;
    const Size view = DefaultViewSize(inputWidth, inputHeight);
    switch (layout) {
        case LayoutKind::kView:
            width = view.width;
            height = view.height;
            break;
        case LayoutKind::kQuad:
            width = 2.0 * view.width;
            height = 2.0 * view.height;
            break;
        case LayoutKind::kPanorama:
        case LayoutKind::kDoublePanorama: {
            const bool twoRows = layout == LayoutKind::kDoublePanorama;
            Size tile;
            if (lens.model == LensModel::kClassic) {
                tile = ClassicPanoramaSize(circle);
                // Each of the two rows shows half a turn, so it needs half the columns; an odd
                // width loses one, 417 becoming 208.
                if (twoRows) tile.width /= 2;
            } else {
                // Works on a copy, so the caller's range keeps its own span.
                PanoramaRange half = range;
                if (twoRows) half.span = 180;  // each half covers half a turn
                tile = DefaultPanoramaSize(lens, circle, mount, half);
            }
            width = tile.width;
            height = twoRows ? 2.0 * tile.height : tile.height;
            break;
        }
        default:
            throw std::invalid_argument("unknown layout");
    }
    // The tiles above were held only to the range of int; the output limit is applied here, after
    // doubling.
    return {Side(width, kMaxOutputSide, "output width"), Side(height, kMaxOutputSide, "output height")};
}

// Splits the output into tiles that cover it without gap or overlap. Where a side is odd, the
// right or bottom tile takes the extra pixel: a width of 101 splits into 50 and 51.
std::vector<Tile> MakeLayout(LayoutKind kind, int width, int height, const ViewAngles& view,
                             const PanoramaRange& panorama) {
    if (width < 1 || height < 1) throw std::invalid_argument("a layout needs an output of at least 1x1");
    std::vector<Tile> tiles;
    // The returned pointer is good only until the next add, since push_back may move the vector's
    // storage. Finish changing one tile before adding another.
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
            if (height < 2) throw std::invalid_argument("a double panorama needs an output at least 2 rows high");
            Tile* a = add(Tile::Kind::kPanorama, 0, 0, width, top);
            a->panorama.span = 180;
            Tile* b = add(Tile::Kind::kPanorama, 0, top, width, height - top);
            // The lower half continues where the upper one ends: a start of -90 gives -90 to 90
            // above and 90 to 270 below. The sum is not wrapped here, and the caller's span is
            // replaced in both halves.
            b->panorama.start = panorama.start + 180;
            b->panorama.span = 180;
            break;
        }
        case LayoutKind::kQuad: {
            if (width < 2 || height < 2) throw std::invalid_argument("a quad needs an output of at least 2x2");
            const int xs[4] = {0, left, 0, left};
            const int ys[4] = {0, 0, top, top};
            for (int i = 0; i < 4; ++i) {
                // Bit 0 of i selects the right column and i >= 2 the bottom row, so the pans run
                // +0, +90 across the top and +180, +270 across the bottom.
                Tile* t = add(Tile::Kind::kView, xs[i], ys[i], i % 2 ? width - left : left, i < 2 ? top : height - top);
                t->view.pan = view.pan + 90.0 * i;
            }
            break;
        }
        default:
            throw std::invalid_argument("unknown layout");
    }
    return tiles;
}

}  // namespace hemiview
