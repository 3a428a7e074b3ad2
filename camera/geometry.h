// The camera layer's geometry in double precision: lens functions, mounts,
// the rays of view and panorama pixels, and their source points.
#pragma once

#include <cmath>

#include "hemiview_camera.h"

namespace hemiview {

constexpr double kPi = 3.14159265358979323846;
inline double Radians(double degrees) { return degrees * (kPi / 180.0); }
inline double Degrees(double radians) { return radians * (180.0 / kPi); }

struct Vec3 {
    double x, y, z;
};

// r(theta) of a lens, in pixels, and its inverse over [0, rim].
class LensFunction {
public:
    // Validates the lens against the circle: raises std::invalid_argument.
    LensFunction(const Lens& lens, double radius);
    double RadiusOf(double theta) const;
    // The lens angle of an image radius; r must lie in [0, radius].
    double AngleOf(double r) const;
    // The largest lens angle that still lands inside the circle (and inside
    // the lens's field of view).
    double rim() const { return rim_; }
    // The parameters, for passes that evaluate r(theta) in their own way:
    // closed forms are r = norm * g(theta) (equidistant: radius * theta /
    // thetaMax), the polynomial focal * theta * (1 + k1 theta^2 + ...).
    LensModel model() const { return model_; }
    double aspect() const { return aspect_; }
    double radius() const { return radius_; }
    double thetaMax() const { return thetaMax_; }
    double norm() const { return norm_; }
    double focal() const { return focal_; }
    const double* k() const { return k_; }

private:
    LensModel model_;
    double radius_;
    double thetaMax_;  // of the circle's rim for the closed-form models
    double norm_;      // radius / g(thetaMax)
    double focal_;
    double k_[4];
    double aspect_;
    double rim_;
};

// World (east, north, up) to camera (image right, image down, lens axis).
Vec3 ToCamera(Mount mount, const Vec3& world);
Vec3 ToWorld(Mount mount, const Vec3& camera);

// Raises std::invalid_argument unless every angle is finite.
void CheckOrientation(const Orientation& orientation);

// The camera's pose: its mount's ideal basis C0 turned by an orientation,
// C = Rot_U(-yaw) C0 Rx(pitch) Rz(roll), whose columns are the camera's x, y
// and z in (east, north, up). Without an orientation it is the ideal mount
// exactly (the same arithmetic, so the same bits).
class Pose {
public:
    explicit Pose(Mount mount, const Orientation& orientation = Orientation());
    Vec3 ToCamera(const Vec3& world) const;
    Vec3 ToWorld(const Vec3& camera) const;
    Mount mount() const { return mount_; }
    bool turned() const { return turned_; }

private:
    Mount mount_;
    bool turned_;
    double c_[3][3];  // c_[i] is the world vector of camera axis i
};

// The level pinhole view of CAMERA.md: the ray of a pixel at (u, v) in a view
// of width x height (not normalised).
struct ViewBasis {
    Vec3 forward, right, up;
    double focal;   // pixels
    double cu, cv;  // (W - 1) / 2, (H - 1) / 2
    ViewBasis(const ViewAngles& view, int width, int height);
    Vec3 Ray(double u, double v) const {
        const double a = (u - cu) / focal;
        const double b = (v - cv) / focal;
        return {forward.x + a * right.x - b * up.x, forward.y + a * right.y - b * up.y,
                forward.z + a * right.z - b * up.z};
    }
};

// The panorama's azimuth of a column and elevation of a row, in radians.
struct PanoramaBasis {
    double start, step;          // azimuth = start + step * (u + 0.5)
    Projection projection;
    double high, rowStep;        // elevation (or its tangent) = high - rowStep * (v + 0.5)
    PanoramaBasis(const PanoramaRange& range, int width, int height);
    double Azimuth(double u) const { return start + step * (u + 0.5); }
    double Elevation(double v) const {
        const double t = high - rowStep * (v + 0.5);
        return projection == Projection::kEquirectangular ? t : std::atan(t);
    }
    Vec3 Ray(double u, double v) const {
        const double a = Azimuth(u);
        const double e = Elevation(v);
        return {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
    }
};

// Projects a camera-frame ray into the image. False when it lies outside the
// lens's field.
bool ProjectCamera(const LensFunction& lens, const Circle& circle, const Vec3& ray, double* x, double* y);

// Raises std::invalid_argument unless the value is finite.
void CheckFinite(double value, const char* what);
void CheckView(const ViewAngles& view);
void CheckPanorama(const PanoramaRange& range);
void CheckLens(const Lens& lens);

}  // namespace hemiview
