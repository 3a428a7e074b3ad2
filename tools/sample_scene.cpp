#include "sample_scene.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace hvtool {

namespace {

struct Colour {
    double r, g, b;
};

Colour Mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The room, in the world's axes (east, north, up) with the ceiling camera at
// the origin: walls at east = -+kHalfWidth and north = -+kHalfHeight, the
// floor at up = -kDepth, the ceiling at up = 0.
constexpr double kHalfWidth = 2.0;
constexpr double kHalfHeight = 1.4;
constexpr double kDepth = 2.6;

bool Checker(double u, double v, double size) {
    long cu = static_cast<long>(std::floor(u / size));
    long cv = static_cast<long>(std::floor(v / size));
    return ((cu + cv) & 1) == 0;
}

// Thin lines every `spacing` units in both directions.
bool GridLine(double u, double v, double spacing, double width) {
    double fu = u / spacing - std::floor(u / spacing);
    double fv = v / spacing - std::floor(v / spacing);
    double half = width / spacing / 2;
    return fu < half || fu > 1 - half || fv < half || fv > 1 - half;
}

// Colours stay clearly above black everywhere near the rim, so the circle's
// edge stands out from the black surround all the way round.
struct Direction {
    double x, y, z;
};

// The ray that lands rho * R from the centre, (ox, oy) / d being its
// direction in the image: the lens formulas of r(theta) inverted.
Direction Ray(hemiview::LensModel lens, double rim, double sinRim, double rho, double ox, double oy, double d) {
    if (lens == hemiview::LensModel::kOrthographic) {
        // r = R sin(theta) / sin(rim).
        double side = rho * sinRim;
        if (d <= 0) return {0, 0, 1};
        return {side * ox / d, side * oy / d, std::sqrt(1 - side * side)};
    }
    double theta = 0;
    switch (lens) {
        case hemiview::LensModel::kEquisolid: theta = 2 * std::asin(rho * std::sin(rim / 2)); break;
        case hemiview::LensModel::kStereographic: theta = 2 * std::atan(rho * std::tan(rim / 2)); break;
        default: theta = rho * rim; break;
    }
    double side = std::sin(theta);
    if (d <= 0) return {0, 0, std::cos(theta)};
    return {side * ox / d, side * oy / d, std::cos(theta)};
}

// The colour a ray from the point (e, n, u) sees. The old camera frame of
// the ceiling camera is x east, y south, z down: its walls and floor keep
// their patterns in those coordinates.
Colour SceneColour(double e, double n, double u, const hemiview::Direction& ray) {
    const double de = ray.east, dn = ray.north, du = ray.up;
    // The ceiling is seen only from below it.
    double tz = du < 0 ? (kDepth + u) / -du : du > 0 && u < 0 ? -u / du : INFINITY;
    double ty = dn > 0 ? (kHalfHeight - n) / dn : dn < 0 ? (kHalfHeight + n) / -dn : INFINITY;
    double tx = de > 0 ? (kHalfWidth - e) / de : de < 0 ? (kHalfWidth + e) / -de : INFINITY;
    double t = std::min(tx, std::min(ty, tz));
    if (!std::isfinite(t)) return {215, 215, 222};
    const double x = e + de * t, y = -(n + dn * t), z = -(u + du * t);
    if (t == tz) {
        if (du > 0) {
            // Ceiling: light, with a grid.
            return GridLine(x + 10, y + 10, 0.5, 0.03) ? Colour{150, 150, 160} : Colour{235, 235, 238};
        }
        // Floor: a black and white checkerboard with a coloured border.
        if (std::fabs(x) > 1.6 || std::fabs(y) > 1.0) return {235, 200, 90};
        return Checker(x + 1.6, y + 1.0, 0.4) ? Colour{240, 240, 236} : Colour{40, 40, 46};
    }
    if (t == ty) {
        if (dn < 0) {
            // South wall: large tiles.
            return Checker(x + 10, z, 0.5) ? Colour{215, 190, 150} : Colour{130, 90, 60};
        }
        // North wall: light panels with a grid.
        return GridLine(x + 10, z, 0.65, 0.04) ? Colour{120, 120, 130} : Colour{215, 215, 222};
    }
    if (de < 0) {
        // West wall: red checkerboard.
        return Checker(z, y + 10, 0.35) ? Colour{205, 85, 70} : Colour{240, 165, 140};
    }
    // East wall: green-blue with a grid.
    Colour base = Checker(z, y + 10, 0.7) ? Colour{70, 160, 140} : Colour{120, 200, 185};
    return GridLine(z, y + 10, 0.35, 0.03) ? Mix(base, Colour{20, 60, 60}, 0.7) : base;
}

}  // namespace

void DefaultSampleCircle(int width, int height, double* centerX, double* centerY, double* radius) {
    *centerX = width / 2;
    *centerY = height / 2;
    int side = std::min(width, height);
    *radius = std::max(1, side / 2 - std::max(2, side / 48));
}

Image RenderSample(const SampleOptions& options) {
    Image image(options.width, options.height, 3);
    const double R = options.radius;
    const int n = std::max(1, options.supersampling);
    const double half = options.lensFov / 2 * 3.141592653589793 / 180;
    const double sinHalf = std::sin(half);
    std::mt19937 random(options.seed);
    std::normal_distribution<double> noise(0.0, options.noise > 0 ? options.noise : 1.0);
    // The ideal ceiling camera follows the lens formulas on their own; other
    // poses take each ray from the camera layer's model of the lens.
    const hemiview::Orientation& o = options.orientation;
    const bool ideal = options.mount == hemiview::Mount::kCeiling && o.yaw == 0 && o.pitch == 0 && o.roll == 0;
    std::unique_ptr<hemiview::FisheyeModel> model;
    if (!ideal) {
        hemiview::Lens lens;
        lens.model = options.lens;
        lens.fov = options.lensFov;
        model = std::make_unique<hemiview::FisheyeModel>(lens, hemiview::Circle{options.centerX, options.centerY, R},
                                                         options.mount, o);
    }
    // Where the camera is.
    double east = 0, north = 0, up = 0;
    if (options.mount == hemiview::Mount::kFloor) up = -kDepth + 0.05;
    if (options.mount == hemiview::Mount::kWall) north = -kHalfHeight + 0.05, up = -kDepth + 1.6;
    for (int py = 0; py < options.height; ++py) {
        uint8_t* out = image.row(py);
        for (int px = 0; px < options.width; ++px, out += 3) {
            double cx = px - options.centerX;
            double cy = py - options.centerY;
            double distance = std::sqrt(cx * cx + cy * cy);
            // Coverage of the pixel by the disc, linear across one pixel: the
            // value is half the inside one exactly at the radius.
            double coverage = std::clamp(R + 0.5 - distance, 0.0, 1.0);
            Colour sum{0, 0, 0};
            if (coverage > 0) {
                for (int sy = 0; sy < n; ++sy) {
                    for (int sx = 0; sx < n; ++sx) {
                        double ox = cx + (sx + 0.5) / n - 0.5;
                        double oy = cy + (sy + 0.5) / n - 0.5;
                        double d = std::sqrt(ox * ox + oy * oy);
                        double rho = d / R;
                        if (rho >= 1) rho = 0.999999;
                        hemiview::Direction ray;
                        if (ideal) {
                            const Direction r = Ray(options.lens, half, sinHalf, rho, ox, oy, d);
                            ray = {r.x, -r.y, -r.z};
                        } else {
                            const double scale = d > 0 ? rho * R / d : 0;
                            if (!model->Unproject(options.centerX + ox * scale, options.centerY + oy * scale, &ray))
                                ray = {0, 0, 0};
                        }
                        Colour c = SceneColour(east, north, up, ray);
                        sum.r += c.r;
                        sum.g += c.g;
                        sum.b += c.b;
                    }
                }
                double shade = coverage * (1.0 - options.vignette * std::min(1.0, distance * distance / (R * R)));
                double scale = shade / (n * n);
                sum = {sum.r * scale, sum.g * scale, sum.b * scale};
            }
            double channels[3] = {sum.r, sum.g, sum.b};
            for (int k = 0; k < 3; ++k) {
                double v = channels[k];
                if (options.noise > 0) v += noise(random);
                out[k] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        }
    }
    return image;
}

}  // namespace hvtool
