// hemiview.Processor: the ImageProcessor of hemiview.h, with numpy arrays
// lent to its records for the length of one render.
#include "processor.h"

#include <pybind11/numpy.h>

#include <climits>
#include <cmath>

#include "convert.h"
#include "frames.h"

namespace hvpy {

namespace {

// Gives 1 for bilinear and 0 for any other parsed mode; parameters() reads the same code back into
// a name.
uint32_t InterpolationCode(const std::string& name) {
    return hemiview::ParseInterpolation(name) == hemiview::Interpolation::kBilinear ? 1u : 0u;
}

// Compares in 64 bits before narrowing, so a large Python integer raises instead of wrapping. The
// caller picks the lower bound: a radius of 0 with low = 1 raises, while centre coordinates may be
// negative.
int32_t ToInt32(const py::handle& value, const char* name, long long low) {
    long long number = ToInteger(value, name);
    if (number < low || number > INT32_MAX) {
        throw py::value_error(std::string(name) + " must lie between " + std::to_string(low) + " and " +
                              std::to_string(INT32_MAX) + ", not " + std::to_string(number));
    }
    return static_cast<int32_t>(number);
}

}  // namespace

// Starts with configured_ false, so Render refuses until a Configure call has succeeded. The pan,
// tilt and zoom accessors do not check that flag.
Processor::Processor() : processor_(new ImageProcessor) {}

Processor::~Processor() {
    // The records never keep a lent buffer past a render; nothing to return.
}

// Checks and converts every argument into a local params before it takes the lock. An argument
// refused here therefore leaves the previous configuration working, and renders already under way
// are not invalidated.
void Processor::Configure(int inputWidth, int inputHeight, int channels, const py::object& center,
                          const py::object& radius, const py::object& outputSize, const py::object& panoramaSize,
                          const std::string& interpolation, const py::object& panoramaInterpolation,
                          bool cacheMaps) {
    if (inputWidth < 1 || inputHeight < 1) throw py::value_error("the input size must be at least 1x1");
    if (channels < 1 || channels > 16) throw py::value_error("channels must lie between 1 and 16");
    // The product is formed in 64 bits, which makes the plain int multiplication for inputStride
    // below safe. A width of 200,000,000 with 16 channels gives 3,200,000,000, beyond INT32_MAX,
    // and is refused.
    if (static_cast<int64_t>(inputWidth) * channels > INT32_MAX) throw py::value_error("the input is too wide");
    // Both default to None in the Python signature, yet they are required.
    if (center.is_none() || radius.is_none()) throw py::value_error("configure needs center= and radius=");
    // A str is a Python sequence too, so a two-character string would pass the length test; it is
    // ruled out first.
    if (py::isinstance<py::str>(center) || !py::isinstance<py::sequence>(center) || py::len(center) != 2) {
        throw py::type_error("center must be (x, y) in whole pixels");
    }
    py::sequence point = py::reinterpret_borrow<py::sequence>(center);
    ImageProcessorParams params;
    params.inputWidth = inputWidth;
    params.inputHeight = inputHeight;
    // The stride of tightly packed rows, 1920 bytes for 640 pixels of 3 channels. Render replaces
    // it for the length of a call with the real stride of the array.
    params.inputStride = inputWidth * channels;
    params.inputBitsPerPixel = 8 * channels;
    params.centerX = ToInt32(point[0], "center x", INT32_MIN);
    params.centerY = ToInt32(point[1], "center y", INT32_MIN);
    params.radius = ToInt32(radius, "radius", 1);
    // No input buffer is requested, because Render points the record at the caller's array. The
    // two output flags below follow the same scheme.
    params.allocateInput = false;
    // A size left at None stays 0x0, which Render later reports as not configured.
    hemiview::Size view{0, 0}, panorama{0, 0};
    if (!outputSize.is_none()) view = ToSize(outputSize, "output_size");
    if (!panoramaSize.is_none()) panorama = ToSize(panoramaSize, "panorama_size");
    // The same overflow guard as for the input, needed before the two output strides are computed
    // in int.
    if (static_cast<int64_t>(view.width) * channels > INT32_MAX ||
        static_cast<int64_t>(panorama.width) * channels > INT32_MAX) {
        throw py::value_error("the output is too wide");
    }
    params.outputWidth = view.width;
    params.outputHeight = view.height;
    params.outputStride = view.width * channels;
    params.allocateOutput = false;
    // A map is only asked for when there is a view to render; the panorama has the same condition
    // below.
    params.cacheOutputMap = cacheMaps && view.width > 0;
    params.outputInterpolation = InterpolationCode(interpolation);
    params.panoramaWidth = panorama.width;
    params.panoramaHeight = panorama.height;
    params.panoramaStride = panorama.width * channels;
    params.allocatePanorama = false;
    params.cachePanoramaMap = cacheMaps && panorama.width > 0;
    // Without a mode of its own the panorama samples like the view.
    params.panoramaInterpolation = panoramaInterpolation.is_none()
                                       ? params.outputInterpolation
                                       : InterpolationCode(ToName(panoramaInterpolation, "panorama_interpolation"));
    Locked(mutex_, [&] {
        ++generation_;  // renders checked against the old configuration refuse to run
        // Cleared before SetParameters and set again only after it returns. If it throws, Render
        // reports an unconfigured processor instead of working with parameters that may be half
        // applied.
        configured_ = false;
        processor_->SetParameters(params);
        // Stored under the same lock as the parameters, so that Render's snapshot never pairs one
        // configuration's sizes with another's channel count.
        channels_ = channels;
        configured_ = true;
    });
}

// Converts all three values before the lock, so a bad zoom leaves pan and tilt as they were.
// Setting them under one lock keeps a render from seeing a mixture of old and new values.
void Processor::SetPanTiltZoom(const py::object& pan, const py::object& tilt, const py::object& zoom) {
    double p = ToFinite(pan, "pan"), t = ToFinite(tilt, "tilt"), z = ToFinite(zoom, "zoom");
    Locked(mutex_, [&] { processor_->SetPanTiltZoom(p, t, z); });
}

// Takes the same lock that Render holds while it processes, so a read from another thread waits
// for a running render to end. The tilt and zoom getters behave alike.
double Processor::pan() {
    return Locked(mutex_, [&] { return processor_->GetPan(); });
}
double Processor::tilt() {
    return Locked(mutex_, [&] { return processor_->GetTilt(); });
}
double Processor::zoom() {
    return Locked(mutex_, [&] { return processor_->GetZoom(); });
}
// The Python object is converted first, because the mutex is taken with the GIL released and the
// lambda must not touch Python objects. setTilt and setZoom keep the same order.
void Processor::setPan(const py::object& value) {
    double v = ToFinite(value, "pan");
    Locked(mutex_, [&] { processor_->SetPan(v); });
}
void Processor::setTilt(const py::object& value) {
    double v = ToFinite(value, "tilt");
    Locked(mutex_, [&] { processor_->SetTilt(v); });
}
void Processor::setZoom(const py::object& value) {
    double v = ToFinite(value, "zoom");
    Locked(mutex_, [&] { processor_->SetZoom(v); });
}

// Copies the parameters under the lock and builds the dict afterwards, when the GIL is held again.
// A view or panorama that was not requested shows up with width and height 0.
py::dict Processor::parameters() {
    ImageProcessorParams p;
    Locked(mutex_, [&] { p = processor_->GetParameters(); });
    py::dict d;
    d["input_width"] = p.inputWidth;
    d["input_height"] = p.inputHeight;
    d["input_stride"] = p.inputStride;
    d["input_bits_per_pixel"] = p.inputBitsPerPixel;
    d["center"] = py::make_tuple(p.centerX, p.centerY);
    d["radius"] = p.radius;
    d["output_width"] = p.outputWidth;
    d["output_height"] = p.outputHeight;
    d["output_stride"] = p.outputStride;
    d["cache_output_map"] = p.cacheOutputMap;
    d["output_interpolation"] = p.outputInterpolation ? "bilinear" : "nearest";
    d["panorama_width"] = p.panoramaWidth;
    d["panorama_height"] = p.panoramaHeight;
    d["panorama_stride"] = p.panoramaStride;
    d["cache_panorama_map"] = p.cachePanoramaMap;
    d["panorama_interpolation"] = p.panoramaInterpolation ? "bilinear" : "nearest";
    return d;
}

// Works in three steps: copy the configuration under the lock, bind the arrays with the GIL held,
// then lock again to render. The lock cannot span the binding, which needs Python, so the
// generation number read in the first step tells the last one whether the configuration is still
// the same.
py::object Processor::Render(const py::handle& frame, const py::handle& out, bool panorama) {
    ImageProcessorParams params;
    int channels = 0;
    uint64_t generation = 0;
    bool configured = Locked(mutex_, [&] {
        params = processor_->GetParameters();
        channels = channels_;
        generation = generation_;
        return configured_;
    });
    if (!configured) throw py::value_error("the processor is not configured: call configure() first");
    const int width = panorama ? params.panoramaWidth : params.outputWidth;
    const int height = panorama ? params.panoramaHeight : params.outputHeight;
    // Zero is what Configure stores for a size given as None.
    if (width < 1 || height < 1) {
        throw py::value_error(panorama ? "no panorama_size was configured" : "no output_size was configured");
    }
    BoundFrame input = BindImage(frame, params.inputHeight, params.inputWidth, channels, false);
    // Takes a reference of its own to out, so that target can be replaced by a new array when out
    // is None.
    py::object target = py::reinterpret_borrow<py::object>(out);
    if (target.is_none()) {
        // The processor leaves the last column or row of an odd size alone:
        // a new array starts black.
        std::vector<py::ssize_t> shape = {height, width};
        // One channel gives a (H, W) array; 3 channels at 640x480 give (480, 640, 3).
        if (channels > 1) shape.push_back(channels);
        py::array_t<uint8_t> fresh(shape);
        std::fill_n(fresh.mutable_data(), fresh.size(), uint8_t{0});
        target = fresh;
    }
    // A new array goes through the same binding as one from the caller, so both cases fill
    // output.result, which is returned at the end.
    BoundFrame output = BindImage(target, height, width, channels, true);
    // The output is written straight into its array while the input is read in place, so shared
    // bytes could be overwritten before they are sampled.
    if (FramesOverlap(input.frame, output.frame)) throw py::value_error("out overlaps the frame");
    // The frames carry wider strides than the processor's records; this check keeps the casts to
    // int32_t below from truncating.
    if (input.frame.planes[0].stride > INT32_MAX || output.frame.planes[0].stride > INT32_MAX) {
        throw py::value_error("row strides beyond 2 GiB are not supported by the processor");
    }
    Locked(mutex_, [&] {
        // The arrays were checked against this configuration; another thread
        // may have configured the processor anew since.
        if (generation != generation_) throw py::value_error("the processor was configured anew during the call");
        // These are references to the processor's own records, so the assignments below redirect
        // what it reads and writes without copying pixels.
        ImageData& in = processor_->GetInputImageDirect();
        ImageData& result = panorama ? processor_->GetOutputPanoramaImageDirect() : processor_->GetOutputImageDirect();
        // Remembers the configured strides, since an array may have longer rows. A 640-pixel RGB
        // crop of a 1920-pixel-wide frame has a stride of 5760 bytes, not 1920.
        const int32_t inStride = in.stride, outStride = result.stride;
        in.data = input.frame.planes[0].data;
        // The memory belongs to numpy, so the record must not count as its owner; the same holds
        // for result.
        in.ownsData = false;
        in.stride = static_cast<int32_t>(input.frame.planes[0].stride);
        result.data = output.frame.planes[0].data;
        result.ownsData = false;
        result.stride = static_cast<int32_t>(output.frame.planes[0].stride);
        // The records hold the arrays only for this render, also when it fails.
        auto restore = [&] {
            // Clearing the pointers matters because the arrays may be freed once this call
            // returns, while the records live on in the processor.
            in.data = nullptr;
            in.stride = inStride;
            result.data = nullptr;
            result.stride = outStride;
        };
        try {
            if (panorama) {
                processor_->ProcessPanoramaImage();
            } else {
                processor_->ProcessImage();
            }
        } catch (...) {
            // Puts the records back before the exception travels on unchanged, so a failed render
            // leaves neither lent pointers nor foreign strides for the next one.
            restore();
            throw;
        }
        restore();
    });
    return output.result;
}

namespace {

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

}  // namespace

// The defaults here reach Configure and Render as None objects, which those methods test for
// themselves. For center and radius, None leads to a ValueError.
void BindProcessor(py::module_& m) {
    py::class_<Processor>(m, "Processor", kProcessorDoc)
        .def(py::init<>())
        .def("configure", &Processor::Configure, py::arg("input_width"), py::arg("input_height"),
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
        .def("set_pan_tilt_zoom", &Processor::SetPanTiltZoom, py::arg("pan"), py::arg("tilt"),
             py::arg("zoom"), "Sets the processor's pan (degrees), tilt (90 units make 30 degrees) and zoom.")
        .def_property("pan", &Processor::pan, &Processor::setPan, "The pan in degrees.")
        .def_property("tilt", &Processor::tilt, &Processor::setTilt,
                      "The tilt in the processor's units (90 make 30 degrees).")
        .def_property("zoom", &Processor::zoom, &Processor::setZoom,
                      "The focal length in units of the radius.")
        .def_property_readonly("parameters", &Processor::parameters, "The configured parameters.")
        .def(
            "view", [](Processor& p, const py::handle& frame, const py::handle& out) {
                // Python sees two methods, but both run through Render; the flag picks the size,
                // the output record and the processing call.
                return p.Render(frame, out, false);
            },
            py::arg("frame"), py::arg("out") = py::none(),
            "view(frame, out=None) -> numpy.ndarray\n\nProcessImage: the view at the current pan, tilt and zoom, "
            "into out (returned) or a new array.")
        .def(
            "panorama", [](Processor& p, const py::handle& frame, const py::handle& out) {
                return p.Render(frame, out, true);
            },
            py::arg("frame"), py::arg("out") = py::none(),
            "panorama(frame, out=None) -> numpy.ndarray\n\nProcessPanoramaImage: the panorama, into out "
            "(returned) or a new array.");
}

}  // namespace hvpy
