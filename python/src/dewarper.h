// hemiview.Dewarper: the camera layer's Camera, configured in Python terms,
// with the fisheye circle detected on the first frame when it is not given.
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
    Dewarper(int width, int height, const std::string& format, const py::object& center, const py::object& radius,
             const std::string& lens, const py::object& lensFov, const std::string& mount, const std::string& layout,
             const py::object& size, const std::string& interpolation, int threads, const py::kwargs& options);

    py::object Render(const py::handle& frame, const py::handle& out);

    // Attributes that steer the tiles between frames.
    double pan() const;
    void setPan(const py::object& value);
    double tilt() const;
    void setTilt(const py::object& value);
    double fov() const;
    void setFov(const py::object& value);
    double start() const;
    void setStart(const py::object& value);
    double span() const;
    void setSpan(const py::object& value);
    py::tuple elevation() const;
    void setElevation(const py::object& value);
    std::string projection() const;
    void setProjection(const py::object& value);
    py::object ptz() const;
    void setPtz(const py::object& value);

    // Read-only facts.
    int width() const { return width_; }
    int height() const { return height_; }
    std::string format() const { return hemiview::Name(format_); }
    std::string lens() const { return hemiview::Name(lensModel_.model); }
    double lensFov() const { return lensModel_.fov; }
    std::string mount() const { return hemiview::Name(mount_); }
    std::string layout() const { return hemiview::Name(layout_); }
    std::string interpolation() const { return hemiview::Name(interpolation_); }
    int threads();
    py::object size();
    py::object center();
    py::object radius();
    bool lastFrameCopied() const;
    py::tuple lastFramePointers() const;
    std::string repr();

private:
    hemiview::CameraConfig Config(const hemiview::Circle& circle, const hemiview::Size& size) const;
    hemiview::Size DefaultSize(const hemiview::Circle& circle) const;
    // With the lock held: makes the real camera from the frame's circle when
    // it was not known yet.
    void EnsureCircle(const hemiview::Frame& frame);
    // With the lock held: steers every tile to the current angles; restores
    // the previous ones and raises when the layer refuses them.
    void ApplyTiles(const hemiview::ViewAngles& oldView, const hemiview::PanoramaRange& oldPanorama,
                    const std::optional<hemiview::ClassicPtz>& oldPtz);
    template <typename Change>
    void Steer(Change change);

    int width_;
    int height_;
    hemiview::PixelFormat format_;
    std::optional<double> centerX_, centerY_, radius_;  // as given
    hemiview::Lens lensModel_;
    hemiview::Mount mount_;
    hemiview::LayoutKind layout_;
    std::optional<hemiview::Size> givenSize_;
    hemiview::Interpolation interpolation_;
    hemiview::ColorRange range_ = hemiview::ColorRange::kLimited;
    int threads_;
    hemiview::ViewAngles view_;
    hemiview::PanoramaRange panorama_;
    std::optional<hemiview::ClassicPtz> ptz_;

    // Guarded by mutex_ (taken with the GIL released).
    mutable std::mutex mutex_;
    bool circleKnown_ = false;
    hemiview::Circle circle_;
    hemiview::Size size_;
    std::unique_ptr<hemiview::Camera> camera_;  // before the circle is known: a probe that checks settings
    bool lastFrameCopied_ = false;
    uint8_t* lastPointers_[3] = {nullptr, nullptr, nullptr};
};

void BindDewarper(py::module_& module);

}  // namespace hvpy

#endif
