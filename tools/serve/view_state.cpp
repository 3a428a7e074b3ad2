/*
 * Parses the query strings of the page's requests and applies them to a state that holds one
 * camera description for each layout. A query is split and percent-decoded first, then its values
 * go through strict parsers that report the first problem as text for the client. Control changes
 * are made on a copy and stored only when the whole request is valid, so a refused request changes
 * nothing. Further helpers settle the output size to show, compare descriptions, and turn a
 * clicked fisheye point into new steering angles.
 */
#include "view_state.h"

#include "overlay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace hvserve {

namespace {

using hemiview::CameraDescription;
using hemiview::LayoutKind;

// The layouts a request can name. Their values also index ViewState::layouts, so that container
// needs a place for each of them.
constexpr LayoutKind kLayouts[] = {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kDoublePanorama,
                                   LayoutKind::kQuad};

// Undoes the percent-encoding of a query's part (RFC 3986: "%2C" is ",";
// "+" stays itself); false for a '%' without two hexadecimal digits.
bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    // Each escape is decoded once: "%252C" gives "%2C", not a comma.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so "%2" at the end is refused. The casts matter
        // because std::isxdigit is undefined for negative char values.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        *out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

// Splits "a=1&b=2" into decoded pairs; false for a part without '=', an
// empty name, a bad percent-encoding or a name given twice.
bool SplitQuery(const std::string& query, std::vector<std::pair<std::string, std::string>>* pairs,
                std::string* error) {
    pairs->clear();
    // No query at all is valid and gives no pairs. A trailing '&' is not: "a=1&" leaves an empty
    // last part without '='.
    if (query.empty()) return true;
    size_t begin = 0;
    for (;;) {
        size_t end = query.find('&', begin);
        std::string part = query.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // Splitting comes before decoding, so an encoded '&' or '=' stays part of its name or
        // value. Only the first '=' separates: "a=b=c" has the value "b=c".
        size_t eq = part.find('=');
        std::string name, value;
        if (eq == std::string::npos || eq == 0 || !PercentDecode(part.substr(0, eq), &name) ||
            !PercentDecode(part.substr(eq + 1), &value) || name.empty()) {
            *error = "malformed parameter '" + part.substr(0, 64) + "' (expected name=value)";
            return false;
        }
        // Names are compared after decoding, so "p%61n=1&pan=2" counts as pan given twice.
        for (const auto& p : *pairs) {
            if (p.first == name) {
                *error = "parameter '" + name.substr(0, 32) + "' given twice";
                return false;
            }
        }
        pairs->emplace_back(std::move(name), std::move(value));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return true;
}

// A plain decimal number: digits with an optional sign, point and exponent;
// no hexadecimal, no "nan" or "inf", nothing after it, and finite.
bool ParseDecimal(const std::string& name, const std::string& text, double* value, std::string* error) {
    // The permitted characters keep out what strtod would otherwise take, such as leading spaces,
    // "0x10" and "inf".
    bool ok = !text.empty() && text.size() <= 32 &&
              text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
              text.find_first_of("0123456789") != std::string::npos;
    if (ok) {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        // strtod must use up the whole text, which refuses "1-2", and the result must be finite,
        // which refuses "1e999". On failure *value keeps what it had.
        ok = end == text.c_str() + text.size() && std::isfinite(v);
        if (ok) *value = v;
    }
    if (!ok) *error = name + ": '" + text.substr(0, 32) + "' is not a finite number";
    return ok;
}

// "W,H"-like pairs: two plain decimals with sep between them.
bool ParsePair(const std::string& name, const std::string& text, char sep, double* a, double* b,
               std::string* error) {
    const size_t mark = text.find(sep);
    if (mark == std::string::npos || text.find(sep, mark + 1) != std::string::npos) {
        *error = name + ": '" + text.substr(0, 32) + "' is not two numbers with '" + sep + "' between them";
        return false;
    }
    // When the second number is bad, *a has already been written, so callers must not use either
    // output after a false.
    return ParseDecimal(name, text.substr(0, mark), a, error) && ParseDecimal(name, text.substr(mark + 1), b, error);
}

bool ParseSize(const std::string& text, std::optional<hemiview::Size>* size, std::string* error) {
    if (text == "auto") {
        size->reset();
        return true;
    }
    const size_t mark = text.find('x');
    // Without an 'x' the height is empty and is refused below. In "640x480x2" the height is
    // "480x2", refused for its letter.
    const std::string w = text.substr(0, mark), h = mark == std::string::npos ? "" : text.substr(mark + 1);
    // Gives 0 for anything unusable, which the check below turns into one error. At most five
    // digits reach atoi, so it cannot overflow.
    auto side = [](const std::string& digits) {
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        const int v = std::atoi(digits.c_str());
        return v <= kMaxShownSide ? v : 0;
    };
    const int width = side(w), height = side(h);
    if (width < 1 || height < 1) {
        *error = "size: '" + text.substr(0, 32) + "' is not auto or WxH with sides from 1 to " +
                 std::to_string(kMaxShownSide);
        return false;
    }
    *size = hemiview::Size{width, height};
    return true;
}

template <class Enum, size_t N>
bool ParseName(const std::string& name, const std::string& text, const Enum (&choices)[N], Enum* value,
               std::string* error) {
    // Collected during the search, so that a failed match can tell the client which names would
    // have worked.
    std::string list;
    for (Enum choice : choices) {
        if (text == hemiview::Name(choice)) {
            *value = choice;
            return true;
        }
        list += std::string(list.empty() ? "" : ", ") + hemiview::Name(choice);
    }
    *error = name + ": '" + text.substr(0, 32) + "' is not one of " + list;
    return false;
}

// Scaled down, keeping its shape, to fit within limit x limit.
hemiview::Size Fit(hemiview::Size size, int limit) {
    // Only ever shrinks. For a limit of 1000, 4000x3000 has the scale 0.25 and becomes 1000x750,
    // while 5000x1 would round to a height of 0 and is held at 1.
    const int longest = std::max(size.width, size.height);
    if (longest <= limit) return size;
    const double scale = static_cast<double>(limit) / longest;
    return {std::max(1, static_cast<int>(std::lround(size.width * scale))),
            std::max(1, static_cast<int>(std::lround(size.height * scale)))};
}

constexpr int kStepsPerSide = 32;

}  // namespace

// Each layout starts from the same camera and differs only in its layout field. From then on each
// keeps its own steering and size, so switching away and back restores them.
ViewState InitialState(const CameraDescription& camera) {
    ViewState state;
    for (LayoutKind kind : kLayouts) {
        CameraDescription& d = state.layouts[static_cast<size_t>(kind)];
        d = camera;
        d.layout = kind;
    }
    state.layout = camera.layout;
    return state;
}

bool ApplyControl(const std::string& query, ViewState* state, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitQuery(query, &pairs, error)) return false;
    LayoutKind layout = state->layout;
    // The layout is read in a pass of its own, because the other parameters apply to the layout
    // named in the request wherever it stands: "pan=30&layout=quad" steers the quad, not the
    // current layout.
    for (const auto& [name, value] : pairs)
        if (name == "layout" && !ParseName(name, value, kLayouts, &layout, error)) return false;
    // All changes go into this copy. An early return below drops it and leaves *state as it was.
    CameraDescription next = state->layouts[static_cast<size_t>(layout)];
    bool elevation = false, lowOrHigh = false;
    std::vector<std::pair<std::string, double>> steering;  // by the layer's names, in their order
    for (const auto& [name, value] : pairs) {
        const bool steers = name == "pan" || name == "tilt" || name == "fov" || name == "start" ||
                            name == "span" || name == "low" || name == "high";
        if (name == "layout") continue;
        // Steering values are only collected here and applied together after the loop, so they
        // meet the description as one change.
        if (steers) {
            double number = 0.0;
            if (!ParseDecimal(name, value, &number, error)) return false;
            steering.emplace_back(name, number);
            lowOrHigh = lowOrHigh || name == "low" || name == "high";
        } else if (name == "elevation") {
            double low = 0.0, high = 0.0;
            if (!ParsePair(name, value, ',', &low, &high, error)) return false;
            steering.emplace_back("low", low);
            steering.emplace_back("high", high);
            // Remembered because elevation already added a low and a high. With a separate low or
            // high beside it, one name would carry two values, so that mix is refused below.
            elevation = true;
        } else if (name == "projection") {
            hemiview::Projection projection = hemiview::Projection::kEquirectangular;
            const hemiview::Projection choices[] = {hemiview::Projection::kEquirectangular,
                                                    hemiview::Projection::kCylindrical};
            if (!ParseName(name, value, choices, &projection, error)) return false;
            next.projection = projection;
        } else if (name == "size") {
            if (!ParseSize(value, &next.size, error)) return false;
        } else {
            *error = "unknown parameter '" + name.substr(0, 32) +
                     "' (pan, tilt, fov, start, span, low, high, elevation, projection, layout, size)";
            return false;
        }
    }
    if (elevation && lowOrHigh) {
        *error = "elevation gives low and high: not with low or high";
        return false;
    }
    // Both calls report a refused value by throwing std::invalid_argument; its text becomes the
    // client's error.
    try {
        // The layer's steering by name: a quad's start is its first pan.
        hemiview::SetSteering(&next, steering);
        hemiview::CheckDescription(next);
    } catch (const std::invalid_argument& refused) {
        *error = refused.what();
        return false;
    }
    // Reached only when everything was accepted. The description and the current layout change
    // together, so a request with a bad pan does not switch the layout either.
    state->layouts[static_cast<size_t>(layout)] = next;
    state->layout = layout;
    return true;
}

// The steering values are compared exactly, without a tolerance: pans of 10 and 10.0001 count as
// different.
bool SameValues(const CameraDescription& a, const CameraDescription& b) {
    return hemiview::SameCamera(a, b) && a.view.pan == b.view.pan && a.view.tilt == b.view.tilt &&
           a.view.fov == b.view.fov && a.start == b.start && a.span == b.span && a.low == b.low &&
           a.high == b.high && a.projection == b.projection;
}

CameraDescription Shown(const CameraDescription& description, const hemiview::Circle& circle, int inputWidth,
                        int inputHeight) {
    CameraDescription shown = description;
    // An explicit size is kept as it is. An automatic one is resolved from the camera and the
    // input, then limited; the caller's description stays automatic, since only the copy is
    // changed.
    if (!shown.size) shown.size = Fit(hemiview::ResolveOutputSize(description, circle, inputWidth, inputHeight),
                                      kMaxShownSide);
    return shown;
}

// *x and *y may already be written when this returns false, for instance when the point lies
// outside the frame, so use them only after true.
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
    // Whole numbers are pixel centres, so the frame reaches half a pixel beyond the first and
    // last: at a width of 640, x runs from -0.5 up to but not including 639.5.
    if (!(*x >= -0.5 && *x < width - 0.5 && *y >= -0.5 && *y < height - 0.5)) {
        *error = "the point is outside the " + std::to_string(width) + "x" + std::to_string(height) + " frame";
        return false;
    }
    return true;
}

// An empty query is valid and means no overview.
bool ParseStreamQuery(const std::string& query, bool* overview, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitQuery(query, &pairs, error)) return false;
    *overview = false;
    for (const auto& [name, value] : pairs) {
        if (name != "overview") {
            *error = "unknown parameter '" + name.substr(0, 32) + "' (overview)";
            return false;
        }
        // Only the two literal digits count; "true" or "01" is an error rather than a guess.
        if (value != "0" && value != "1") {
            *error = "overview must be 0 or 1";
            return false;
        }
        *overview = value == "1";
    }
    return true;
}

// An average across the first tile, which stands for the whole picture: a 90 degree view 900
// pixels wide gives 0.1. Without tiles or width it gives 0, which also avoids a division by zero.
double DegreesPerPixel(const std::vector<hemiview::Tile>& tiles) {
    if (tiles.empty() || tiles[0].width <= 0) return 0.0;
    const hemiview::Tile& tile = tiles[0];
    if (tile.kind == hemiview::Tile::Kind::kView) return tile.view.fov / tile.width;
    return tile.panorama.span / tile.width;
}

std::vector<std::vector<Polyline>> Footprint(const hemiview::Camera& camera) {
    return hvtool::TileOutlines(camera, kStepsPerSide);
}

// Steers the description so that the clicked point comes to the middle. False means that the point
// has no usable direction, and the description is then unchanged.
bool PointAt(const hemiview::FisheyeModel& model, double x, double y, CameraDescription* description) {
    hemiview::Direction direction;
    if (!model.Unproject(x, y, &direction)) return false;
    double pan = 0.0, tilt = 0.0;
    hemiview::AnglesOf(direction, &pan, &tilt);
    if (!std::isfinite(pan) || !std::isfinite(tilt)) return false;
    if (description->layout == LayoutKind::kView || description->layout == LayoutKind::kQuad) {
        hemiview::SetSteering(description, "pan", pan);
        // Keeps the tilt between straight down and straight up, even if rounding in the angle
        // computation goes slightly past 90.
        hemiview::SetSteering(description, "tilt", std::clamp(tilt, -90.0, 90.0));
    } else {
        // A panorama is steered by its left edge, so half the span is taken off to centre the
        // point: pan 30 with a span of 180 gives a start of -60. The tilt is not used here.
        hemiview::SetSteering(description, "start", pan - hemiview::ResolvePanoramaRange(*description).span / 2);
    }
    return true;
}

}  // namespace hvserve
