// The camera's orientation: yaw, pitch and roll turn the mount's ideal pose
// as C = Rot_U(-yaw) C0 Rx(pitch) Rz(roll). Held against an evaluation of
// those matrices written out here on their own, with worked numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double d) { return d * kPi / 180; }

struct M3 {
    double m[3][3];  // m[row][column]
};

M3 Mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// The ideal bases: columns are the camera's x (image right), y (image down)
// and z (lens axis) in (east, north, up).
M3 Ideal(Mount mount) {
    switch (mount) {
        case Mount::kFloor: return {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
        case Mount::kWall: return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
        default: return {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    }
}

M3 RotU(double a) {  // turns E toward N by a
    return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}
M3 Rx(double b) {  // y -> y cos b + z sin b, z -> z cos b - y sin b
    return {{{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}}};
}
M3 Rz(double g) {  // x -> x cos g + y sin g
    return {{{std::cos(g), -std::sin(g), 0}, {std::sin(g), std::cos(g), 0}, {0, 0, 1}}};
}

M3 Pose(Mount mount, const Orientation& o) {
    return Mul(Mul(Mul(RotU(-Rad(o.yaw)), Ideal(mount)), Rx(Rad(o.pitch))), Rz(Rad(o.roll)));
}

// An equidistant 180-degree lens: r = R theta / 90 degrees.
bool Project(const M3& c, const Circle& k, const Direction& d, double* x, double* y) {
    const double w[3] = {d.east, d.north, d.up};
    double cam[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cam[i] += c.m[j][i] * w[j];  // C transposed
    const double rho = std::hypot(cam[0], cam[1]);
    const double theta = std::atan2(rho, cam[2]);
    if (theta > kPi / 2) return false;
    const double r = k.radius * theta / (kPi / 2);
    *x = k.centerX + (rho > 0 ? r * cam[0] / rho : 0);
    *y = k.centerY + (rho > 0 ? r * cam[1] / rho : 0);
    return true;
}

const Circle kCircle = {640, 480, 470};

}  // namespace

TEST(Orientation, ProjectionsFollowTheTurnedPoseAndComeBack) {
    std::mt19937 random(20);
    std::uniform_real_distribution<double> angle(-180, 180), pitch(-60, 60), unit(-1, 1);
    for (Mount mount : {Mount::kCeiling, Mount::kFloor, Mount::kWall}) {
        for (int round = 0; round < 40; ++round) {
            const Orientation o = {angle(random), pitch(random), angle(random)};
            const FisheyeModel model(Lens(), kCircle, mount, o);
            const M3 c = Pose(mount, o);
            for (int i = 0; i < 50; ++i) {
                Direction d = {unit(random), unit(random), unit(random)};
                const double n = std::hypot(d.east, std::hypot(d.north, d.up));
                d = {d.east / n, d.north / n, d.up / n};
                double x = 0, y = 0, ex = 0, ey = 0;
                const bool seen = Project(c, kCircle, d, &ex, &ey);
                if (std::fabs(std::hypot(ex - kCircle.centerX, ey - kCircle.centerY) - kCircle.radius) < 1e-6) continue;
                ASSERT_EQ(model.Project(d, &x, &y), seen);
                if (!seen) continue;
                EXPECT_NEAR(x, ex, 1e-9);
                EXPECT_NEAR(y, ey, 1e-9);
                Direction back;
                ASSERT_TRUE(model.Unproject(x, y, &back));
                EXPECT_NEAR(back.east, d.east, 1e-9);
                EXPECT_NEAR(back.north, d.north, 1e-9);
                EXPECT_NEAR(back.up, d.up, 1e-9);
            }
        }
    }
}

TEST(Orientation, WorkedNumbers) {
    double pan, tilt;
    Direction d;
    // A wall camera pitched -20: the image centre looks 20 degrees below
    // the horizon, due north.
    ASSERT_TRUE(FisheyeModel(Lens(), kCircle, Mount::kWall, {0, -20, 0}).Unproject(640, 480, &d));
    AnglesOf(d, &pan, &tilt);
    EXPECT_NEAR(pan, 0, 1e-9);
    EXPECT_NEAR(tilt, -20, 1e-9);
    // A ceiling camera pitched +5 leans its axis 5 degrees toward north; a
    // yaw of 30 turns that lean to azimuth 30.
    ASSERT_TRUE(FisheyeModel(Lens(), kCircle, Mount::kCeiling, {30, 5, 0}).Unproject(640, 480, &d));
    AnglesOf(d, &pan, &tilt);
    EXPECT_NEAR(pan, 30, 1e-9);
    EXPECT_NEAR(tilt, -85, 1e-9);
    // Roll +90 of a ceiling camera turns its x axis (east) toward its y axis
    // (south), so the scene turns counterclockwise in the image: east, right
    // of the centre before, now lies above it (45 degrees from the axis, at
    // half the radius).
    double x, y;
    ASSERT_TRUE(FisheyeModel(Lens(), kCircle, Mount::kCeiling, {0, 0, 90}).Project(DirectionOf(90, -45), &x, &y));
    EXPECT_NEAR(x, 640, 1e-9);
    EXPECT_NEAR(y, 480 - 470.0 / 2, 1e-9);
}

TEST(Orientation, SteersLikePanAndTheClassicLensTakesNone) {
    std::vector<uint8_t> in(PackedFrameBytes(PixelFormat::kGray8, 1280, 960));
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + i / 1280);
    CameraDescription d;
    d.layout = LayoutKind::kQuad;
    d.size = Size{320, 240};
    d.mount = Mount::kWall;
    Camera camera(ResolveConfig(d, kCircle, 1280, 960, PixelFormat::kGray8));
    std::vector<uint8_t> out(320 * 240), fresh(320 * 240);
    const Frame input = PackedFrame(PixelFormat::kGray8, 1280, 960, in.data(), in.size());
    camera.Render(input, PackedFrame(PixelFormat::kGray8, 320, 240, out.data(), out.size()));
    d.orientation = {10, -20, 3};
    ASSERT_TRUE(SameCamera(d, CameraDescription(d)));
    camera.Steer(d);
    camera.Render(input, PackedFrame(PixelFormat::kGray8, 320, 240, out.data(), out.size()));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(camera.ComputeCount(i), 2u);
    Camera turned(ResolveConfig(d, kCircle, 1280, 960, PixelFormat::kGray8));
    turned.Render(input, PackedFrame(PixelFormat::kGray8, 320, 240, fresh.data(), fresh.size()));
    EXPECT_EQ(out, fresh);
    // A level view of the pitched camera: its centre pixel shows the horizon.
    Direction centre;
    ASSERT_TRUE(turned.PixelDirection(0, 79.5, 59.5, &centre));
    EXPECT_NEAR(centre.up, std::sin(Rad(-45)), 1e-9);  // the quad's default tilt, in the world frame
    CameraDescription classic;
    classic.lens.model = LensModel::kClassic;
    classic.orientation.pitch = 5;
    EXPECT_THROW(CheckDescription(classic), std::invalid_argument);
    CameraDescription nan;
    nan.orientation.roll = NAN;
    EXPECT_THROW(CheckDescription(nan), std::invalid_argument);
    EXPECT_THROW(camera.SetOrientation({0, NAN, 0}), std::invalid_argument);
}
