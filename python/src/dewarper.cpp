/*
 * Turns fisheye frames handed over from Python into dewarped output through one hemiview::Camera,
 * which is replaced at most once after construction. The constructor reads the settings and builds
 * a camera; Render binds the buffers, settles the circle on the first frame if it was not fully
 * given, and draws. Setters go through Steer, which changes view_, panorama_ or ptz_ and has
 * ApplyTiles pass them to the camera. mutex_ guards this state and is held without the GIL, so
 * Python values are converted before Locked and Python results are built after it.
 */
#include "dewarper.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "convert.h"
#include "frames.h"

namespace hvpy {

namespace {

// The match is exact, so "Full" raises.
hemiview::ColorRange ParseRange(const std::string& name) {
    if (name == "limited") return hemiview::ColorRange::kLimited;
    if (name == "full") return hemiview::ColorRange::kFull;
    throw py::value_error("unknown color_range '" + name + "' (choose limited or full)");
}

}  // namespace

// The order of the steps matters: lens, mount, focal and k must be set before the default panorama
// range is asked for, that range before start, span, elevation and projection override parts of
// it, and all of them before the size and the camera are derived.
Dewarper::Dewarper(int width, int height, const std::string& format, const py::object& center,
                   const py::object& radius, const std::string& lens, const py::object& lensFov,
                   const std::string& mount, const std::string& layout, const py::object& size,
                   const std::string& interpolation, int threads, const py::kwargs& options)
    : width_(width), height_(height), threads_(threads) {
    if (width < 1 || height < 1) {
        throw py::value_error("the frame size " + std::to_string(width) + "x" + std::to_string(height) +
                              " must be at least 1x1");
    }
    if (threads < 0) throw py::value_error("threads must be 0 (one per core) or more, not " + std::to_string(threads));
    format_ = hemiview::ParsePixelFormat(format);
    lensModel_.model = hemiview::ParseLensModel(lens);
    lensModel_.fov = ToFinite(lensFov, "lens_fov");
    mount_ = hemiview::ParseMount(mount);
    layout_ = hemiview::ParseLayoutKind(layout);
    interpolation_ = hemiview::ParseInterpolation(interpolation);
    // centerX_ and centerY_ are set together or not at all, so later code tests centerX_ alone.
    if (!center.is_none()) {
        auto point = ToPair(center, "center");
        centerX_ = point.first;
        centerY_ = point.second;
    }
    if (!radius.is_none()) {
        radius_ = ToFinite(radius, "radius");
        if (!(*radius_ > 0)) throw py::value_error("radius must be positive");
    }
    if (!size.is_none()) givenSize_ = ToSize(size, "size");

    // Options of the lens, the tiles and the pixels, by name.
    bool panGiven = false, startGiven = false;
    double pan = 0.0;
    for (auto item : options) {
        const std::string key = py::str(item.first);
        const py::object value = py::reinterpret_borrow<py::object>(item.second);
        if (key == "pan") {
            pan = ToFinite(value, "pan");
            panGiven = true;
        } else if (key == "tilt") {
            view_.tilt = ToFinite(value, "tilt");
        } else if (key == "fov") {
            view_.fov = ToFinite(value, "fov");
        } else if (key == "focal") {
            lensModel_.focal = ToFinite(value, "focal");
        } else if (key == "k") {
            auto k = ToDoubles(value, "k", 4);
            for (int i = 0; i < 4; ++i) lensModel_.k[i] = k[i];
        } else if (key == "color_range") {
            range_ = ParseRange(ToName(value, "color_range"));
        } else if (key == "start" || key == "span" || key == "elevation" || key == "projection" || key == "ptz") {
            // Applied below, once the lens's default panorama range is known.
        } else {
            throw py::type_error("Dewarper() got an unexpected keyword argument '" + key + "'");
        }
    }
    panorama_ = hemiview::DefaultPanoramaRange(lensModel_, mount_);
    if (layout_ == hemiview::LayoutKind::kQuad) panorama_.start = 0.0;  // the first view looks north
    if (layout_ == hemiview::LayoutKind::kDoublePanorama && options.contains("span")) {
        throw py::value_error("a double panorama's halves span 180 degrees each: span is not an option of it");
    }
    if (options.contains("start")) {
        panorama_.start = ToFinite(options["start"], "start");
        startGiven = true;
    }
    if (options.contains("span")) panorama_.span = ToFinite(options["span"], "span");
    if (options.contains("elevation")) {
        auto range = ToPair(options["elevation"], "elevation");
        panorama_.low = range.first;
        panorama_.high = range.second;
    }
    if (options.contains("projection")) {
        panorama_.projection = hemiview::ParseProjection(ToName(options["projection"], "projection"));
    }
    // ptz=None counts as not given, so it may be passed with any lens and layout; the check
    // further down sees only a ptz_ that holds values.
    if (options.contains("ptz") && !py::reinterpret_borrow<py::object>(options["ptz"]).is_none()) {
        auto values = ToDoubles(options["ptz"], "ptz", 3);
        ptz_ = hemiview::ClassicPtz{values[0], values[1], values[2]};
    }
    // pan=90 alone gives start 90 and view pan 90; pan=90 with start=90 is accepted, while pan=90
    // with start=0 raises.
    if (layout_ == hemiview::LayoutKind::kQuad) {
        // A quad's first tile looks along start; pan is another name for it.
        if (panGiven && startGiven && pan != panorama_.start) {
            throw py::value_error("a quad layout's pan is its start: give one of them");
        }
        if (panGiven) panorama_.start = pan;
        view_.pan = panorama_.start;
    } else {
        view_.pan = pan;
    }
    // Fixed whatever the default range said; the span option was refused above, and setSpan
    // refuses it later.
    if (layout_ == hemiview::LayoutKind::kDoublePanorama) panorama_.span = 180.0;
    if (ptz_ && (lensModel_.model != hemiview::LensModel::kClassic || layout_ != hemiview::LayoutKind::kView)) {
        throw py::value_error("ptz is for the classic lens in the view layout");
    }

    // Settings are checked now: with the given circle the camera is the real
    // one; otherwise a probe on a stand-in circle checks everything else, and
    // the first frame's circle makes the real camera.
    hemiview::Circle circle;
    // Pixels count from 0, so the middle of a width of 640 is 319.5. The fallback radius is half
    // the shorter side, 240 for 640x480, and at least 1, where a 1x1 frame would otherwise get
    // 0.5.
    circle.centerX = centerX_.value_or((width - 1) / 2.0);
    circle.centerY = centerY_.value_or((height - 1) / 2.0);
    circle.radius = radius_.value_or(std::max(1.0, std::min(width, height) / 2.0));
    // Both are needed: with only one of them given, the first frame is still searched for the
    // other.
    circleKnown_ = centerX_ && radius_;
    size_ = givenSize_ ? *givenSize_ : DefaultSize(circle);
    camera_.reset(new hemiview::Camera(Config(circle, size_)));
    circle_ = circle;
}

// Depends on the circle, so a size derived from the probe may change once the real circle is
// found.
hemiview::Size Dewarper::DefaultSize(const hemiview::Circle& circle) const {
    // The layer's defaults, as the tool takes them, so the same options give the same frames.
    return hemiview::DefaultLayoutSize(layout_, lensModel_, circle, mount_, panorama_, width_, height_);
}

// Reads the current fields, so a camera made at the first frame starts with any steering done
// since construction. The size is a parameter because EnsureCircle updates size_ only after the
// new camera exists.
hemiview::CameraConfig Dewarper::Config(const hemiview::Circle& circle, const hemiview::Size& size) const {
    hemiview::CameraConfig config;
    config.inputWidth = width_;
    config.inputHeight = height_;
    config.format = format_;
    config.circle = circle;
    config.lens = lensModel_;
    config.mount = mount_;
    config.interpolation = interpolation_;
    config.range = range_;
    config.threads = threads_;
    config.outputWidth = size.width;
    config.outputHeight = size.height;
    config.tiles = hemiview::MakeLayout(layout_, size.width, size.height, view_, panorama_);
    // A ptz is accepted only in the view layout, so its values go to tile 0 alone.
    if (ptz_ && !config.tiles.empty()) config.tiles[0].raw = ptz_;
    return config;
}

// Called with mutex_ held and the GIL released. py::value_error is an ordinary C++ exception that
// pybind11 turns into a Python error later, so it may be thrown here. After a failure circleKnown_
// stays false and the next Render searches its own frame.
void Dewarper::EnsureCircle(const hemiview::Frame& frame) {
    if (circleKnown_) return;
    std::optional<hemiview::Circle> found = hemiview::DetectCircle(frame);
    if (!found) {
        throw py::value_error("no fisheye circle found in the first frame; give center= and radius=");
    }
    // Whole pixels, as the tool uses the circle it finds: the same frames give
    // the same bytes in every front-end.
    hemiview::Circle circle;
    circle.centerX = std::round(found->centerX);
    circle.centerY = std::round(found->centerY);
    circle.radius = std::round(found->radius);
    // Given values replace the found ones and are not rounded: a given 319.5 stays, while a found
    // 319.6 becomes 320.
    if (centerX_) {
        circle.centerX = *centerX_;
        circle.centerY = *centerY_;
    }
    if (radius_) circle.radius = *radius_;
    hemiview::Size size = givenSize_ ? *givenSize_ : DefaultSize(circle);
    // The new camera is complete before reset drops the old one, and the fields follow after it,
    // so a throw from Config or the Camera constructor leaves the previous camera, circle and size
    // in place.
    camera_.reset(new hemiview::Camera(Config(circle, size)));
    circle_ = circle;
    size_ = size;
    circleKnown_ = true;
}

// Works in two locked steps with the GIL back in between, since BindOutput handles a Python object
// and needs the size that the first step settles. size_ cannot change between them: once
// circleKnown_ is true EnsureCircle returns at once, and steering leaves size_ alone.
py::object Dewarper::Render(const py::handle& frame, const py::handle& out) {
    BoundFrame input = BindInput(frame, format_, width_, height_);
    hemiview::Size size = Locked(mutex_, [&] {
        EnsureCircle(input.frame);
        return size_;
    });
    BoundFrame output = BindOutput(out, format_, size.width, size.height);
    if (FramesOverlap(input.frame, output.frame)) throw py::value_error("out overlaps the frame");
    Locked(mutex_, [&] {
        camera_->Render(input.frame, output.frame);
        // Recorded after the drawing, so a Render that throws leaves the values of the frame
        // before. lastPointers_ holds bare addresses and does not keep the buffers alive.
        lastFrameCopied_ = input.copied;
        for (int p = 0; p < 3; ++p) lastPointers_[p] = input.frame.planes[p].data;
    });
    return output.result;
}

// Passes the current view_, panorama_ and ptz_ to the camera, or puts the old values back and
// rethrows. Steer calls it with mutex_ held.
void Dewarper::ApplyTiles(const hemiview::ViewAngles& oldView, const hemiview::PanoramaRange& oldPanorama,
                          const std::optional<hemiview::ClassicPtz>& oldPtz) {
    // Captures by reference, so the same lambda applies the new values first and, after the fields
    // are put back, the old ones.
    auto apply = [&] {
        std::vector<hemiview::Tile> tiles =
            hemiview::MakeLayout(layout_, size_.width, size_.height, view_, panorama_);
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].kind == hemiview::Tile::Kind::kView) {
                camera_->SetView(i, tiles[i].view);
            } else {
                camera_->SetPanorama(i, tiles[i].panorama);
            }
        }
        // Passed on even when ptz_ is empty, so that setting ptz to None reaches the camera too.
        if (lensModel_.model == hemiview::LensModel::kClassic && layout_ == hemiview::LayoutKind::kView) {
            camera_->SetClassicPtz(0, ptz_);
        }
    };
    // A throw may come after some tiles were already changed, so restoring the fields is not
    // enough: the second apply writes the old values over those tiles.
    try {
        apply();
    } catch (...) {
        view_ = oldView;
        panorama_ = oldPanorama;
        ptz_ = oldPtz;
        apply();
        throw;
    }
}

// Runs change under the lock and without the GIL, so change may only assign plain C++ values and
// must not touch Python objects. In a quad panorama_.start leads: setting start to 90 also moves
// view_.pan to 90.
template <typename Change>
void Dewarper::Steer(Change change) {
    Locked(mutex_, [&] {
        const hemiview::ViewAngles oldView = view_;
        const hemiview::PanoramaRange oldPanorama = panorama_;
        const std::optional<hemiview::ClassicPtz> oldPtz = ptz_;
        change();
        if (layout_ == hemiview::LayoutKind::kQuad) view_.pan = panorama_.start;
        ApplyTiles(oldView, oldPanorama, oldPtz);
    });
}

double Dewarper::pan() const {
    return Locked(mutex_, [&] { return layout_ == hemiview::LayoutKind::kQuad ? panorama_.start : view_.pan; });
}
void Dewarper::setPan(const py::object& value) {
    double pan = ToFinite(value, "pan");
    Steer([&] {
        // In a quad a value written to view_.pan would be lost, because Steer copies
        // panorama_.start over it.
        if (layout_ == hemiview::LayoutKind::kQuad) {
            panorama_.start = pan;
        } else {
            view_.pan = pan;
        }
    });
}
double Dewarper::tilt() const {
    return Locked(mutex_, [&] { return view_.tilt; });
}
void Dewarper::setTilt(const py::object& value) {
    double tilt = ToFinite(value, "tilt");
    Steer([&] { view_.tilt = tilt; });
}
double Dewarper::fov() const {
    return Locked(mutex_, [&] { return view_.fov; });
}
void Dewarper::setFov(const py::object& value) {
    double fov = ToFinite(value, "fov");
    Steer([&] { view_.fov = fov; });
}
double Dewarper::start() const {
    return Locked(mutex_, [&] { return panorama_.start; });
}
void Dewarper::setStart(const py::object& value) {
    double start = ToFinite(value, "start");
    Steer([&] { panorama_.start = start; });
}
double Dewarper::span() const {
    return Locked(mutex_, [&] { return panorama_.span; });
}
void Dewarper::setSpan(const py::object& value) {
    // layout_ is set only in the constructor, so it can be read without the lock.
    if (layout_ == hemiview::LayoutKind::kDoublePanorama) {
        throw py::value_error("a double panorama's halves span 180 degrees each");
    }
    double span = ToFinite(value, "span");
    Steer([&] { panorama_.span = span; });
}
py::tuple Dewarper::elevation() const {
    // The range is copied in one locked step, so low and high belong to the same setting even if
    // another thread steers.
    hemiview::PanoramaRange range = Locked(mutex_, [&] { return panorama_; });
    return py::make_tuple(range.low, range.high);
}
void Dewarper::setElevation(const py::object& value) {
    auto range = ToPair(value, "elevation");
    Steer([&] {
        panorama_.low = range.first;
        panorama_.high = range.second;
    });
}
std::string Dewarper::projection() const {
    return hemiview::Name(Locked(mutex_, [&] { return panorama_.projection; }));
}
void Dewarper::setProjection(const py::object& value) {
    hemiview::Projection projection = hemiview::ParseProjection(ToName(value, "projection"));
    Steer([&] { panorama_.projection = projection; });
}
py::object Dewarper::ptz() const {
    std::optional<hemiview::ClassicPtz> ptz = Locked(mutex_, [&] { return ptz_; });
    if (!ptz) return py::none();
    return py::make_tuple(ptz->pan, ptz->tilt, ptz->zoom);
}
void Dewarper::setPtz(const py::object& value) {
    if (lensModel_.model != hemiview::LensModel::kClassic || layout_ != hemiview::LayoutKind::kView) {
        throw py::value_error("ptz is for the classic lens in the view layout");
    }
    // None leaves this empty, and storing it clears an earlier ptz.
    std::optional<hemiview::ClassicPtz> ptz;
    if (!value.is_none()) {
        auto values = ToDoubles(value, "ptz", 3);
        ptz = hemiview::ClassicPtz{values[0], values[1], values[2]};
    }
    Steer([&] { ptz_ = ptz; });
}

// Asks the camera rather than threads_, where 0 only stands for one per core. The lock is needed
// because EnsureCircle may replace camera_ in another thread.
int Dewarper::threads() {
    return Locked(mutex_, [&] { return camera_->threads(); });
}

// None until the size is final: without a given size, size_ holds the value derived from the probe
// circle until a first frame settles the real one.
py::object Dewarper::size() {
    bool known = false;
    hemiview::Size size = Locked(mutex_, [&] {
        known = circleKnown_ || givenSize_;
        return size_;
    });
    if (!known) return py::none();
    return py::make_tuple(size.width, size.height);
}

// Until the circle is known circle_ is only the probe, so a given center is reported instead, or
// None. centerX_ and centerY_ do not change after construction and need no lock.
py::object Dewarper::center() {
    bool known = false;
    hemiview::Circle circle = Locked(mutex_, [&] {
        known = circleKnown_;
        return circle_;
    });
    if (known) return py::make_tuple(circle.centerX, circle.centerY);
    if (centerX_) return py::make_tuple(*centerX_, *centerY_);
    return py::none();
}

// Follows the rule of center(): a given radius is reported before the first frame, even when no
// center was given.
py::object Dewarper::radius() {
    bool known = false;
    hemiview::Circle circle = Locked(mutex_, [&] {
        known = circleKnown_;
        return circle_;
    });
    if (known) return py::float_(circle.radius);
    if (radius_) return py::float_(*radius_);
    return py::none();
}

bool Dewarper::lastFrameCopied() const {
    return Locked(mutex_, [&] { return lastFrameCopied_; });
}

py::tuple Dewarper::lastFramePointers() const {
    uint8_t* planes[3];
    // The addresses are copied together under the lock, as a Render in another thread may be
    // replacing them; the list then takes only as many as the format has planes.
    Locked(mutex_, [&] { std::copy(lastPointers_, lastPointers_ + 3, planes); });
    py::list pointers;
    for (int p = 0; p < hemiview::PlaneCount(format_); ++p) {
        pointers.append(py::int_(reinterpret_cast<uintptr_t>(planes[p])));
    }
    return py::tuple(pointers);
}

// Must not be called with mutex_ held: size() locks it, and std::mutex is not recursive. The size
// is left out while size() still returns None.
std::string Dewarper::repr() {
    std::ostringstream text;
    text << "hemiview.Dewarper(" << width_ << ", " << height_ << ", format='" << format() << "', lens='"
         << lens() << "', mount='" << mount() << "', layout='" << layout() << "'";
    py::object s = size();
    if (!s.is_none()) text << ", size=" << std::string(py::str(s));
    text << ")";
    return text.str();
}

}  // namespace hvpy
