// hemiview.Dewarper: the camera layer's Camera for numpy frames. Its keyword
// arguments and attributes are the values of the layer's CameraDescription
// under their Python names; the layer resolves them (defaults, the layouts'
// rules, the circle detected on the first frame when it is not given).
#ifndef HEMIVIEW_PYTHON_DEWARPER_H
#define HEMIVIEW_PYTHON_DEWARPER_H

#include <pybind11/pybind11.h>

#include <hemiview_camera.h>

#include <memory>
#include <mutex>
#include <optional>

namespace hvpy {

namespace py = pybind11;

class Dewarper {
public:
    // Raises ValueError (std::invalid_argument) for a description the layer refuses.
    Dewarper(int width, int height, hemiview::PixelFormat format, const hemiview::CameraDescription& description);

    py::object Render(const py::handle& frame, const py::handle& out);

    // The description as it is now, and a description to steer to: the layer
    // refuses one it cannot steer to, and nothing changes then.
    hemiview::CameraDescription description() const;
    void Steer(const hemiview::CameraDescription& next);

    int width() const { return width_; }
    int height() const { return height_; }
    hemiview::PixelFormat format() const { return format_; }
    int threads();
    py::object size();
    py::object center();
    py::object radius();
    bool lastFrameCopied() const;

    // Runs f(camera) with the GIL released and the lock held, for the
    // coordinate functions; ValueError while the circle is still to be
    // detected on the first frame.
    template <typename F>
    auto WithCamera(F f) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!circleKnown_) {
            throw py::value_error(
                "the fisheye circle is not known yet: render the first frame (which detects it) or give "
                "center= and radius=");
        }
        return f(static_cast<const hemiview::Camera&>(*camera_));
    }
    py::tuple lastFramePointers() const;
    std::string repr();

private:
    // With the lock held: makes the real camera from the frame's circle when
    // it was not known yet.
    void EnsureCircle(const hemiview::Frame& frame);
    void Build(const hemiview::Circle& circle);

    const int width_;
    const int height_;
    const hemiview::PixelFormat format_;

    // Guarded by mutex_ (taken with the GIL released).
    mutable std::mutex mutex_;
    hemiview::CameraDescription description_;
    bool circleKnown_ = false;
    hemiview::Circle circle_;
    // Before the circle is known: a camera on the inscribed circle, which
    // checks the settings and steering.
    std::unique_ptr<hemiview::Camera> camera_;
    bool lastFrameCopied_ = false;
    uint8_t* lastPointers_[3] = {nullptr, nullptr, nullptr};
};

// Adds hemiview.Dewarper to the module.
void BindDewarper(py::module_& module);
// Adds the coordinate functions and maps to hemiview.Dewarper (coordinates.cpp).
void BindCoordinates(py::class_<Dewarper>& dewarper);

}  // namespace hvpy

#endif
