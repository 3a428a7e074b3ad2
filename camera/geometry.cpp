/*
 * Converts between world directions (east, north, up), camera axes with z along the lens axis, and
 * positions in a fisheye image. Pose turns a world vector into camera axes and back, LensFunction
 * relates the angle from the axis to a radius in pixels, and ProjectCamera joins that radius to
 * the image circle. FisheyeModel chains these for single points, while the two basis types
 * precompute the constants of flat views and panoramas. The Check functions throw
 * invalid_argument; the basis types and ProjectCamera do not call them, so their input must have
 * been checked before.
 */
#include "camera/geometry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hemiview {
namespace {

// Six significant digits without trailing zeros keep the messages short: 180.0 prints as 180.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
}

// g(theta) of the closed-form models: r = radius * g(theta) / g(thetaMax).
double ClosedForm(LensModel model, double theta) {
    // Theta is in radians. The equidistant model takes the default branch; the polynomial one must
    // not come here, and LensFunction keeps it out.
    switch (model) {
        case LensModel::kEquisolid: return std::sin(theta / 2);
        case LensModel::kOrthographic: case LensModel::kClassic: return std::sin(theta);
        case LensModel::kStereographic: return std::tan(theta / 2);
        default: return theta;
    }
}

// Horner form of focal * (theta + k0 theta^3 + k1 theta^5 + k2 theta^7 + k3 theta^9). The result
// is in the unit of focal, with no scaling to the circle's radius.
double Polynomial(const double k[4], double focal, double theta) {
    const double t2 = theta * theta;
    return focal * theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
}

// Swapping the arguments flips the sign; ViewBasis relies on right x forward pointing up.
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

// Run before the range checks, so that those compare real numbers and their messages do not print
// NaN.
void CheckFinite(double value, const char* what) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must be a finite number");
}

void CheckLens(const Lens& lens) {
    CheckFinite(lens.fov, "the lens fov");
    CheckFinite(lens.aspect, "the lens's aspect");
    if (!(lens.aspect > 0.1 && lens.aspect < 10))
        throw std::invalid_argument("the lens's aspect (fy / fx) must lie between 0.1 and 10, not " + Number(lens.aspect));
    // An exact comparison is meant here: even a slight departure from 1 is refused.
    if (lens.model == LensModel::kClassic && lens.aspect != 1)
        throw std::invalid_argument("the classic lens has the processor's round image: its aspect is 1");
    if (lens.model == LensModel::kPolynomial) {
        if (lens.fov < 0 || lens.fov >= 360)
            throw std::invalid_argument("the lens fov must lie between 0 and 360 degrees (0: no limit), not " +
                                        Number(lens.fov));
        CheckFinite(lens.focal, "the focal length");
        for (double k : lens.k) CheckFinite(k, "a distortion coefficient");
        if (!(lens.focal > 0)) throw std::invalid_argument("the polynomial lens needs a focal length above 0");
        // Leaves before the common fov test, which would refuse the 0 that means "no limit" for
        // this model.
        return;
    }
    if (!(lens.fov > 0 && lens.fov < 360))
        throw std::invalid_argument("the lens fov must lie between 0 and 360 degrees, not " + Number(lens.fov));
    // Beyond 90 degrees from the axis the sine falls again, so two angles would share one radius
    // and AngleOf could not tell them apart.
    if (lens.model == LensModel::kOrthographic && lens.fov > 180)
        throw std::invalid_argument("an orthographic lens sees at most 180 degrees, not " + Number(lens.fov));
    if (lens.model == LensModel::kStereographic && lens.fov >= 360)
        throw std::invalid_argument("a stereographic lens sees less than 360 degrees");
}

// Fixes the scale and the rim, the largest angle from the axis that has an image. The lens is
// checked here, but the radius is taken as given and must be positive and finite; FisheyeModel
// checks it before building one.
LensFunction::LensFunction(const Lens& lens, double radius)
    : model_(lens.model), radius_(radius), thetaMax_(0), norm_(0), focal_(lens.focal), aspect_(lens.aspect), rim_(0) {
    CheckLens(lens);
    for (int i = 0; i < 4; ++i) k_[i] = lens.k[i];
    if (model_ == LensModel::kClassic) {
        // The processor's own model at tilt 0: orthographic, rim at 90 degrees.
        thetaMax_ = kPi / 2;
    } else if (model_ != LensModel::kPolynomial) {
        // The fov spans the whole image circle, so the angle from the axis is half of it.
        thetaMax_ = Radians(lens.fov) / 2;
    }
    if (model_ != LensModel::kPolynomial) {
        // Chosen so that thetaMax lands exactly on the radius. An equisolid lens of 180 degrees
        // and radius 1000 gets 1000 / sin(45 degrees), about 1414.2.
        norm_ = radius_ / ClosedForm(model_, thetaMax_);
        rim_ = thetaMax_;
        return;
    }
    // The polynomial's rim is where r reaches the radius; r must grow all the
    // way there. Walk in small steps of angle up to 180 degrees.
    const double limit = lens.fov > 0 ? std::min(kPi, Radians(lens.fov) / 2) : kPi;
    // One step is 180 / 20000 = 0.009 degrees.
    const int steps = 20000;
    double previous = 0;
    // Stands when r has not reached the radius even at 180 degrees: the image then ends inside the
    // circle.
    rim_ = limit;
    for (int i = 1; i <= steps; ++i) {
        const double theta = kPi * i / steps;
        const double r = Polynomial(k_, focal_, theta);
        // Written as a negation so that a NaN from extreme coefficients is refused too. The walk
        // does not stop at limit, so growth is required up to the radius even for a smaller fov.
        if (!(r > previous))
            throw std::invalid_argument("the polynomial lens stops growing at " + Number(Degrees(theta)) +
                                        " degrees, before it reaches the circle's radius");
        if (r >= radius_) {
            // Refine the crossing by bisection.
            double lo = kPi * (i - 1) / steps, hi = theta;
            // Throughout, r at lo is below the radius and r at hi is not. Sixty halvings of a
            // 0.009 degree step go down to the precision of a double.
            for (int k = 0; k < 60; ++k) {
                const double mid = (lo + hi) / 2;
                (Polynomial(k_, focal_, mid) < radius_ ? lo : hi) = mid;
            }
            // Taking lo rather than hi keeps the rim on the inner side of the circle. A given fov
            // can still cut it shorter.
            rim_ = std::min(limit, lo);
            return;
        }
        previous = r;
    }
}

// Theta is not limited here; ProjectCamera compares it with rim() first. An equidistant lens of
// 180 degrees and radius 1000 puts 45 degrees at 500.
double LensFunction::RadiusOf(double theta) const {
    if (model_ == LensModel::kPolynomial) return Polynomial(k_, focal_, theta);
    if (model_ == LensModel::kEquidistant) return radius_ * theta / thetaMax_;
    return norm_ * ClosedForm(model_, theta);
}

// Inverse of RadiusOf for r between 0 and the radius at the rim. The min with 1.0 matters when
// rounding lifts r just above norm_, as asin would then return NaN.
double LensFunction::AngleOf(double r) const {
    switch (model_) {
        case LensModel::kEquidistant: return r / radius_ * thetaMax_;
        case LensModel::kEquisolid: return 2 * std::asin(std::min(1.0, r / norm_));
        case LensModel::kOrthographic: case LensModel::kClassic: return std::asin(std::min(1.0, r / norm_));
        case LensModel::kStereographic: return 2 * std::atan(r / norm_);
        default: break;
    }
    // The polynomial has no simple inverse, so halve [0, rim_] instead. This works because the
    // constructor proved that r grows over that range, and the answer cannot pass the rim.
    double lo = 0, hi = rim_;
    for (int k = 0; k < 80; ++k) {
        const double mid = (lo + hi) / 2;
        (Polynomial(k_, focal_, mid) < r ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// Input is (east, north, up); output has x to the right and y downwards in the image, and z along
// the lens axis. The axis thus points up for the floor mount, north for the wall mount and down
// otherwise.
Vec3 ToCamera(Mount mount, const Vec3& w) {
    switch (mount) {
        case Mount::kFloor: return {-w.x, -w.y, w.z};
        case Mount::kWall: return {w.x, -w.z, w.y};
        default: return {w.x, -w.y, -w.z};
    }
}

// Undoes ToCamera, so the two must change together. The floor and default cases are their own
// inverse, but the wall case is not: (x, y, z) goes to (x, -z, y) and comes back by (x, z, -y).
Vec3 ToWorld(Mount mount, const Vec3& c) {
    switch (mount) {
        case Mount::kFloor: return {-c.x, -c.y, c.z};
        case Mount::kWall: return {c.x, c.z, -c.y};
        default: return {c.x, -c.y, -c.z};
    }
}

// Angles of any finite size pass, because they are used only through sine and cosine, which repeat
// every 360 degrees.
void CheckOrientation(const Orientation& o) {
    CheckFinite(o.yaw, "the orientation's yaw");
    CheckFinite(o.pitch, "the orientation's pitch");
    CheckFinite(o.roll, "the orientation's roll");
}

// With all three angles zero the matrix stays zero and both conversions use the mount's plain sign
// changes, free of rounding. Otherwise the rows of c_ hold the camera's x, y and z axes in world
// coordinates.
Pose::Pose(Mount mount, const Orientation& o)
    : mount_(mount), turned_(o.yaw != 0 || o.pitch != 0 || o.roll != 0), c_{} {
    CheckOrientation(o);
    if (!turned_) return;
    // The ideal axes, turned about the camera's own axes first (roll, then
    // pitch: Rz and Rx act on C0's columns), then about the world's up axis.
    const Vec3 x0 = ::hemiview::ToWorld(mount, {1, 0, 0});
    const Vec3 y0 = ::hemiview::ToWorld(mount, {0, 1, 0});
    const Vec3 z0 = ::hemiview::ToWorld(mount, {0, 0, 1});
    auto add = [](const Vec3& a, double s, const Vec3& b, double t) {
        return Vec3{a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t};
    };
    const double cb = std::cos(Radians(o.pitch)), sb = std::sin(Radians(o.pitch));
    const double cg = std::cos(Radians(o.roll)), sg = std::sin(Radians(o.roll));
    // Rx(pitch): y -> y cos + z sin, z -> z cos - y sin.
    const Vec3 y1 = add(y0, cb, z0, sb);
    // Built from the unturned y0, not y1: both new axes must come from the same old pair, or they
    // would no longer be at right angles.
    const Vec3 z1 = add(z0, cb, y0, -sb);
    // Rz(roll): x -> x cos + y sin, y -> y cos - x sin.
    const Vec3 x2 = add(x0, cg, y1, sg);
    // Again the old x0, not x2, for the same reason.
    const Vec3 y2 = add(y1, cg, x0, -sg);
    // Rot_U(-yaw): clockwise seen from above, N toward E.
    const double ca = std::cos(Radians(o.yaw)), sa = std::sin(Radians(o.yaw));
    // At yaw 90 north (0, 1, 0) becomes (1, 0, 0), which is east. The up component does not
    // change.
    auto yawed = [&](const Vec3& v) { return Vec3{v.x * ca + v.y * sa, v.y * ca - v.x * sa, v.z}; };
    // The third axis is z1 because roll turns about z and leaves it where it was.
    const Vec3 axes[3] = {yawed(x2), yawed(y2), yawed(z1)};
    for (int i = 0; i < 3; ++i) {
        c_[i][0] = axes[i].x;
        c_[i][1] = axes[i].y;
        c_[i][2] = axes[i].z;
    }
}

// Each component is the dot product of w with one camera axis, that is, one row of c_.
Vec3 Pose::ToCamera(const Vec3& w) const {
    if (!turned_) return ::hemiview::ToCamera(mount_, w);
    return {c_[0][0] * w.x + c_[0][1] * w.y + c_[0][2] * w.z, c_[1][0] * w.x + c_[1][1] * w.y + c_[1][2] * w.z,
            c_[2][0] * w.x + c_[2][1] * w.y + c_[2][2] * w.z};
}

// Multiplies by the transpose, which is the inverse because the rows are unit vectors at right
// angles to one another.
Vec3 Pose::ToWorld(const Vec3& c) const {
    if (!turned_) return ::hemiview::ToWorld(mount_, c);
    return {c_[0][0] * c.x + c_[1][0] * c.y + c_[2][0] * c.z, c_[0][1] * c.x + c_[1][1] * c.y + c_[2][1] * c.z,
            c_[0][2] * c.x + c_[1][2] * c.y + c_[2][2] * c.z};
}

// Pan runs from north towards east and tilt upwards from the horizon. Taking right from the pan
// alone keeps the view level, and keeps it defined at a tilt of 90 or -90, where forward has no
// horizontal part.
ViewBasis::ViewBasis(const ViewAngles& view, int width, int height) {
    const double p = Radians(view.pan);
    const double t = Radians(view.tilt);
    forward = {std::sin(p) * std::cos(t), std::cos(p) * std::cos(t), std::sin(t)};
    right = {std::cos(p), -std::sin(p), 0.0};
    up = Cross(right, forward);
    // The fov is the horizontal one: 640 pixels at 90 degrees give 320 / tan(45 degrees) = 320.
    // The height has no effect on the scale.
    focal = (width / 2.0) / std::tan(Radians(view.fov) / 2);
    // Pixel centres lie at whole coordinates, so the middle of 640 columns is 319.5.
    cu = (width - 1) / 2.0;
    cv = (height - 1) / 2.0;
}

// Columns are equal steps of azimuth. Rows are equal steps of elevation in the equirectangular
// case and of its tangent in the cylindrical one: -45 to 45 degrees over 100 rows gives (1 + 1) /
// 100 = 0.02 per row.
PanoramaBasis::PanoramaBasis(const PanoramaRange& range, int width, int height) {
    start = Radians(range.start);
    step = Radians(range.span) / width;
    projection = range.projection;
    if (projection == Projection::kEquirectangular) {
        high = Radians(range.high);
        rowStep = Radians(range.high - range.low) / height;
    } else {
        high = std::tan(Radians(range.high));
        rowStep = (std::tan(Radians(range.high)) - std::tan(Radians(range.low))) / height;
    }
}

// The ray need not have unit length, since only ratios of its components count. On false, x and y
// are left untouched.
bool ProjectCamera(const LensFunction& lens, const Circle& circle, const Vec3& ray, double* x, double* y) {
    const double rho = std::sqrt(ray.x * ray.x + ray.y * ray.y);
    // atan2 covers the full 0 to 180 degrees, so rays behind the image plane get their true angle
    // for wide lenses.
    const double theta = std::atan2(rho, ray.z);
    if (!(theta <= lens.rim())) return false;
    if (rho == 0) {
        // On the axis the division by rho below is impossible. Only a ray pointing forwards
        // belongs to the centre; the zero vector also has theta 0 and is refused here.
        if (!(ray.z > 0)) return false;
        *x = circle.centerX;
        *y = circle.centerY;
        return true;
    }
    // Stretches (ray.x, ray.y) from length rho to the lens radius, keeping its direction. The
    // aspect then scales y alone.
    const double s = lens.RadiusOf(theta) / rho;
    *x = circle.centerX + ray.x * s;
    *y = circle.centerY + ray.y * s * lens.aspect();
    return true;
}

// A fov of 0 or 180 is excluded because ViewBasis divides by tan(fov / 2). Pan may be any finite
// number, and a tilt of exactly 90 or -90 is allowed.
void CheckView(const ViewAngles& view) {
    CheckFinite(view.pan, "the pan");
    CheckFinite(view.tilt, "the tilt");
    CheckFinite(view.fov, "the view's fov");
    if (!(view.fov > 0 && view.fov < 180))
        throw std::invalid_argument("the view's fov must lie between 0 and 180 degrees, not " + Number(view.fov));
    if (view.tilt < -90 || view.tilt > 90)
        throw std::invalid_argument("the tilt must lie between -90 and 90 degrees, not " + Number(view.tilt));
}

void CheckPanorama(const PanoramaRange& r) {
    CheckFinite(r.start, "the panorama's start");
    CheckFinite(r.span, "the panorama's span");
    CheckFinite(r.low, "the panorama's low elevation");
    CheckFinite(r.high, "the panorama's high elevation");
    if (!(r.span > 0 && r.span <= 360))
        throw std::invalid_argument("the panorama's span must lie in (0, 360] degrees, not " + Number(r.span));
    if (r.low < -90 || r.high > 90)
        throw std::invalid_argument("elevations lie between -90 and 90 degrees");
    // Equality is refused too, as it would give PanoramaBasis a row step of 0.
    if (!(r.low < r.high))
        throw std::invalid_argument("the low elevation " + Number(r.low) + " must be below the high one " +
                                    Number(r.high));
    // The tangent of the elevation grows without bound towards 90 degrees, so the rows could not
    // be spaced.
    if (r.projection == Projection::kCylindrical && (r.low <= -90 || r.high >= 90))
        throw std::invalid_argument("a cylindrical panorama cannot reach -90 or 90 degrees");
    // Needed because PanoramaBasis treats whatever is not equirectangular as cylindrical.
    if (r.projection != Projection::kCylindrical && r.projection != Projection::kEquirectangular)
        throw std::invalid_argument("unknown projection");
}

// ---------------------------------------------------------------------------
// Public geometry

Direction DirectionOf(double azimuth, double elevation) {
    // Gives a unit vector with azimuth clockwise from north: azimuth 90 at elevation 0 is (1, 0,
    // 0), due east.
    const double a = Radians(azimuth);
    const double e = Radians(elevation);
    return {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
}

void AnglesOf(const Direction& d, double* pan, double* tilt) {
    // East comes first so that the angle starts at north and grows towards east. Due west gives
    // -90, which becomes 270.
    double p = Degrees(std::atan2(d.east, d.north));
    if (p < 0) p += 360;
    // A tiny negative angle plus 360 can round to exactly 360; this brings it back to 0 and keeps
    // pan in [0, 360).
    if (p >= 360) p -= 360;
    *pan = p;
    *tilt = Degrees(std::atan2(d.up, std::sqrt(d.east * d.east + d.north * d.north)));
}

FisheyeModel::FisheyeModel(const Lens& lens, const Circle& circle, Mount mount, const Orientation& orientation)
    : lens_(lens), circle_(circle), mount_(mount), orientation_(orientation), rim_(0) {
    CheckOrientation(orientation);
    CheckFinite(circle.centerX, "the circle's centre");
    CheckFinite(circle.centerY, "the circle's centre");
    CheckFinite(circle.radius, "the circle's radius");
    // Must come before the LensFunction below, which divides by the radius or searches for it
    // without a check of its own.
    if (!(circle.radius > 0)) throw std::invalid_argument("the circle's radius must be above 0");
    // Building the function also runs CheckLens, so a bad lens throws here. Only the rim is kept;
    // Project and Unproject build the function anew on each call, which for a polynomial lens
    // repeats the walk.
    rim_ = LensFunction(lens, circle.radius).rim();
}

bool FisheyeModel::Project(const Direction& d, double* x, double* y) const {
    const LensFunction f(lens_, circle_.radius);
    return ProjectCamera(f, circle_, Pose(mount_, orientation_).ToCamera({d.east, d.north, d.up}), x, y);
}

// Reverses Project: offset from the centre, aspect undone, radius to angle, then camera to world.
// On false, d is left untouched.
bool FisheyeModel::Unproject(double x, double y, Direction* d) const {
    const LensFunction f(lens_, circle_.radius);
    const double dx = x - circle_.centerX;
    const double dy = (y - circle_.centerY) / f.aspect();
    const double r = std::sqrt(dx * dx + dy * dy);
    // The small relative slack lets a point that Project placed on the rim come back despite
    // rounding.
    if (!(r <= f.RadiusOf(f.rim()) * (1 + 1e-12))) return false;
    const double theta = f.AngleOf(r);
    // Scales the offset to length sin(theta), which with cos(theta) along the axis makes a unit
    // vector. At the centre both are 0 and the division is avoided.
    const double s = r > 0 ? std::sin(theta) / r : 0;
    const Vec3 w = Pose(mount_, orientation_).ToWorld({dx * s, dy * s, std::cos(theta)});
    *d = {w.x, w.y, w.z};
    return true;
}

// Finds the processor's own pan, tilt and zoom for a view given in degrees. Only the mount is
// applied, with no Orientation, and the circle's radius must already be positive.
ClassicPtz ClassicFromDegrees(const ViewAngles& view, const Circle& circle, Mount mount, int inputWidth,
                              int viewWidth) {
    CheckView(view);
    // These limits make both the ratio and the half width below at least 1, so the zoom cannot
    // come out as 0.
    if (viewWidth < 2 || inputWidth < viewWidth)
        throw std::invalid_argument("a classic view is at least 2 pixels wide and at most the input's width");
    const Vec3 forward = ToCamera(mount, {std::sin(Radians(view.pan)) * std::cos(Radians(view.tilt)),
                                          std::cos(Radians(view.pan)) * std::cos(Radians(view.tilt)),
                                          std::sin(Radians(view.tilt))});
    const double rho = std::sqrt(forward.x * forward.x + forward.y * forward.y);
    // The processor's orthographic model puts a direction theta from the axis
    // at R sin(theta) from the centre, and the centre of a view of tilt angle
    // T at 2 R sin(T) toward (sin P, -cos P). Directions beyond 90 degrees
    // from the axis are out of its reach: they go to the rim.
    const double theta = std::min(std::atan2(rho, forward.z), kPi / 2);
    // On the axis no direction is defined; -90 degrees is picked because it makes the pan below 0.
    const double phi = rho > 0 ? std::atan2(forward.y, forward.x) : -kPi / 2;
    ClassicPtz ptz;
    // The view's centre lies toward (sin P, -cos P), so cos(phi) is sin P and -sin(phi) is cos P.
    // A direction to the image's right, phi = 0, gives pan 90.
    double pan = Degrees(std::atan2(std::cos(phi), -std::sin(phi)));
    if (pan < 0) pan += 360;
    ptz.pan = pan;
    // Solves 2 R sin(T) = R sin(theta) for T. At the rim, T = asin(1 / 2) = 30 degrees, and the
    // factor 3 stretches that to a tilt of 90.
    ptz.tilt = Degrees(std::asin(std::sin(theta) / 2)) * 3.0;
    // Half the view's width, in input pixels (the whole-number ratio of input
    // to view width), spans fov / 2 at the focal length zoom * R.
    const int ratio = inputWidth / viewWidth;
    // Both divisions are in whole numbers: input 2000 and view 640 give ratio 3 and span 320 * 3 =
    // 960. With a radius of 960 and a fov of 90 degrees the zoom is then 1.
    const double span = static_cast<double>(viewWidth / 2) * ratio;
    ptz.zoom = span / (circle.radius * std::tan(Radians(view.fov) / 2));
    return ptz;
}

}  // namespace hemiview
