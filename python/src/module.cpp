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

// This text becomes the Python docstring of detect, so the shapes it lists have to stay in step
// with the branches in Detect.
const char* kDetectDoc = R"doc(detect(frame, format=None, size=None) -> (cx, cy, r)

Finds the fisheye circle (the bright disc on a dark surround) of a frame and
returns its centre and radius in pixels. The format follows from the shape for
packed frames: (H, W) or (H, W, 1) GRAY8, (H, W, 3) RGB, (H, W, 4) RGBA. For
planar YUV give format= and size=(width, height). Raises ValueError when the
frame shows no clear circle.)doc";

// Settles the pixel format first and the size second, because BindInput needs both to lay the
// frame over the array. Without keywords, an array of shape (480, 640, 3) becomes an RGB frame of
// width 640 and height 480.
py::tuple Detect(const py::handle& frame, const py::object& format, const py::object& size) {
    py::array array = hvpy::AsByteArray(frame, "frame");
    hemiview::PixelFormat pixelFormat;
    int width = 0, height = 0;
    if (!format.is_none()) {
        // A named format wins over the shape. Three channels in another order than RGB must be
        // named here, since the shape alone cannot tell them apart.
        pixelFormat = hemiview::ParsePixelFormat(hvpy::ToName(format, "format"));
    } else if (array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 1)) {
        pixelFormat = hemiview::PixelFormat::kGray8;
    } else if (array.ndim() == 3 && array.shape(2) == 3) {
        pixelFormat = hemiview::PixelFormat::kRGB;
    } else if (array.ndim() == 3 && array.shape(2) == 4) {
        pixelFormat = hemiview::PixelFormat::kRGBA;
    } else {
        throw py::value_error("detect needs a frame of shape (H, W), (H, W, 3) or (H, W, 4), or format= and size=");
    }
    if (!size.is_none()) {
        hemiview::Size s = hvpy::ToSize(size, "size");
        width = s.width;
        height = s.height;
    } else if (hemiview::PlaneCount(pixelFormat) == 1 && array.ndim() >= 2) {
        // numpy shapes run rows first, so the width is axis 1 and the height axis 0.
        width = static_cast<int>(array.shape(1));
        height = static_cast<int>(array.shape(0));
    } else {
        // Reached for formats with several planes and for flat buffers, whose shape does not give
        // the image's width and height.
        throw py::value_error(std::string("detect needs size=(width, height) for a ") +
                              hemiview::Name(pixelFormat) + " buffer");
    }
    hvpy::BoundFrame input = hvpy::BindInput(frame, pixelFormat, width, height);
    std::optional<hemiview::Circle> circle;
    {
        // The inner scope takes the GIL back before the tuple is made, because creating Python
        // objects needs it. Meanwhile input keeps the pixels alive.
        py::gil_scoped_release release;
        circle = hemiview::DetectCircle(input.frame);
    }
    if (!circle) throw py::value_error("no fisheye circle found in the frame");
    return py::make_tuple(circle->centerX, circle->centerY, circle->radius);
}

}  // namespace

PYBIND11_MODULE(_hemiview, m) {
    m.doc() = "hemiview's fisheye dewarping for numpy arrays (the compiled part of the hemiview package).";

    // The layer's errors: bad settings raise std::invalid_argument (and the
    // frame error derived from it), which pybind11 turns into ValueError.

    hvpy::BindDewarper(m);

    m.def("detect", &Detect, py::arg("frame"), py::arg("format") = py::none(), py::arg("size") = py::none(),
          kDetectDoc);

    hvpy::BindProcessor(m);

    m.def("version", &hemiview::Version, "The hemiview library's version, \"MAJOR.MINOR.PATCH\".");
}
