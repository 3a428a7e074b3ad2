/*
 * Turns Python arguments into a camera description, builds a hemiview camera from it, and renders
 * frames and changes the view through that camera. The description keeps what the user asked for;
 * the camera is built from it together with a fisheye circle. When the circle is not fully given,
 * the constructor builds a provisional camera, and the first render detects the circle and
 * replaces it. Methods reach the camera, the description and the circle under one mutex through
 * Locked, and make their Python results outside it. The bindings at the end read attributes from a
 * copy of the description and steer by handing a changed copy back.
 */
#include "dewarper.h"

#include <pybind11/stl.h>

#include <sstream>

#include "convert.h"
#include "frames.h"

namespace hvpy {

namespace {

using hemiview::CameraDescription;

const char* kDewarperDoc = R"doc(Dewarps the frames of one fisheye stream with hemiview's camera layer.

Dewarper(width, height, format='RGB', center=None, radius=None,
         lens='equidistant', lens_fov=180, mount='ceiling', layout='view',
         size=None, interpolation='bilinear', threads=0, *, pan=0, tilt=-45,
         fov=90, start=None, span=None, elevation=None, projection=None,
         ptz=None, focal=None, k=None, color_range='limited',
         orientation=(0, 0, 0), calibration=None, antialias=True,
         compact_map=False)

width, height   the input frames' size in pixels.
format          'GRAY8', 'RGB', 'BGR', 'RGBA', 'BGRA', 'ARGB', 'ABGR', 'RGBx',
                'BGRx', 'xRGB', 'xBGR' (packed), 'I420', 'YV12', 'NV12', 'NV21'
                (planar 4:2:0). OpenCV's frames are 'BGR'.
center, radius  the fisheye circle in input pixels (may be fractional). What is
                None is detected on the first frame and used in whole pixels,
                as every front-end of hemiview does.
lens            'equidistant', 'equisolid', 'orthographic', 'stereographic',
                'polynomial' (with focal= and k=(k1, k2, k3, k4)) or 'classic'
                (the processor's own model).
lens_fov        the lens's field of view in degrees (the circle's rim is at
                half of it).
mount           'ceiling' (looking down), 'floor' (looking up) or 'wall'.
layout          'view', 'panorama', 'double-panorama' or 'quad' (2 x 2 views at
                pans pan + 0, 90, 180, 270).
size            (width, height) of the output frame. Defaults: a view of half
                the input's size; a quad of four such views; a panorama at the
                circle's own resolution; a double panorama of two halves of it.
interpolation   'nearest', 'bilinear', 'bicubic' (Catmull-Rom, 4 x 4) or
                'lanczos' (Lanczos-3, 6 x 6); the classic lens: the first two.
threads         threads that render one frame (0: one per core).

Keyword-only (pan to ptz are also attributes that may change between frames):
  pan, tilt, fov      the view in degrees (pan clockwise from north, tilt 0 at
                      the horizon, -90 straight down, fov horizontal); defaults
                      0, -45, 90. For a quad, pan is its first (top left) view's
                      (start is another name of it).
  start, span         a panorama's azimuths in degrees (None: the lens's and
                      mount's default range). A double panorama's halves span
                      180 degrees each.
  elevation           a panorama's (low, high) elevations in degrees.
  projection          'equirectangular' or 'cylindrical'.
  ptz                 (pan, tilt, zoom) in the processor's own units, for the
                      classic lens in the view layout.
  focal, k            the polynomial lens.
  color_range         'limited' or 'full' for YUV formats.
  orientation         (yaw, pitch, roll) in degrees: the camera as installed,
                      turned from its mount's ideal pose (yaw clockwise seen from
                      above, pitch positive turning the lens axis toward the image
                      top, roll about the lens axis); it steers like pan.
  antialias           True (default): a pixel that covers more than about one
                      input pixel averages its whole footprint, so shrunk views
                      and panoramas do not alias; False: one sample a pixel.
  compact_map         True: keep about 1.75 bytes of map a pixel instead of 8
                      (points every 8 columns, the pixels between on a curve
                      within 0.003 pixel of theirs): less memory, views that
                      move cost less, a replay somewhat more. False (default):
                      a tap a pixel.
  calibration         a lens calibration file as OpenCV's fisheye calibration
                      saves it (cv::FileStorage, YAML or JSON: K, D, the image
                      size): the polynomial lens and the optical centre (unless
                      center= is given), scaled to the frames.

Frames: render() reads a uint8 array of shape (height, width, channels), or
(height, width) for GRAY8; planar YUV frames are one buffer of the packed bytes
(as ffmpeg and OpenCV hold them) or a tuple of planes. An array whose rows are
C-contiguous with a positive row stride (any numpy image, also a row-padded
slice such as big[:, :1280]) is read in place; other layouts (a column step, a
reversed or transposed array, a colour-reversing view such as img[..., ::-1])
are copied once, and last_frame_copied says so.

Threads: render() releases the GIL while it renders, so Dewarpers in several
Python threads run in parallel. One Dewarper serves one thread at a time: calls
from other threads wait for it (a lock inside keeps that safe, not fast).)doc";

const char* kRenderDoc = R"doc(render(frame, out=None) -> numpy.ndarray

Dewarps one frame. Without out, returns a new uint8 array of shape
(height, width, channels) of the output size (a flat array of the packed bytes
for YUV formats). With out (an array of that shape, or for YUV a buffer of the
packed size or a tuple of planes), writes into it and returns out itself,
allocating nothing. Raises TypeError for a dtype other than uint8 and
ValueError for a frame or out of the wrong shape, a read-only or
non-contiguous out, or an out that overlaps the frame.

The first frame gives the fisheye circle when center or radius was not given
(ValueError if it shows none).)doc";

// Keeps "not given" apart from a real number: start=None gives an empty optional, while start=0
// gives one that holds 0. T follows from the return type of the converter, so ToFinite makes an
// optional double. The name is passed on for the converter's error messages.
template <typename T>
std::optional<T> Optional(const py::object& value, T (*convert)(const py::handle&, const char*), const char* name) {
    if (value.is_none()) return std::nullopt;
    return convert(value, name);
}

// Converts the arguments one by one; an argument left at None does not touch its field, so the
// field keeps the default of CameraDescription. Parsing and conversion errors surface here, while
// the description as a whole is checked by CheckDescription in the constructor.
CameraDescription Describe(const py::object& center, const py::object& radius, const std::string& lens,
                           const py::object& lensFov, const std::string& mount, const std::string& layout,
                           const py::object& size, const std::string& interpolation, int threads,
                           const py::object& pan, const py::object& tilt, const py::object& fov,
                           const py::object& start, const py::object& span, const py::object& elevation,
                           const py::object& projection, const py::object& ptz, const py::object& focal,
                           const py::object& k, const std::string& colorRange, const py::object& orientation,
                           const py::object& calibration, bool antialias, bool compactMap) {
    CameraDescription d;
    d.layout = hemiview::ParseLayoutKind(layout);
    // Left empty when not given, which Dewarper::size() later uses to tell whether the output size
    // is the user's or depends on the circle.
    if (!size.is_none()) d.size = ToSize(size, "size");
    d.view.pan = ToFinite(pan, "pan");
    d.view.tilt = ToFinite(tilt, "tilt");
    d.view.fov = ToFinite(fov, "fov");
    d.start = Optional(start, ToFinite, "start");
    d.span = Optional(span, ToFinite, "span");
    if (!elevation.is_none()) {
        const auto range = ToPair(elevation, "elevation");
        d.low = range.first;
        d.high = range.second;
    }
    if (!projection.is_none()) d.projection = hemiview::ParseProjection(ToName(projection, "projection"));
    if (!ptz.is_none()) {
        const std::vector<double> v = ToDoubles(ptz, "ptz", 3);
        d.ptz = hemiview::ClassicPtz{v[0], v[1], v[2]};
    }
    d.lens.model = hemiview::ParseLensModel(lens);
    d.lens.fov = ToFinite(lensFov, "lens_fov");
    if (!focal.is_none()) d.lens.focal = ToFinite(focal, "focal");
    if (!k.is_none()) {
        const std::vector<double> v = ToDoubles(k, "k", 4);
        for (int i = 0; i < 4; ++i) d.lens.k[i] = v[static_cast<size_t>(i)];
    }
    d.mount = hemiview::ParseMount(mount);
    // Both coordinates are set together, so a description made here has a whole centre or none.
    // The radius is independent: a centre without a radius is valid and leaves the circle to be
    // completed from the first frame.
    if (!center.is_none()) {
        const auto point = ToPair(center, "center");
        d.centerX = point.first;
        d.centerY = point.second;
    }
    d.radius = Optional(radius, ToFinite, "radius");
    d.interpolation = hemiview::ParseInterpolation(interpolation);
    d.range = hemiview::ParseColorRange(colorRange);
    const std::vector<double> o = ToDoubles(orientation, "orientation", 3);
    // The order is yaw, pitch, roll, the same as in the orientation attribute below.
    d.orientation = {o[0], o[1], o[2]};
    if (threads < 0) throw py::value_error("threads must be 0 (one per core) or more, not " + std::to_string(threads));
    d.threads = threads;
    d.antialias = antialias;
    d.compactMap = compactMap;
    if (!calibration.is_none()) {
        // Takes a str or a path object such as pathlib.Path. os.fspath alone would also let bytes
        // through, which this test turns away with a TypeError.
        if (!py::isinstance<py::str>(calibration) && !py::hasattr(calibration, "__fspath__"))
            throw py::type_error("calibration must be the name of a file");
        // The file is read once, while the Dewarper is being made; its content then lives in the
        // description, and later rebuilds of the camera use that.
        d.calibration = hemiview::ReadCalibration(py::str(py::module_::import("os").attr("fspath")(calibration)));
    }
    return d;
}

// Gives a tuple only when both values are there, so Python sees a whole point or None.
py::object Pair(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return py::none();
    return py::make_tuple(*a, *b);
}

}  // namespace

// Validates, then builds a camera in every case, even with the circle still unknown. That is why
// threads(), size() and Steer() can use camera_ before the first frame without testing it. An
// exception here means that no Dewarper comes into being. No lock is taken, as no other thread can
// have the object yet.
Dewarper::Dewarper(int width, int height, hemiview::PixelFormat format, const CameraDescription& description)
    : width_(width), height_(height), format_(format), description_(description) {
    if (width < 1 || height < 1) {
        throw py::value_error("the frame size " + std::to_string(width) + "x" + std::to_string(height) +
                              " must be at least 1x1");
    }
    hemiview::CheckDescription(description_);
    // Stays false when the circle is not fully given; the camera built on the next line is then
    // provisional and EnsureCircle replaces it.
    circleKnown_ = hemiview::CircleGiven(description_);
    Build(hemiview::ResolveCircle(description_, std::nullopt, width, height));
}

// The new camera is complete before reset() lets go of the old one, and circle_ changes last. If
// resolving the configuration or building the camera throws, the old camera and its circle stay in
// use together. After construction this must run under mutex_, as it does from Render through
// EnsureCircle.
void Dewarper::Build(const hemiview::Circle& circle) {
    camera_.reset(new hemiview::Camera(hemiview::ResolveConfig(description_, circle, width_, height_, format_)));
    circle_ = circle;
}

// Detects the circle once, on the first frame that shows one; later calls return at once. Render
// calls it with the lock held. If detection or the rebuild throws, circleKnown_ is still false, so
// the next frame is tried afresh.
void Dewarper::EnsureCircle(const hemiview::Frame& frame) {
    if (circleKnown_) return;
    std::optional<hemiview::Circle> found = hemiview::DetectRoundedCircle(frame);
    // py::value_error is an ordinary C++ exception that pybind11 turns into a Python ValueError
    // when the call returns, so throwing it here creates no Python object.
    if (!found) throw py::value_error("no fisheye circle found in the first frame; give center= and radius=");
    // The camera is rebuilt from the current description_, so a pan or tilt set before the first
    // frame carries over. The detected circle is not written into description_; center() and
    // radius() read it from circle_.
    Build(hemiview::ResolveCircle(description_, found, width_, height_));
    circleKnown_ = true;
}

// Works in two locked steps with the output bound in between. The output's shape can depend on the
// circle, so the circle has to be settled first, while binding or allocating the output handles
// Python objects and so happens outside the lock. A circle found in the first step is kept even if
// out is then refused.
py::object Dewarper::Render(const py::handle& frame, const py::handle& out) {
    // Has to live until the end of the function: when the frame's layout forced a copy, the planes
    // that Render reads belong to that copy.
    BoundFrame input = BindInput(frame, format_, width_, height_);
    const hemiview::Size size = Locked(mutex_, [&] {
        EnsureCircle(input.frame);
        return hemiview::Size{camera_->config().outputWidth, camera_->config().outputHeight};
    });
    BoundFrame output = BindOutput(out, format_, size.width, size.height);
    // Rendering reads the frame while it writes the output, so shared memory would overwrite
    // pixels that are still to be read. The test runs before anything is written.
    if (FramesOverlap(input.frame, output.frame)) throw py::value_error("out overlaps the frame");
    Locked(mutex_, [&] {
        camera_->Render(input.frame, output.frame);
        // Recorded after the render, so a render that throws leaves the facts of the previous one.
        // All three plane slots are stored whatever the format, and lastFramePointers() reports
        // only those the format has. The addresses are kept as information and are not read
        // through, since the memory behind them may be gone once this call ends.
        lastFrameCopied_ = input.copied;
        for (int p = 0; p < 3; ++p) lastPointers_[p] = input.frame.planes[p].data;
    });
    return output.result;
}

// Returns a copy, so callers can read or change it without holding the lock. The attribute getters
// and the steering setters start from such a copy.
CameraDescription Dewarper::description() const {
    return Locked(mutex_, [&] { return description_; });
}

// Takes a whole description, not a single changed value. It also works before the circle is known:
// the provisional camera is steered, and the stored description is what Build uses after
// detection.
void Dewarper::Steer(const CameraDescription& next) {
    Locked(mutex_, [&] {
        camera_->Steer(next);  // refuses (and changes nothing) before description_ changes
        description_ = next;
    });
}

// Asks the camera and not the description, where 0 stands for one thread per core.
int Dewarper::threads() {
    return Locked(mutex_, [&] { return camera_->threads(); });
}

// The size is settled once the circle is known or when the user gave one. Otherwise the camera is
// provisional and its size may change with the detected circle, so None is returned. The flag and
// the size are read under one lock, so they belong together.
py::object Dewarper::size() {
    bool known = false;
    const hemiview::Size size = Locked(mutex_, [&] {
        known = circleKnown_ || description_.size;
        return hemiview::Size{camera_->config().outputWidth, camera_->config().outputHeight};
    });
    if (!known) return py::none();
    return py::make_tuple(size.width, size.height);
}

// Reports the circle in use once it is known, and until then what the user gave. With center=(960,
// 540) and no radius, this returns that centre from the start while radius() returns None until a
// frame has been rendered.
py::object Dewarper::center() {
    bool known = false;
    CameraDescription d;
    const hemiview::Circle circle = Locked(mutex_, [&] {
        known = circleKnown_;
        d = description_;
        return circle_;
    });
    if (known) return py::make_tuple(circle.centerX, circle.centerY);
    return Pair(d.centerX, d.centerY);
}

// Follows the same rule as center(): the circle in use first, then the radius from the
// description, then None.
py::object Dewarper::radius() {
    bool known = false;
    CameraDescription d;
    const hemiview::Circle circle = Locked(mutex_, [&] {
        known = circleKnown_;
        d = description_;
        return circle_;
    });
    if (known) return py::float_(circle.radius);
    if (d.radius) return py::float_(*d.radius);
    return py::none();
}

// Describes the latest render that finished, since Render sets the flag only after the camera has
// returned.
bool Dewarper::lastFrameCopied() const {
    return Locked(mutex_, [&] { return lastFrameCopied_; });
}

// The addresses are copied under the lock and the Python integers are made after it, so the list
// describes a single render even if another thread starts the next one meanwhile.
py::tuple Dewarper::lastFramePointers() const {
    uint8_t* planes[3];
    Locked(mutex_, [&] { std::copy(lastPointers_, lastPointers_ + 3, planes); });
    py::list pointers;
    for (int p = 0; p < hemiview::PlaneCount(format_); ++p) {
        pointers.append(py::int_(reinterpret_cast<uintptr_t>(planes[p])));
    }
    return py::tuple(pointers);
}

// description() and size() each take the lock themselves, one after the other, and nothing is held
// here. The size is printed as Python prints a tuple, for example size=(960, 540), and is left out
// while it is unknown.
std::string Dewarper::repr() {
    const CameraDescription d = description();
    std::ostringstream text;
    text << "hemiview.Dewarper(" << width_ << ", " << height_ << ", format='" << hemiview::Name(format_)
         << "', lens='" << hemiview::Name(d.lens.model) << "', mount='" << hemiview::Name(d.mount) << "', layout='"
         << hemiview::Name(d.layout) << "'";
    py::object s = size();
    if (!s.is_none()) text << ", size=" << std::string(py::str(s));
    text << ")";
    return text.str();
}

// Registers the class with two helpers: steering makes attributes that can be set, and fact makes
// read-only ones taken from the description. Both capture their accessors by value, because the
// getters and setters stay in use after this function has returned.
void BindDewarper(py::module_& m) {
    using D = Dewarper;
    // A steering attribute: its value read from the description, a new one
    // steered through the layer.
    auto steering = [](py::class_<D>& c, const char* name, auto get, auto set, const char* doc) {
        c.def_property(
            name, [get](D& d) { return get(d.description()); },
            [set](D& d, const py::object& value) {
                // The value is read with the GIL held, then steered without it.
                CameraDescription next = d.description();
                set(next, value);
                // If the conversion before this throws, only the local copy has changed. If Steer
                // refuses the new value, the exception reaches Python and the attribute still
                // reads as before.
                d.Steer(next);
            },
            doc);
    };
    py::class_<D> c(m, "Dewarper", kDewarperDoc);
    // Arguments typed std::string reject None with a TypeError, while those typed py::object
    // accept it and leave its meaning to Describe. The defaults of pan, tilt and fov come from a
    // fresh CameraDescription, so they follow the layer's own. pybind11 takes ownership of the new
    // object.
    c.def(py::init([](int width, int height, const std::string& format, const py::object& center,
                      const py::object& radius, const std::string& lens, const py::object& lensFov,
                      const std::string& mount, const std::string& layout, const py::object& size,
                      const std::string& interpolation, int threads, const py::object& pan, const py::object& tilt,
                      const py::object& fov, const py::object& start, const py::object& span,
                      const py::object& elevation, const py::object& projection, const py::object& ptz,
                      const py::object& focal, const py::object& k, const std::string& colorRange,
                      const py::object& orientation, const py::object& calibration, bool antialias,
                      bool compactMap) {
              return new D(width, height, hemiview::ParsePixelFormat(format),
                           Describe(center, radius, lens, lensFov, mount, layout, size, interpolation, threads, pan,
                                    tilt, fov, start, span, elevation, projection, ptz, focal, k, colorRange,
                                    orientation, calibration, antialias, compactMap));
          }),
          py::arg("width"), py::arg("height"), py::arg("format") = "RGB", py::arg("center") = py::none(),
          py::arg("radius") = py::none(), py::arg("lens") = "equidistant", py::arg("lens_fov") = 180.0,
          py::arg("mount") = "ceiling", py::arg("layout") = "view", py::arg("size") = py::none(),
          py::arg("interpolation") = "bilinear", py::arg("threads") = 0, py::kw_only(),
          py::arg("pan") = CameraDescription().view.pan, py::arg("tilt") = CameraDescription().view.tilt,
          py::arg("fov") = CameraDescription().view.fov, py::arg("start") = py::none(),
          py::arg("span") = py::none(), py::arg("elevation") = py::none(), py::arg("projection") = py::none(),
          py::arg("ptz") = py::none(), py::arg("focal") = py::none(), py::arg("k") = py::none(),
          py::arg("color_range") = "limited", py::arg("orientation") = py::make_tuple(0.0, 0.0, 0.0),
          py::arg("calibration") = py::none(), py::arg("antialias") = true, py::arg("compact_map") = false);
    c.def("render", &D::Render, py::arg("frame"), py::arg("out") = py::none(), kRenderDoc);
    // Pan is read by name through SteeringValue because in a quad it means the first view's angle,
    // while tilt and fov are read straight from the view.
    steering(
        c, "pan", [](const CameraDescription& d) { return hemiview::SteeringValue(d, "pan"); },
        [](CameraDescription& d, const py::object& v) { hemiview::SetSteering(&d, "pan", ToFinite(v, "pan")); },
        "The view's pan in degrees, clockwise from north (for a quad: its first view's).");
    steering(
        c, "tilt", [](const CameraDescription& d) { return d.view.tilt; },
        [](CameraDescription& d, const py::object& v) { hemiview::SetSteering(&d, "tilt", ToFinite(v, "tilt")); },
        "The view's tilt in degrees: 0 the horizon, -90 straight down, +90 straight up.");
    steering(
        c, "fov", [](const CameraDescription& d) { return d.view.fov; },
        [](CameraDescription& d, const py::object& v) { hemiview::SetSteering(&d, "fov", ToFinite(v, "fov")); },
        "The view's horizontal field of view in degrees (0 < fov < 180).");
    // Read by name as pan is, since for a quad start is another name for the first pan.
    steering(
        c, "start",
        [](const CameraDescription& d) { return hemiview::SteeringValue(d, "start"); },
        [](CameraDescription& d, const py::object& v) { hemiview::SetSteering(&d, "start", ToFinite(v, "start")); },
        "The panorama's first azimuth in degrees (a quad's first pan).");
    // Reads the resolved range, so a Dewarper made with span=None still reports the span it uses.
    // The getters of elevation and projection do the same.
    steering(
        c, "span", [](const CameraDescription& d) { return hemiview::ResolvePanoramaRange(d).span; },
        [](CameraDescription& d, const py::object& v) { hemiview::SetSteering(&d, "span", ToFinite(v, "span")); },
        "The azimuths the panorama covers, in degrees (0 < span <= 360).");
    steering(
        c, "elevation",
        [](const CameraDescription& d) {
            const hemiview::PanoramaRange r = hemiview::ResolvePanoramaRange(d);
            return py::make_tuple(r.low, r.high);
        },
        [](CameraDescription& d, const py::object& v) {
            const auto range = ToPair(v, "elevation");
            // Both ends go into the copy and the camera is steered once with the pair. In going
            // from (-90, 0) to (10, 40) it is therefore not steered with the new low of 10 above
            // the old high of 0.
            hemiview::SetSteering(&d, "low", range.first);
            hemiview::SetSteering(&d, "high", range.second);
        },
        "The panorama's (low, high) elevations in degrees.");
    steering(
        c, "projection",
        [](const CameraDescription& d) { return std::string(hemiview::Name(hemiview::ResolvePanoramaRange(d).projection)); },
        [](CameraDescription& d, const py::object& v) {
            // Writes the field directly; an unknown name is left to ParseProjection, before the
            // camera is involved.
            d.projection = hemiview::ParseProjection(ToName(v, "projection"));
        },
        "The panorama's rows: 'equirectangular' or 'cylindrical'.");
    // The getter names its return type because its two branches return different types, None and a
    // tuple, which a lambda cannot deduce.
    steering(
        c, "ptz",
        [](const CameraDescription& d) -> py::object {
            if (!d.ptz) return py::none();
            return py::make_tuple(d.ptz->pan, d.ptz->tilt, d.ptz->zoom);
        },
        [](CameraDescription& d, const py::object& v) {
            // None clears the stored value instead of being converted, and the setter still goes
            // on to steer the camera with the cleared description.
            if (v.is_none()) {
                d.ptz.reset();
                return;
            }
            const std::vector<double> values = ToDoubles(v, "ptz", 3);
            d.ptz = hemiview::ClassicPtz{values[0], values[1], values[2]};
        },
        "Classic lens, view layout: (pan, tilt, zoom) in the processor's units, or None to follow pan, tilt "
        "and fov.");
    steering(
        c, "orientation",
        [](const CameraDescription& d) {
            return py::make_tuple(d.orientation.yaw, d.orientation.pitch, d.orientation.roll);
        },
        [](CameraDescription& d, const py::object& v) {
            // All three angles are replaced at once, so to change only the yaw a caller has to
            // pass the current pitch and roll along with it.
            const std::vector<double> o = ToDoubles(v, "orientation", 3);
            d.orientation = {o[0], o[1], o[2]};
        },
        "The camera's (yaw, pitch, roll) in degrees, turned from its mount's ideal pose; it re-aims every tile.");
    // Catches c by reference, which is fine for a helper used only inside this function; the
    // getter it registers keeps just its own accessor.
    auto fact = [&c](const char* name, auto get, const char* doc) {
        c.def_property_readonly(name, [get](D& d) { return get(d.description()); }, doc);
    };
    fact("lens", [](const CameraDescription& d) { return std::string(hemiview::Name(d.lens.model)); }, "The lens model.");
    fact("lens_fov", [](const CameraDescription& d) { return d.lens.fov; }, "The lens's field of view in degrees.");
    fact("mount", [](const CameraDescription& d) { return std::string(hemiview::Name(d.mount)); }, "The mount.");
    fact("layout", [](const CameraDescription& d) { return std::string(hemiview::Name(d.layout)); },
         "The layout of the output frame.");
    fact("interpolation", [](const CameraDescription& d) { return std::string(hemiview::Name(d.interpolation)); },
         "'nearest' or 'bilinear'.");
    fact("antialias", [](const CameraDescription& d) { return d.antialias; },
         "Whether minified pixels average their footprint.");
    fact("compact_map", [](const CameraDescription& d) { return d.compactMap; },
         "Whether the maps are compact (about 1.75 bytes a pixel).");
    fact("color_range", [](const CameraDescription& d) { return std::string(hemiview::Name(d.range)); },
         "'limited' or 'full': the range of YUV formats.");
    // Width, height and format are bound to the Dewarper's own accessors, as they are fixed by the
    // constructor and are not part of the description.
    c.def_property_readonly("width", &D::width, "The input frames' width.");
    c.def_property_readonly("height", &D::height, "The input frames' height.");
    c.def_property_readonly("format", [](D& d) { return std::string(hemiview::Name(d.format())); },
                            "The pixel format of input and output.");
    c.def_property_readonly("threads", &D::threads, "The threads that render one frame.");
    c.def_property_readonly("size", &D::size,
                            "The output (width, height); None until the first frame when it depends on a circle "
                            "still to be detected.");
    c.def_property_readonly("center", &D::center, "The circle's centre (x, y); None until the first frame when detected.");
    c.def_property_readonly("radius", &D::radius, "The circle's radius; None until the first frame when detected.");
    c.def_property_readonly("last_frame_copied", &D::lastFrameCopied,
                            "Whether the last render had to copy its input to a readable layout.");
    c.def_property_readonly("_last_frame_pointers", &D::lastFramePointers,
                            "The addresses of the planes the last render read (for tests).");
    c.def("__repr__", &D::repr);
    // Adds the methods for points, directions and source maps to this same class, so Python sees a
    // single Dewarper type.
    BindCoordinates(c);
}

}  // namespace hvpy
