// The hemiview._hemiview extension: the camera layer (Dewarper, detect) and
// the processor (Processor) for numpy arrays.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <hemiview_camera.h>

#include "convert.h"
#include "dewarper.h"
#include "frames.h"
#include "processor.h"

namespace py = pybind11;

namespace {

// Becomes the class's __doc__ in Python. The signature and its defaults are written by hand and
// repeat the py::arg list in the module block below, so a changed default has to be changed in
// both places. The entries under options have no py::arg: they arrive together in the
// constructor's trailing py::kwargs, which makes this text the one place in the binding where
// focal, k and color_range are named.
const char* kDewarperDoc = R"doc(Dewarps the frames of one fisheye stream with hemiview's camera layer.

Dewarper(width, height, format='RGB', center=None, radius=None,
         lens='equidistant', lens_fov=180, mount='ceiling', layout='view',
         size=None, interpolation='bilinear', threads=1, **options)

width, height   the input frames' size in pixels.
format          'GRAY8', 'RGB', 'BGR', 'RGBA', 'BGRA', 'ARGB', 'ABGR', 'RGBx',
                'BGRx', 'xRGB', 'xBGR' (packed), 'I420', 'YV12', 'NV12', 'NV21'
                (planar 4:2:0). OpenCV's frames are 'BGR'.
center, radius  the fisheye circle in input pixels (may be fractional). When
                either is None it is detected on the first frame and used in
                whole pixels, as the tool does.
lens            'equidistant', 'equisolid', 'orthographic', 'stereographic',
                'polynomial' (with focal= and k=(k1, k2, k3, k4)) or 'classic'
                (the processor's own model).
lens_fov        the lens's field of view in degrees (the circle's rim is at
                half of it).
mount           'ceiling' (looking down), 'floor' (looking up) or 'wall'.
layout          'view', 'panorama', 'double-panorama' or 'quad' (2 x 2 views at
                pans start + 0, 90, 180, 270).
size            (width, height) of the output frame. Defaults: a view of half
                the input's size; a quad of four such views; a panorama at the
                circle's own resolution; a double panorama of two halves of it.
interpolation   'nearest' or 'bilinear'.
threads         threads that render one frame (0: one per core).

options (each also an attribute that may be changed between frames):
  pan, tilt, fov      the view in degrees (pan clockwise from north, tilt 0 at
                      the horizon, -90 straight down, fov horizontal); defaults
                      0, -45, 90. For a quad, pan is the first tile's pan (start).
  start, span         a panorama's azimuths in degrees.
  elevation           a panorama's (low, high) elevations in degrees.
  projection          'equirectangular' or 'cylindrical'.
  ptz                 (pan, tilt, zoom) in the processor's own units, for the
                      classic lens in the view layout.
  focal, k            the polynomial lens.
  color_range         'limited' or 'full' for YUV formats.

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

// The shapes and error types described here match BindOutput and AsByteArray in frames.cpp and
// have to change with them. What counts as a non-contiguous out depends on its form there: an
// image or a single plane may have gaps between its rows, for instance a slice of a wider array,
// while one buffer holding a whole YUV frame must be contiguous throughout.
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

// The formats listed by shape are the ones Detect falls back to when format is None, so the two
// lists have to stay equal. A frame in another channel order, such as OpenCV's BGR, needs format=
// because its shape looks the same as RGB. A flat buffer of a packed format has no shape to go by
// and needs both arguments, as planar frames do.
const char* kDetectDoc = R"doc(detect(frame, format=None, size=None) -> (cx, cy, r)

Finds the fisheye circle (the bright disc on a dark surround) of a frame and
returns its centre and radius in pixels. The format follows from the shape for
packed frames: (H, W) or (H, W, 1) GRAY8, (H, W, 3) RGB, (H, W, 4) RGBA. For
planar YUV give format= and size=(width, height). Raises ValueError when the
frame shows no clear circle.)doc";

// By the rule stated in the text, 90 tilt units to 30 degrees, the example's tilt of 45.0 means 15
// degrees. The example passes both sizes to configure because it goes on to use both view and
// panorama; a size left at None means that image is not rendered.
const char* kProcessorDoc = R"doc(The processor of hemiview.h, for hosts that want its own bytes.

p = Processor()
p.configure(input_width, input_height, channels=3, center=(cx, cy), radius=r,
            output_size=(w, h), panorama_size=(w, h))
p.pan, p.tilt, p.zoom = 90.0, 45.0, 1.0     # the processor's own units
view = p.view(frame)                        # ProcessImage
strip = p.panorama(frame)                   # ProcessPanoramaImage

pan is in degrees, 90 tilt units make 30 degrees, zoom is the focal length in
units of the radius (see the library's documentation). Frames are uint8 arrays
of shape (H, W, channels) (or (H, W) for one channel), read in place when
their rows are C-contiguous. The GIL is released while it renders; one
Processor serves one thread at a time.)doc";

// Settles the pixel format, then the size, then binds the frame and searches it. The order
// matters, as the size can be read from the shape only once the format is known to have a single
// plane. A frame of shape (1080, 1920, 3) without further arguments becomes RGB with width 1920
// and height 1080.
py::tuple Detect(const py::handle& frame, const py::object& format, const py::object& size) {
    // Used for its shape alone; BindInput below gets the caller's object again. Since this call
    // accepts arrays and buffers but no sequences, a tuple of planes raises TypeError here, and a
    // planar frame has to come as one buffer.
    py::array array = hvpy::AsByteArray(frame, "frame");
    hemiview::PixelFormat pixelFormat;
    int width = 0, height = 0;
    if (!format.is_none()) {
        pixelFormat = hemiview::ParsePixelFormat(hvpy::ToName(format, "format"));
    } else if (array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 1)) {
        // Any 2-D array without format= is taken as grey. An I420 buffer of shape (1080, 1280)
        // would therefore be searched as a grey image 1080 rows high, chroma rows included, unless
        // format= and size= say that it is a 1280x720 frame.
        pixelFormat = hemiview::PixelFormat::kGray8;
    } else if (array.ndim() == 3 && array.shape(2) == 3) {
        // The shape cannot tell RGB from BGR, so the order is assumed; a caller with another order
        // names it in format.
        pixelFormat = hemiview::PixelFormat::kRGB;
    } else if (array.ndim() == 3 && array.shape(2) == 4) {
        pixelFormat = hemiview::PixelFormat::kRGBA;
    } else {
        // Flat arrays and unusual channel counts end here even when size was given, because a size
        // alone does not tell how many bytes a pixel has.
        throw py::value_error("detect needs a frame of shape (H, W), (H, W, 3) or (H, W, 4), or format= and size=");
    }
    // A given size takes precedence over the shape. It is not trusted blindly: BindInput compares
    // it with the array and raises ValueError when they disagree.
    if (!size.is_none()) {
        hemiview::Size s = hvpy::ToSize(size, "size");
        width = s.width;
        height = s.height;
    } else if (hemiview::PlaneCount(pixelFormat) == 1 && array.ndim() >= 2) {
        // numpy puts rows first, so axis 1 is the width and axis 0 the height. The channel axis is
        // not looked at here; if a named format does not agree with it, BindInput raises.
        width = static_cast<int>(array.shape(1));
        height = static_cast<int>(array.shape(0));
    } else {
        // Reached by planar formats and by flat packed buffers, whose length does not determine
        // the size: 921600 bytes of RGB can be 640x480 as well as 1280x240.
        throw py::value_error(std::string("detect needs size=(width, height) for a ") +
                              hemiview::Name(pixelFormat) + " buffer");
    }
    // Holds the references that keep the pixels alive, or the contiguous copy if one was needed.
    // It is declared outside the block below so that it lasts through the search and drops its
    // references only when the GIL is held again.
    hvpy::BoundFrame input = hvpy::BindInput(frame, pixelFormat, width, height);
    std::optional<hemiview::Circle> circle;
    {
        // Lets other Python threads run during the search. Inside this block no Python object may
        // be touched, which is why the frame was reduced to plain pointers first. The destructor
        // takes the GIL back at the closing brace, also when DetectCircle throws, so pybind11 can
        // turn the exception into a Python one.
        py::gil_scoped_release release;
        circle = hemiview::DetectCircle(input.frame);
    }
    // An empty optional means that no circle was found, which callers see as ValueError and not as
    // None, so a returned tuple can be unpacked without a test.
    if (!circle) throw py::value_error("no fisheye circle found in the frame");
    return py::make_tuple(circle->centerX, circle->centerY, circle->radius);
}

}  // namespace

// Runs once, when Python first imports the extension; the name _hemiview has to equal the built
// module's name or the import fails. Each py::arg belongs to the C++ parameter at the same
// position, so parameters and names must be reordered together. No binding has a call guard that
// releases the GIL, so the bound functions start with it held and release it themselves around
// long work. The property setters take py::object, which leaves conversion and checks to the
// classes and not to pybind11's casters.
PYBIND11_MODULE(_hemiview, m) {
    m.doc() = "hemiview's fisheye dewarping for numpy arrays (the compiled part of the hemiview package).";

    // The layer's errors: bad settings raise std::invalid_argument (and the
    // frame error derived from it), which pybind11 turns into ValueError.

    py::class_<hvpy::Dewarper>(m, "Dewarper", kDewarperDoc)
        .def(py::init<int, int, const std::string&, const py::object&, const py::object&, const std::string&,
                      const py::object&, const std::string&, const std::string&, const py::object&,
                      const std::string&, int, const py::kwargs&>(),
             py::arg("width"), py::arg("height"), py::arg("format") = "RGB", py::arg("center") = py::none(),
             py::arg("radius") = py::none(), py::arg("lens") = "equidistant", py::arg("lens_fov") = 180.0,
             py::arg("mount") = "ceiling", py::arg("layout") = "view", py::arg("size") = py::none(),
             py::arg("interpolation") = "bilinear", py::arg("threads") = 1)
        .def("render", &hvpy::Dewarper::Render, py::arg("frame"), py::arg("out") = py::none(), kRenderDoc)
        .def_property("pan", &hvpy::Dewarper::pan, &hvpy::Dewarper::setPan,
                      "The view's pan in degrees, clockwise from north (for a quad: the first tile's).")
        .def_property("tilt", &hvpy::Dewarper::tilt, &hvpy::Dewarper::setTilt,
                      "The view's tilt in degrees: 0 the horizon, -90 straight down, +90 straight up.")
        .def_property("fov", &hvpy::Dewarper::fov, &hvpy::Dewarper::setFov,
                      "The view's horizontal field of view in degrees (0 < fov < 180).")
        .def_property("start", &hvpy::Dewarper::start, &hvpy::Dewarper::setStart,
                      "The panorama's first azimuth in degrees (a quad's first pan).")
        .def_property("span", &hvpy::Dewarper::span, &hvpy::Dewarper::setSpan,
                      "The azimuths the panorama covers, in degrees (0 < span <= 360).")
        .def_property("elevation", &hvpy::Dewarper::elevation, &hvpy::Dewarper::setElevation,
                      "The panorama's (low, high) elevations in degrees.")
        .def_property("projection", &hvpy::Dewarper::projection, &hvpy::Dewarper::setProjection,
                      "The panorama's rows: 'equirectangular' or 'cylindrical'.")
        .def_property("ptz", &hvpy::Dewarper::ptz, &hvpy::Dewarper::setPtz,
                      "Classic lens, view layout: (pan, tilt, zoom) in the processor's units, or None to "
                      "follow pan, tilt and fov.")
        .def_property_readonly("width", &hvpy::Dewarper::width, "The input frames' width.")
        .def_property_readonly("height", &hvpy::Dewarper::height, "The input frames' height.")
        .def_property_readonly("format", &hvpy::Dewarper::format, "The pixel format of input and output.")
        .def_property_readonly("lens", &hvpy::Dewarper::lens, "The lens model.")
        .def_property_readonly("lens_fov", &hvpy::Dewarper::lensFov, "The lens's field of view in degrees.")
        .def_property_readonly("mount", &hvpy::Dewarper::mount, "The mount.")
        .def_property_readonly("layout", &hvpy::Dewarper::layout, "The layout of the output frame.")
        .def_property_readonly("interpolation", &hvpy::Dewarper::interpolation, "'nearest' or 'bilinear'.")
        .def_property_readonly("threads", &hvpy::Dewarper::threads, "The threads that render one frame.")
        .def_property_readonly("size", &hvpy::Dewarper::size,
                               "The output (width, height); None until the first frame when it depends on a "
                               "circle still to be detected.")
        .def_property_readonly("center", &hvpy::Dewarper::center,
                               "The circle's centre (x, y); None until the first frame when detected.")
        .def_property_readonly("radius", &hvpy::Dewarper::radius,
                               "The circle's radius; None until the first frame when detected.")
        .def_property_readonly("last_frame_copied", &hvpy::Dewarper::lastFrameCopied,
                               "Whether the last render had to copy its input to a readable layout.")
        .def_property_readonly("_last_frame_pointers", &hvpy::Dewarper::lastFramePointers,
                               "The addresses of the planes the last render read (for tests).")
        .def("__repr__", &hvpy::Dewarper::repr);

    // Only frame is required. The None defaults are what Detect tests with is_none to decide
    // whether it has to read format and size from the shape.
    m.def("detect", &Detect, py::arg("frame"), py::arg("format") = py::none(), py::arg("size") = py::none(),
          kDetectDoc);

    // The constructor takes no arguments; sizes, circle and sampling come in through configure.
    // Pan, tilt and zoom can be set together with set_pan_tilt_zoom or one at a time as
    // properties.
    py::class_<hvpy::Processor>(m, "Processor", kProcessorDoc)
        .def(py::init<>())
        .def("configure", &hvpy::Processor::Configure, py::arg("input_width"), py::arg("input_height"),
             py::arg("channels") = 3, py::arg("center") = py::none(), py::arg("radius") = py::none(),
             py::arg("output_size") = py::none(), py::arg("panorama_size") = py::none(),
             py::arg("interpolation") = "bilinear", py::arg("panorama_interpolation") = py::none(),
             py::arg("cache_maps") = true,
             "configure(input_width, input_height, channels=3, center, radius, output_size=None,\n"
             "          panorama_size=None, interpolation='bilinear', panorama_interpolation=None,\n"
             "          cache_maps=True)\n\n"
             "SetParameters: the input frames' size and bytes per pixel, the circle in whole pixels, the\n"
             "view's and the panorama's sizes (None: not rendered), their sampling, and whether the\n"
             "processor keeps its source maps between frames.")
        .def("set_pan_tilt_zoom", &hvpy::Processor::SetPanTiltZoom, py::arg("pan"), py::arg("tilt"),
             py::arg("zoom"), "Sets the processor's pan (degrees), tilt (90 units make 30 degrees) and zoom.")
        .def_property("pan", &hvpy::Processor::pan, &hvpy::Processor::setPan, "The pan in degrees.")
        .def_property("tilt", &hvpy::Processor::tilt, &hvpy::Processor::setTilt,
                      "The tilt in the processor's units (90 make 30 degrees).")
        .def_property("zoom", &hvpy::Processor::zoom, &hvpy::Processor::setZoom,
                      "The focal length in units of the radius.")
        .def_property_readonly("parameters", &hvpy::Processor::parameters, "The configured parameters.")
        .def(
            "view", [](hvpy::Processor& p, const py::handle& frame, const py::handle& out) {
                // view and panorama share Processor::Render and differ in its last argument alone.
                // The lambda fixes that flag, so Python callers get two named methods instead of a
                // bare boolean.
                return p.Render(frame, out, false);
            },
            py::arg("frame"), py::arg("out") = py::none(),
            "view(frame, out=None) -> numpy.ndarray\n\nProcessImage: the view at the current pan, tilt and zoom, "
            "into out (returned) or a new array.")
        .def(
            "panorama", [](hvpy::Processor& p, const py::handle& frame, const py::handle& out) {
                // true selects the panorama, false in the binding above the view.
                return p.Render(frame, out, true);
            },
            py::arg("frame"), py::arg("out") = py::none(),
            "panorama(frame, out=None) -> numpy.ndarray\n\nProcessPanoramaImage: the panorama, into out "
            "(returned) or a new array.");
}
