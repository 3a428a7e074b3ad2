// hemiview.Processor: a thin mirror of ImageProcessor (hemiview.h) for hosts
// that want the processor's own bytes: raw pan, tilt and zoom, a view and a
// panorama.
#ifndef HEMIVIEW_PYTHON_PROCESSOR_H
#define HEMIVIEW_PYTHON_PROCESSOR_H

#include <pybind11/pybind11.h>

#include <hemiview.h>

#include <memory>
#include <mutex>

namespace hvpy {

namespace py = pybind11;

class Processor {
public:
    Processor();
    ~Processor();

    void Configure(int inputWidth, int inputHeight, int channels, const py::object& center, const py::object& radius,
                   const py::object& outputSize, const py::object& panoramaSize, const std::string& interpolation,
                   const py::object& panoramaInterpolation, bool cacheMaps);
    void SetPanTiltZoom(const py::object& pan, const py::object& tilt, const py::object& zoom);
    double pan();
    double tilt();
    double zoom();
    void setPan(const py::object& value);
    void setTilt(const py::object& value);
    void setZoom(const py::object& value);
    py::dict parameters();
    // ProcessImage (panorama false) or ProcessPanoramaImage into out.
    py::object Render(const py::handle& frame, const py::handle& out, bool panorama);

private:
    std::mutex mutex_;  // taken with the GIL released
    std::unique_ptr<ImageProcessor> processor_;
    bool configured_ = false;
    int channels_ = 0;
    uint64_t generation_ = 0;  // counts configure() calls
};

// Adds hemiview.Processor to the module.
void BindProcessor(py::module_& module);

}  // namespace hvpy

#endif
