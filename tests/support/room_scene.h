// A small ray tracer of a box room for the levelling tests: a fisheye frame
// of a room of tiled walls (vertical and horizontal edges), door frames and
// wall corners, a checkerboard floor and a ceiling with beams, seen by a
// camera of a given lens, mount and orientation. The geometry is written out
// here from the conventions of docs/camera.md, on its own: the lens's
// inverse, the mount's ideal basis and C = Rot_U(-yaw) C0 Rx(pitch) Rz(roll).
// Each pixel averages samples x samples rays (antialiased edges, and an
// antialiased rim of the circle on black).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hemiview_camera.h"

namespace hvtest {

struct RoomCamera {
    hemiview::Lens lens;
    hemiview::Circle circle;
    hemiview::Mount mount = hemiview::Mount::kCeiling;
    hemiview::Orientation orientation;
    // Where the lens stands in the room (east, north, up in metres; the room
    // spans [0, 6] x [0, 5] x [0, 3]). Unset: the mount's place (ceiling:
    // near the middle of the ceiling; wall: on the south wall at 1.9 m;
    // floor: near the middle of the floor).
    bool placed = false;
    double at[3] = {0, 0, 0};
    // False: the walls are one plain gray, without tiles, doors or corners
    // to see (a room with no vertical lines).
    bool walls = true;
};

namespace room_detail {

constexpr double kPi = 3.14159265358979323846;
inline double Rad(double d) { return d * kPi / 180; }

// The lens angle of image radius r (pixels), by the formulas of each model.
inline bool LensAngle(const hemiview::Lens& lens, double radius, double r, double* theta) {
    using hemiview::LensModel;
    const double tmax = Rad(lens.fov) / 2;
    switch (lens.model) {
        case LensModel::kEquidistant: *theta = r / radius * tmax; break;
        case LensModel::kEquisolid: {
            const double s = r / radius * std::sin(tmax / 2);
            if (s > 1) return false;
            *theta = 2 * std::asin(s);
            break;
        }
        case LensModel::kOrthographic: {
            const double s = r / radius * std::sin(tmax);
            if (s > 1) return false;
            *theta = std::asin(s);
            break;
        }
        case LensModel::kStereographic: *theta = 2 * std::atan(r / radius * std::tan(tmax / 2)); break;
        case LensModel::kPolynomial: {
            auto f = [&](double t) {
                const double t2 = t * t;
                return lens.focal * t * (1 + t2 * (lens.k[0] + t2 * (lens.k[1] + t2 * (lens.k[2] + t2 * lens.k[3]))));
            };
            double lo = 0, hi = lens.fov > 0 ? Rad(lens.fov) / 2 : kPi;
            if (f(hi) < r) return false;
            for (int i = 0; i < 60; ++i) {
                const double mid = (lo + hi) / 2;
                (f(mid) < r ? lo : hi) = mid;
            }
            *theta = (lo + hi) / 2;
            return true;
        }
        default: return false;
    }
    return *theta <= tmax;
}

struct M3 {
    double m[3][3];
};
inline M3 Mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}
// Columns: the camera's x, y, z in (east, north, up).
inline M3 Pose(hemiview::Mount mount, const hemiview::Orientation& o) {
    M3 ideal;
    switch (mount) {
        case hemiview::Mount::kFloor: ideal = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}; break;
        case hemiview::Mount::kWall: ideal = {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}; break;
        default: ideal = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}; break;
    }
    const double a = -Rad(o.yaw), b = Rad(o.pitch), g = Rad(o.roll);
    const M3 rotU = {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
    const M3 rx = {{{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}}};
    const M3 rz = {{{std::cos(g), -std::sin(g), 0}, {std::sin(g), std::cos(g), 0}, {0, 0, 1}}};
    return Mul(Mul(Mul(rotU, ideal), rx), rz);
}

// The brightness of the room's surface where a ray from p along d meets it.
inline double Shade(const double p[3], const double d[3], bool walls) {
    const double size[3] = {6, 5, 3};
    double best = 1e300;
    int axis = 0;
    bool high = false;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0) continue;
        const double bound = d[i] > 0 ? size[i] : 0;
        const double t = (bound - p[i]) / d[i];
        if (t > 0 && t < best) best = t, axis = i, high = d[i] > 0;
    }
    const double h[3] = {p[0] + best * d[0], p[1] + best * d[1], p[2] + best * d[2]};
    auto checker = [](double a, double b, double step) {
        return (static_cast<long>(std::floor(a / step)) + static_cast<long>(std::floor(b / step))) & 1;
    };
    if (axis == 2) {
        if (!high) return checker(h[0] + 0.13, h[1] + 0.27, 0.6) ? 200 : 70;  // the floor
        // The ceiling: light, with beams running north-south every 1.5 m.
        const double x = std::fmod(h[0] + 0.4, 1.5);
        return x < 0.15 ? 120 : 225;
    }
    if (!walls) return 160;
    // Walls: a along the wall, b the height.
    const double a = axis == 0 ? h[1] : h[0];
    const double b = h[2];
    const int wall = axis * 2 + (high ? 1 : 0);  // 0 west, 1 east, 2 south, 3 north
    static const double kLight[4] = {210, 185, 235, 195}, kDark[4] = {95, 60, 125, 80};
    // A door on every wall but the south one: a dark frame round a mid panel.
    const double doorAt[4] = {1.6, 2.3, -10, 3.4};
    const double da = a - doorAt[wall];
    if (da > 0 && da < 0.95 && b < 2.1) {
        if (da < 0.08 || da > 0.87 || b > 2.02) return 30;
        return 150;
    }
    // Tiles 0.5 m, offset per wall so that no edge runs into a corner.
    return checker(a + 0.11 * (wall + 1), b + 0.07 * wall, 0.5) ? kLight[wall] : kDark[wall];
}

}  // namespace room_detail

namespace room_detail {

inline bool Ray(const RoomCamera& camera, const M3& c, double x, double y, double world[3]) {
    const hemiview::Circle& k = camera.circle;
    const double dx = x - k.centerX, dy = (y - k.centerY) / camera.lens.aspect;
    const double r = std::sqrt(dx * dx + dy * dy);
    double theta;
    if (r > k.radius || !LensAngle(camera.lens, k.radius, r, &theta)) return false;
    const double s = r > 0 ? std::sin(theta) / r : 0;
    const double cam[3] = {dx * s, dy * s, std::cos(theta)};
    for (int row = 0; row < 3; ++row) world[row] = c.m[row][0] * cam[0] + c.m[row][1] * cam[1] + c.m[row][2] * cam[2];
    return true;
}

}  // namespace room_detail

// The world direction (east, north, up) that frame point (x, y) sees; false
// outside the circle.
inline bool RoomRay(const RoomCamera& camera, double x, double y, double world[3]) {
    return room_detail::Ray(camera, room_detail::Pose(camera.mount, camera.orientation), x, y, world);
}

// An RGB frame (rows of width * 3 bytes) of the room; pixels outside the
// circle are black. Each colour channel holds the brightness, tinted a
// little (R a touch above it, B below).
inline std::vector<uint8_t> RenderRoom(const RoomCamera& camera, int width, int height, int samples = 3) {
    using namespace room_detail;
    const M3 pose = Pose(camera.mount, camera.orientation);
    double at[3];
    if (camera.placed) {
        std::copy(camera.at, camera.at + 3, at);
    } else if (camera.mount == hemiview::Mount::kWall) {
        at[0] = 3.1, at[1] = 0.25, at[2] = 1.9;
    } else if (camera.mount == hemiview::Mount::kFloor) {
        at[0] = 2.7, at[1] = 2.2, at[2] = 0.3;
    } else {
        at[0] = 2.7, at[1] = 2.2, at[2] = 2.75;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int j = 0; j < samples; ++j)
                for (int i = 0; i < samples; ++i) {
                    double w[3];
                    if (Ray(camera, pose, x - 0.5 + (i + 0.5) / samples, y - 0.5 + (j + 0.5) / samples, w))
                        sum += Shade(at, w, camera.walls);
                }
            const double v = sum / (samples * samples);
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(std::clamp(std::lround(v * 1.04), 0L, 255L));
            p[1] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            p[2] = static_cast<uint8_t>(std::clamp(std::lround(v * 0.9), 0L, 255L));
        }
    return rgb;
}

}  // namespace hvtest
