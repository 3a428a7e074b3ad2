/*
 * Turns query strings into view settings, and view settings into tiles to render. The query
 * functions split their input with SplitQuery and answer bad input with false and a message in
 * error. TilesFor lays out a ViewState as tiles, and Footprint traces the borders of such tiles
 * back onto the fisheye image; PointAt goes from an image point to a pan and tilt. The functions
 * keep no state between calls and take no lock, so a ViewState shared by threads needs guarding by
 * the caller.
 */
#include "view_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hvserve {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// The result is in [0, 360): -30 becomes 330. A tiny negative such as -1e-20 gives exactly 360
// when 360 is added, which the last test turns into 0.
double Normalize360(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a < 0) a += 360.0;
    if (a >= 360.0) a = 0.0;
    return a;
}

// Splits "a=1&b=2" into pairs; false for a part without '=' or an empty name.
bool SplitQuery(const std::string& query, std::vector<std::pair<std::string, std::string>>* pairs,
                std::string* error) {
    pairs->clear();
    if (query.empty()) return true;
    size_t begin = 0;
    // Nothing is percent-decoded here. A value may be empty or hold '=' itself: "a=b=c" is a with
    // the value b=c. A trailing '&' leaves an empty last part, which is refused.
    for (;;) {
        size_t end = query.find('&', begin);
        std::string part = query.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        size_t eq = part.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "malformed parameter '" + part + "' (expected name=value)";
            return false;
        }
        std::string name = part.substr(0, eq);
        for (const auto& p : *pairs) {
            if (p.first == name) {
                *error = "parameter '" + name + "' given twice";
                return false;
            }
        }
        pairs->emplace_back(name, part.substr(eq + 1));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return true;
}

// A plain decimal number: digits with an optional sign, point and exponent;
// no hexadecimal, no "nan" or "inf", nothing after it, and finite.
bool ParseDecimal(const std::string& name, const std::string& text, double* value, std::string* error) {
    // The character test keeps out what strtod would take beyond plain decimals, such as leading
    // blanks and hexadecimal. "1-2" passes it, but strtod stops after the 1 and the end test
    // fails; 1e999 overflows to infinity and fails isfinite.
    bool ok = !text.empty() && text.size() <= 32 &&
              text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
              text.find_first_of("0123456789") != std::string::npos;
    if (ok) {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        ok = end == text.c_str() + text.size() && std::isfinite(v);
        if (ok) *value = v;
    }
    if (!ok) *error = name + ": '" + text.substr(0, 32) + "' is not a finite number";
    return ok;
}

bool InRange(const std::string& name, double value, double low, double high, std::string* error) {
    if (value >= low && value <= high) return true;
    char message[96];
    std::snprintf(message, sizeof message, " must be between %g and %g", low, high);
    *error = name + message;
    return false;
}

}  // namespace

// Tilt counts up from the horizon, so a ceiling camera starts looking 45 degrees down, a floor
// camera 45 degrees up and a wall camera level.
ViewState InitialState(hemiview::Mount mount) {
    ViewState state;
    state.tilt = mount == hemiview::Mount::kCeiling ? -45.0 : mount == hemiview::Mount::kFloor ? 45.0 : 0.0;
    return state;
}

bool ApplyControl(const std::string& query, ViewState* state, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitQuery(query, &pairs, error)) return false;
    // Changes go to a copy that replaces *state after the last parameter has passed, so
    // pan=10&tilt=100 changes nothing, the tilt being out of range. Parameters not given keep
    // their values, and an empty query succeeds.
    ViewState next = *state;
    for (const auto& [name, value] : pairs) {
        if (name == "layout") {
            bool known = false;
            for (hemiview::LayoutKind kind : {hemiview::LayoutKind::kView, hemiview::LayoutKind::kPanorama,
                                              hemiview::LayoutKind::kDoublePanorama, hemiview::LayoutKind::kQuad}) {
                if (value == hemiview::Name(kind)) {
                    next.layout = kind;
                    known = true;
                }
            }
            if (!known) {
                *error = "layout: '" + value.substr(0, 32) + "' is not view, panorama, double-panorama or quad";
                return false;
            }
            continue;
        }
        double number = 0.0;
        if (name == "pan") {
            if (!ParseDecimal(name, value, &number, error) || !InRange(name, number, -kPanLimit, kPanLimit, error))
                return false;
            next.pan = Normalize360(number);
        } else if (name == "tilt") {
            if (!ParseDecimal(name, value, &number, error) || !InRange(name, number, -90.0, 90.0, error))
                return false;
            next.tilt = number;
        } else if (name == "fov") {
            if (!ParseDecimal(name, value, &number, error) || !InRange(name, number, kMinFov, kMaxFov, error))
                return false;
            next.fov = number;
        } else {
            *error = "unknown parameter '" + name.substr(0, 32) + "' (pan, tilt, fov, layout)";
            return false;
        }
    }
    *state = next;
    return true;
}

// Can write *x or *y and still return false, so the caller must not use them after a failure.
bool ParsePoint(const std::string& query, int width, int height, double* x, double* y, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitQuery(query, &pairs, error)) return false;
    bool haveX = false, haveY = false;
    for (const auto& [name, value] : pairs) {
        if (name == "x") {
            if (!ParseDecimal(name, value, x, error)) return false;
            haveX = true;
        } else if (name == "y") {
            if (!ParseDecimal(name, value, y, error)) return false;
            haveY = true;
        } else {
            *error = "unknown parameter '" + name.substr(0, 32) + "' (x, y)";
            return false;
        }
    }
    if (!haveX || !haveY) {
        *error = "needs x and y";
        return false;
    }
    // Pixel centres lie on whole numbers, so a frame 640 wide runs from -0.5 up to, but not
    // including, 639.5. In this negated form, NaN would also count as outside.
    if (!(*x >= -0.5 && *x < width - 0.5 && *y >= -0.5 && *y < height - 0.5)) {
        *error = "the point is outside the " + std::to_string(width) + "x" + std::to_string(height) + " frame";
        return false;
    }
    return true;
}

bool ParseStreamQuery(const std::string& query, bool* overview, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitQuery(query, &pairs, error)) return false;
    *overview = false;
    for (const auto& [name, value] : pairs) {
        if (name != "overview") {
            *error = "unknown parameter '" + name.substr(0, 32) + "' (overview)";
            return false;
        }
        if (value != "0" && value != "1") {
            *error = "overview must be 0 or 1";
            return false;
        }
        *overview = value == "1";
    }
    return true;
}

hemiview::Size LayoutSizes::Of(hemiview::LayoutKind kind) const {
    switch (kind) {
        case hemiview::LayoutKind::kView: return view;
        case hemiview::LayoutKind::kQuad: return quad;
        case hemiview::LayoutKind::kPanorama: return panorama;
        case hemiview::LayoutKind::kDoublePanorama: return doublePanorama;
    }
    return view;
}

namespace {

// Scaled down, keeping its shape, to fit within limit x limit.
hemiview::Size Fit(hemiview::Size size, int limit) {
    const int longest = std::max(size.width, size.height);
    if (longest <= limit) return size;
    // One scale serves both sides: 4000 x 1000 with limit 2000 becomes 2000 x 500. The minimum of
    // 1 keeps a very thin shape from rounding to a side of 0.
    const double scale = static_cast<double>(limit) / longest;
    return {std::max(1, static_cast<int>(std::lround(size.width * scale))),
            std::max(1, static_cast<int>(std::lround(size.height * scale)))};
}

}  // namespace

LayoutSizes MakeLayoutSizes(const hemiview::CameraConfig& base) {
    LayoutSizes sizes;
    hemiview::Size view = hemiview::DefaultViewSize(base.inputWidth, base.inputHeight);
    sizes.view = Fit(view, kMaxOutputSide);
    sizes.quad = Fit({2 * view.width, 2 * view.height}, kMaxOutputSide);
    hemiview::PanoramaRange range = hemiview::DefaultPanoramaRange(base.lens, base.mount);
    hemiview::Size pano = Fit(hemiview::DefaultPanoramaSize(base.lens, base.circle, base.mount, range),
                              kMaxOutputSide);
    sizes.panorama = pano;
    // Half the width and twice the height keep the scale of the single panorama: 2000 x 500
    // becomes 1000 x 1000.
    sizes.doublePanorama = {std::max(1, pano.width / 2), 2 * pano.height};
    return sizes;
}

std::vector<hemiview::Tile> TilesFor(const ViewState& state, hemiview::Size size,
                                     const hemiview::PanoramaRange& panorama) {
    hemiview::ViewAngles angles;
    angles.pan = state.pan;
    angles.tilt = state.tilt;
    angles.fov = state.fov;
    hemiview::PanoramaRange range = panorama;
    switch (state.layout) {
        case hemiview::LayoutKind::kView: break;
        case hemiview::LayoutKind::kQuad: range.start = state.pan; break;
        // Puts pan in the middle of the span: pan 10 with a span of 360 starts at -170, wrapped to
        // 190. The double panorama starts 90 degrees before pan, which is then the middle of the
        // first 180 degrees.
        case hemiview::LayoutKind::kPanorama: range.start = Normalize360(state.pan - range.span / 2); break;
        case hemiview::LayoutKind::kDoublePanorama: range.start = Normalize360(state.pan - 90.0); break;
    }
    return hemiview::MakeLayout(state.layout, size.width, size.height, angles, range);
}

// Goes by the first tile and gives the mean over its width: a 90-degree view 900 pixels wide gives
// 0.1. No tiles or a width of 0 gives 0, which avoids the division.
double DegreesPerPixel(const std::vector<hemiview::Tile>& tiles) {
    if (tiles.empty() || tiles[0].width <= 0) return 0.0;
    const hemiview::Tile& tile = tiles[0];
    if (tile.kind == hemiview::Tile::Kind::kView) return tile.view.fov / tile.width;
    return tile.panorama.span / tile.width;
}

// The unit vector through point (u, v) of a view. Pan 0 looks north and 90 east. Whole u and v are
// pixel centres, so the middle of a 1000-pixel width is 499.5.
hemiview::Direction ViewRay(const hemiview::Tile& tile, double u, double v) {
    const double p = tile.view.pan * kDegree, t = tile.view.tilt * kDegree;
    const double forward[3] = {std::sin(p) * std::cos(t), std::cos(p) * std::cos(t), std::sin(t)};
    // right has no vertical part and does not depend on tilt, so the three axes stay perpendicular
    // even looking straight up or down.
    const double right[3] = {std::cos(p), -std::sin(p), 0.0};
    // up = right x forward
    const double up[3] = {right[1] * forward[2] - right[2] * forward[1],
                          right[2] * forward[0] - right[0] * forward[2],
                          right[0] * forward[1] - right[1] * forward[0]};
    // Distance to the image plane in pixels: 1000 pixels at 90 degrees give 500 / tan 45 = 500, so
    // the left edge, u = -0.5, lies 45 degrees off the axis. The same f serves both directions,
    // which makes fov the horizontal angle; it has to stay below 180.
    const double f = (tile.width / 2.0) / std::tan(tile.view.fov * kDegree / 2.0);
    const double a = (u - (tile.width - 1) / 2.0) / f, b = (v - (tile.height - 1) / 2.0) / f;
    double ray[3];
    for (int i = 0; i < 3; ++i) ray[i] = forward[i] + a * right[i] - b * up[i];
    const double length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    hemiview::Direction d;
    d.east = ray[0] / length;
    d.north = ray[1] / length;
    d.up = ray[2] / length;
    return d;
}

namespace {

constexpr int kStepsPerSide = 32;

// Directions around a tile's border, clockwise from its top-left corner, the
// first repeated at the end.
std::vector<hemiview::Direction> Border(const hemiview::Tile& tile) {
    std::vector<hemiview::Direction> border;
    // (s, t) runs around the unit square; for a view it maps to pixel edges,
    // for a panorama to its azimuths and elevations.
    auto at = [&](double s, double t) {
        if (tile.kind == hemiview::Tile::Kind::kView) {
            border.push_back(ViewRay(tile, -0.5 + s * tile.width, -0.5 + t * tile.height));
        } else {
            const hemiview::PanoramaRange& r = tile.panorama;
            double elevation;
            // A cylindrical panorama spaces its rows evenly in the tangent of the elevation: from
            // 45 to -45 degrees, a quarter of the way down is atan(0.5), about 26.6 degrees, not
            // 22.5.
            if (r.projection == hemiview::Projection::kCylindrical) {
                double high = std::tan(r.high * kDegree), low = std::tan(r.low * kDegree);
                elevation = std::atan(high - (high - low) * t) / kDegree;
            } else {
                elevation = r.high - (r.high - r.low) * t;
            }
            border.push_back(hemiview::DirectionOf(r.start + r.span * s, elevation));
        }
    };
    for (int i = 0; i < kStepsPerSide; ++i) at(static_cast<double>(i) / kStepsPerSide, 0.0);
    for (int i = 0; i < kStepsPerSide; ++i) at(1.0, static_cast<double>(i) / kStepsPerSide);
    for (int i = 0; i < kStepsPerSide; ++i) at(1.0 - static_cast<double>(i) / kStepsPerSide, 1.0);
    // The other sides leave their end corner to the next one. This one goes on to i = 32, where 1
    // - 32 / 32 is exactly 0, so the last point repeats the first without rounding; Footprint
    // relies on that when it compares them.
    for (int i = 0; i <= kStepsPerSide; ++i) at(0.0, 1.0 - static_cast<double>(i) / kStepsPerSide);
    return border;
}

}  // namespace

std::vector<std::vector<Polyline>> Footprint(const hemiview::FisheyeModel& model,
                                             const std::vector<hemiview::Tile>& tiles) {
    // Holds one entry per tile, in the same order; a tile whose border the lens does not see at
    // all gets an empty one, so indexes still match.
    std::vector<std::vector<Polyline>> outlines;
    for (const hemiview::Tile& tile : tiles) {
        std::vector<Polyline> lines;
        Polyline current;
        for (const hemiview::Direction& d : Border(tile)) {
            double x = 0.0, y = 0.0;
            if (model.Project(d, &x, &y)) {
                current.emplace_back(x, y);
            } else if (!current.empty()) {
                lines.push_back(std::move(current));
                current.clear();
            }
        }
        if (!current.empty()) {
            // The border is a loop: a line that runs through its start joins
            // the first one.
            if (!lines.empty() && lines.front().front() == current.back()) {
                // If points 40 to 60 of the border's 129 are out of sight, lines holds 0 to 39 and
                // current 61 to 128. Point 128 is point 0 again, so the result runs 61 to 128 and
                // then 1 to 39; begin() + 1 drops the repeat.
                current.insert(current.end(), lines.front().begin() + 1, lines.front().end());
                lines.front() = std::move(current);
            } else {
                lines.push_back(std::move(current));
            }
        }
        outlines.push_back(std::move(lines));
    }
    return outlines;
}

// Changes pan and tilt and leaves fov and layout alone; on false, *state is untouched.
bool PointAt(const hemiview::FisheyeModel& model, double x, double y, ViewState* state) {
    hemiview::Direction d;
    if (!model.Unproject(x, y, &d)) return false;
    double pan = 0.0, tilt = 0.0;
    hemiview::AnglesOf(d, &pan, &tilt);
    if (!std::isfinite(pan) || !std::isfinite(tilt)) return false;
    state->pan = Normalize360(pan);
    state->tilt = std::max(-90.0, std::min(90.0, tilt));
    return true;
}

}  // namespace hvserve
