/*
 * Turns entries of a JSON case table into camera descriptions and draws the synthetic input frame
 * the cases are rendered from. ParseCase reads the keys that belong to the case itself and leaves
 * the rest to Apply, which runs once for the case and a second time, with a narrower set of keys,
 * for its steer. InputFrame paints one RGB picture from the ParseInput geometry and then converts
 * it to the requested pixel format. Nothing is shared between calls, so equal arguments give equal
 * results.
 */
#include "policy/policy_case.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using hemiview::CameraDescription;
using json = nlohmann::json;

namespace hvpolicy {
namespace {

// The values of a description that a case and its "steer" may give.
void Apply(const json& values, CameraDescription* d, bool steering, const std::string& folder) {
    // nlohmann::json keeps object keys sorted, so values are applied in alphabetical order and not
    // in the order of the file. An absent key leaves its field as it was, which lets a steer
    // change a few values of a finished description.
    for (auto it = values.begin(); it != values.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        // The order of this chain is the rule for steering: keys tested before the steering check
        // may appear in a case and in its steer, keys after it just in a case. A steer with
        // "layout" reaches the check and throws. At the end, name, format, steer and fade_in are
        // let through because ParseCase reads them itself.
        if (key == "pan") d->view.pan = v.get<double>();
        else if (key == "tilt") d->view.tilt = v.get<double>();
        else if (key == "fov") d->view.fov = v.get<double>();
        else if (key == "start") d->start = v.get<double>();
        else if (key == "span") d->span = v.get<double>();
        else if (key == "low") d->low = v.get<double>();
        else if (key == "high") d->high = v.get<double>();
        else if (key == "projection") d->projection = hemiview::ParseProjection(v.get<std::string>());
        else if (key == "orientation")
            d->orientation = {v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>()};
        else if (steering) throw std::invalid_argument("\"" + key + "\" does not steer a camera");
        else if (key == "layout") d->layout = hemiview::ParseLayoutKind(v.get<std::string>());
        else if (key == "size") d->size = hemiview::Size{v.at(0).get<int>(), v.at(1).get<int>()};
        else if (key == "ptz") d->ptz = hemiview::ClassicPtz{v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>()};
        else if (key == "lens") d->lens.model = hemiview::ParseLensModel(v.get<std::string>());
        else if (key == "lens_fov") d->lens.fov = v.get<double>();
        else if (key == "focal") d->lens.focal = v.get<double>();
        else if (key == "k") for (int i = 0; i < 4; ++i) d->lens.k[i] = v.at(i).get<double>();
        else if (key == "mount") d->mount = hemiview::ParseMount(v.get<std::string>());
        else if (key == "center") {
            d->centerX = v.at(0).get<double>();
            d->centerY = v.at(1).get<double>();
        } else if (key == "radius") d->radius = v.get<double>();
        else if (key == "interpolation") d->interpolation = hemiview::ParseInterpolation(v.get<std::string>());
        else if (key == "range") d->range = hemiview::ParseColorRange(v.get<std::string>());
        else if (key == "antialias") d->antialias = v.get<bool>();
        else if (key == "compact_map") d->compactMap = v.get<bool>();
        else if (key == "calibration") d->calibration = hemiview::ReadCalibration(folder + "/" + v.get<std::string>());
        else if (key != "name" && key != "format" && key != "steer" && key != "fade_in")
            throw std::invalid_argument("unknown key \"" + key + "\"");
    }
}

// Rounds to the nearest integer, then limits to a byte, so 255.7 becomes 255 and -3.2 becomes 0
// where a bare cast could wrap.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// Every key read here is required: at() throws when one is missing.
InputSpec ParseInput(const json& input) {
    InputSpec spec;
    spec.width = input.at("width").get<int>();
    spec.height = input.at("height").get<int>();
    spec.disc = {input.at("center").at(0).get<double>(), input.at("center").at(1).get<double>(),
                 input.at("radius").get<double>()};
    return spec;
}

Case ParseCase(const json& entry, const std::string& folder) {
    Case c;
    c.name = entry.at("name").get<std::string>();
    if (entry.contains("format")) c.format = hemiview::ParsePixelFormat(entry.at("format").get<std::string>());
    if (entry.contains("fade_in")) c.fadeIn = entry.at("fade_in").get<int>();
    Apply(entry, &c.description, false, folder);
    if (entry.contains("steer")) {
        // The copy makes steered a full description and not a list of changes: a case with pan 10
        // and tilt -30 and a steer of pan 50 yields pan 50, tilt -30. It has to follow the Apply
        // above.
        c.steered = c.description;
        Apply(entry.at("steer"), &*c.steered, true, folder);
    }
    return c;
}

std::vector<uint8_t> InputFrame(const InputSpec& input, hemiview::PixelFormat format) {
    const int w = input.width, h = input.height;
    // The picture: stripes and checks of colour with a little noise, inside
    // the disc; black outside.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
    // A fixed start gives the same noise, and so the same frame, on every run.
    uint32_t noise = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Stepped before the disc test, so a pixel's noise depends on its place in the scan
            // and not on where the disc lies. The unsigned arithmetic wraps modulo 2^32 by
            // definition.
            noise = noise * 1664525u + 1013904223u;
            if (std::hypot(x - input.disc.centerX, y - input.disc.centerY) > input.disc.radius) continue;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            const int n = static_cast<int>(noise >> 28);
            // With n from 0 to 15 the largest sums are 70 + 120 + 15 = 205, 60 + 149 + 15 = 224
            // and 90 + 100 + 15 = 205, so the casts lose nothing. The smallest are 70, 60 and 90,
            // which keeps the disc brighter than the black around it.
            p[0] = static_cast<uint8_t>(70 + ((x / 9 + y / 13) % 2) * 120 + n);
            p[1] = static_cast<uint8_t>(60 + (x * 3 + y) % 150 + n);
            p[2] = static_cast<uint8_t>(90 + ((x + 2 * y) / 21 % 3) * 50 + n);
        }
    }
    std::vector<uint8_t> out(hemiview::PackedFrameBytes(format, w, h), 0);
    // The planes of f point into out, so what is written through f is what gets returned; out must
    // not be resized from here on.
    const hemiview::Frame f = hemiview::PackedFrame(format, w, h, out.data(), out.size());
    using hemiview::PixelFormat;
    // For white the Y weights add up to 219, giving 235; black gives 16. The weights of U and of V
    // each add up to 0, so a grey pixel gives 128 in both.
    auto Y = [](const uint8_t* p) { return Clamp(16 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255); };
    auto U = [](const uint8_t* p) { return Clamp(128 + (-37.797 * p[0] - 74.203 * p[1] + 112.0 * p[2]) / 255); };
    auto V = [](const uint8_t* p) { return Clamp(128 + (112.0 * p[0] - 93.786 * p[1] - 18.214 * p[2]) / 255); };
    const int planes = hemiview::PlaneCount(format);
    if (planes == 1) {
        const int bpp = hemiview::BytesPerPixel(format, 0);
        // Where R, G, B (and the fourth byte) go in a pixel of the format.
        int r = 0, g = 1, b = 2, fourth = 3;
        switch (format) {
            case PixelFormat::kBGR: case PixelFormat::kBGRA: case PixelFormat::kBGRx: r = 2; b = 0; break;
            case PixelFormat::kARGB: case PixelFormat::kxRGB: r = 1; g = 2; b = 3; fourth = 0; break;
            case PixelFormat::kABGR: case PixelFormat::kxBGR: r = 3; g = 2; b = 1; fourth = 0; break;
            default: break;
        }
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            const uint8_t* p = &rgb[i * 3];
            uint8_t* o = &out[i * bpp];
            if (bpp == 1) {
                o[0] = Y(p);
                continue;
            }
            o[r] = p[0];
            o[g] = p[1];
            o[b] = p[2];
            // Alpha and padding of the input vary, so a front-end that keeps
            // or drops them differently writes other bytes.
            if (bpp == 4) o[fourth] = static_cast<uint8_t>(i * 37);
        }
        return out;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.planes[0].data[static_cast<size_t>(y) * w + x] = Y(&rgb[(static_cast<size_t>(y) * w + x) * 3]);
    const int cw = hemiview::PlaneWidth(format, w, 1), ch = hemiview::PlaneHeight(format, h, 1);
    const bool vFirst = format == PixelFormat::kYV12 || format == PixelFormat::kNV21;
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            // Chroma takes the top left pixel of each 2x2 block, not an average: sample (3, 2)
            // reads pixel (6, 4). The min keeps the read inside the picture at the right and
            // bottom edges.
            const uint8_t* p = &rgb[(static_cast<size_t>(std::min(2 * y, h - 1)) * w + std::min(2 * x, w - 1)) * 3];
            const uint8_t u = U(p), v = V(p);
            if (planes == 3) {
                f.planes[1].data[static_cast<size_t>(y) * cw + x] = vFirst ? v : u;
                f.planes[2].data[static_cast<size_t>(y) * cw + x] = vFirst ? u : v;
            } else {
                // With two planes, U and V share the second as byte pairs, so a row is 2 * cw
                // bytes and sample x starts at byte 2 * x.
                f.planes[1].data[(static_cast<size_t>(y) * cw + x) * 2] = vFirst ? v : u;
                f.planes[1].data[(static_cast<size_t>(y) * cw + x) * 2 + 1] = vFirst ? u : v;
            }
        }
    }
    return out;
}

}  // namespace hvpolicy
