// EstimateLevel on ray-traced rooms (tests/support/room_scene.h) at known
// orientations: the pitch and roll it measures, against the true ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hemiview_camera.h"
#include "support/room_scene.h"

using namespace hemiview;

namespace {

// Renders synthetic rooms at known camera poses and checks that EstimateLevel measures the pitch
// and roll back from the pixels alone. One test first holds the renderer's rays against
// FisheyeModel, because the others rely on both sides sharing one geometry. The main test runs a
// table of poses through Estimate on several threads, then compares up vectors and angles on the
// test's own thread. The remaining tests cover pixel formats and noise, images that must give an
// empty result, and arguments that must throw.
constexpr int kSide = 480;
const Circle kCircle{239.5, 239.5, 236};

double Radians(double d) { return d * 3.14159265358979323846 / 180; }

// The same lens goes to the renderer and to EstimateLevel, so a failure points at the measured
// pose and not at a lens mismatch. Models other than the polynomial keep the default fov.
Lens MakeLens(LensModel model) {
    Lens lens;
    lens.model = model;
    // The focal length is solved from r = f t (1 + k t^2) so that 95 degrees lands on the rim: t =
    // 1.6581, t (1 - 0.02 t^2) = 1.5669, and 236 / 1.5669 gives f = 150.6. The radius 236 and the
    // factor 0.02 repeat kCircle.radius and k[0], so change them together.
    if (model == LensModel::kPolynomial) {
        // About an equidistant lens of 190 degrees, bent a little.
        lens.focal = 236 / (Radians(95) * (1 - 0.02 * Radians(95) * Radians(95)));
        lens.k[0] = -0.02;
        // With no lens fov given, the circle's radius alone limits a polynomial lens.
        lens.fov = 0;
    }
    return lens;
}

// One pose to render. Only the mount and lens are told to EstimateLevel; the truth goes to the
// renderer and the final comparison.
struct Case {
    Mount mount;
    LensModel lens;
    Orientation truth;
};

// Renders the room at the true pose and measures it, without passing the orientation on. An empty
// result means no level was found. If pixels is given, it receives the rendered RGB bytes.
std::optional<LevelEstimate> Estimate(const Case& c, std::vector<uint8_t>* pixels = nullptr) {
    hvtest::RoomCamera camera;
    camera.lens = MakeLens(c.lens);
    camera.circle = kCircle;
    camera.mount = c.mount;
    camera.orientation = c.truth;
    std::vector<uint8_t> rgb = hvtest::RenderRoom(camera, kSide, kSide);
    Frame frame = PackedFrame(PixelFormat::kRGB, kSide, kSide, rgb.data(), rgb.size());
    std::optional<LevelEstimate> estimate = EstimateLevel(frame, camera.lens, kCircle, c.mount);
    if (pixels) *pixels = rgb;
    return estimate;
}

// The world's up in the camera frame of a pose with this pitch and roll.
void UpInCamera(Mount mount, double pitch, double roll, double u[3]) {
    // Yaw is no parameter because it turns the camera about the up axis and leaves this vector
    // unchanged. The result is the bottom row of the pose matrix C0 Rx(pitch) Rz(roll), which has
    // length 1, so a dot product of two of them is the cosine of the angle between them.
    const double b = Radians(pitch), g = Radians(roll);
    if (mount == Mount::kWall) {
        // Image y points down, so a level wall camera gets (0, -1, 0). Pitched -20 with no roll it
        // gets (0, -0.940, -0.342): up leans away from the viewing direction.
        u[0] = -std::sin(g) * std::cos(b), u[1] = -std::cos(g) * std::cos(b), u[2] = std::sin(b);
    } else {
        // Ceiling: (-sin g sin b, -cos g sin b, -cos b); floor the opposite.
        const double s = mount == Mount::kCeiling ? -1 : 1;
        // Roll enters only multiplied by sin(pitch). At pitch 0 the vector is (0, 0, s) for any
        // roll, which is why the table test checks roll only on cameras that lean enough.
        u[0] = s * std::sin(g) * std::sin(b), u[1] = s * std::cos(g) * std::sin(b), u[2] = s * std::cos(b);
    }
}

// The ray tracer's geometry is the library's: its rays are
// FisheyeModel::Unproject's.
TEST(Level, RoomSceneHasTheLibrarysGeometry) {
    for (LensModel model : {LensModel::kEquidistant, LensModel::kEquisolid, LensModel::kPolynomial})
        for (Mount mount : {Mount::kCeiling, Mount::kWall, Mount::kFloor}) {
            hvtest::RoomCamera camera;
            camera.lens = MakeLens(model);
            camera.circle = kCircle;
            camera.mount = mount;
            // All three angles are nonzero, so a wrong sign or order of the turns in either
            // implementation shows up.
            camera.orientation = {30, -20, 7};
            FisheyeModel fisheye(camera.lens, kCircle, mount, camera.orientation);
            // Three of the twelve points, (470, 100), (60, 420) and (470, 420), lie outside the
            // circle, so the refusal is compared as well as the rays.
            for (double x : {60.0, 180.0, 300.0, 470.0})
                for (double y : {100.0, 239.5, 420.0}) {
                    Direction d;
                    double w[3];
                    const bool inside = fisheye.Unproject(x, y, &d);
                    // Both must agree on whether the point is seen before the directions are
                    // compared; for a point outside there is no ray to check.
                    ASSERT_EQ(hvtest::RoomRay(camera, x, y, w), inside);
                    if (!inside) continue;
                    EXPECT_NEAR(w[0], d.east, 1e-9);
                    EXPECT_NEAR(w[1], d.north, 1e-9);
                    EXPECT_NEAR(w[2], d.up, 1e-9);
                }
        }
}

// The table of cases: each mount and lens at a spread of orientations.
const Case kCases[] = {
    {Mount::kWall, LensModel::kEquidistant, {0, 0, 0}},
    {Mount::kWall, LensModel::kEquidistant, {0, -20, 0}},
    {Mount::kWall, LensModel::kEquidistant, {0, -25, 10}},
    {Mount::kWall, LensModel::kEquidistant, {20, 15, -8}},
    {Mount::kWall, LensModel::kEquidistant, {-30, 25, 5}},
    {Mount::kWall, LensModel::kEquidistant, {10, -10, -10}},
    {Mount::kWall, LensModel::kEquisolid, {0, -20, 3}},
    {Mount::kWall, LensModel::kEquisolid, {-15, 12, -6}},
    {Mount::kWall, LensModel::kPolynomial, {5, -18, 4}},
    {Mount::kCeiling, LensModel::kEquidistant, {0, 0, 0}},
    {Mount::kCeiling, LensModel::kEquidistant, {0, 5, 0}},
    {Mount::kCeiling, LensModel::kEquidistant, {30, -3, 2}},
    {Mount::kCeiling, LensModel::kEquidistant, {0, 10, -10}},
    {Mount::kCeiling, LensModel::kEquidistant, {-60, -25, 8}},
    {Mount::kCeiling, LensModel::kEquidistant, {45, 20, -5}},
    {Mount::kCeiling, LensModel::kEquisolid, {0, 15, 6}},
    {Mount::kCeiling, LensModel::kEquisolid, {-20, -8, -4}},
    {Mount::kCeiling, LensModel::kPolynomial, {10, 12, 3}},
    {Mount::kCeiling, LensModel::kEquidistant, {-8, 12, 8}},  // tilted only: its yaw undoes its roll
    {Mount::kFloor, LensModel::kEquidistant, {0, 12, -5}},
    {Mount::kFloor, LensModel::kEquisolid, {20, -7, 9}},
};

// The estimates of every case, rendered and measured on several threads.
std::vector<std::optional<LevelEstimate>> EstimateAll(const std::vector<Case>& cases) {
    // Sized before the threads start: each writes only its own elements, and the vector never
    // grows, so no lock is needed.
    std::vector<std::optional<LevelEstimate>> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the count is unknown; the outer max then still starts
    // one thread.
    const unsigned count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back([&] {
            // The post-increment hands each index to exactly one thread. A thread stops when it
            // draws an index past the end, so next finishes above cases.size().
            for (size_t i = next++; i < cases.size(); i = next++) results[i] = Estimate(cases[i]);
        });
    // The threads use next, results and cases by reference, so they must all end before this
    // function returns.
    for (std::thread& t : threads) t.join();
    return results;
}

TEST(Level, RecoversPitchAndRollOfRayTracedRooms) {
    const std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    const std::vector<std::optional<LevelEstimate>> estimates = EstimateAll(cases);
    std::printf("  mount    lens         true yaw pitch roll   estimated pitch roll  lines  error(deg)\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(Name(c.mount)) + " " + Name(c.lens) + " " + std::to_string(c.truth.yaw) + "," +
                     std::to_string(c.truth.pitch) + "," + std::to_string(c.truth.roll));
        const std::optional<LevelEstimate>& e = estimates[i];
        // Stops the test here, since the lines below read through the optional.
        ASSERT_TRUE(e);
        double truth[3], found[3];
        UpInCamera(c.mount, c.truth.pitch, c.truth.roll, truth);
        UpInCamera(c.mount, e->orientation.pitch, e->orientation.roll, found);
        const double dot = truth[0] * found[0] + truth[1] * found[1] + truth[2] * found[2];
        // Rounding can lift the dot product of two equal unit vectors just above 1, where acos
        // gives NaN and the comparison below would fail.
        const double error = std::acos(std::min(1.0, dot)) * 180 / 3.14159265358979323846;
        std::printf("  %-8s %-12s %6.1f %6.1f %5.1f   %8.2f %6.2f  %4d  %6.3f\n", Name(c.mount), Name(c.lens),
                    c.truth.yaw, c.truth.pitch, c.truth.roll, e->orientation.pitch, e->orientation.roll, e->lines,
                    error);
        EXPECT_LT(error, 0.5);
        EXPECT_NEAR(e->orientation.pitch, c.truth.pitch, 0.5);
        // Looking down or up, roll only shows through the tilt: it is told as
        // well as pitch once the camera leans a few degrees.
        if (c.mount == Mount::kWall || std::fabs(c.truth.pitch) >= 10) {
            // Half a degree of error in the up vector at pitch 10 is already about 0.5 / sin(10) =
            // 2.9 degrees of roll, so this bound asks more than the one on error.
            EXPECT_NEAR(e->orientation.roll, c.truth.roll, 0.5);
        }
        // Yaw cannot be seen from vertical lines, so what is checked is the convention for filling
        // it in: exactly 0 on a wall, tied to the roll otherwise. The ceiling row with yaw -60 and
        // roll 8 is thus expected to report about -8.
        if (c.mount == Mount::kWall) {
            EXPECT_EQ(e->orientation.yaw, 0);
        } else {
            // The yaw keeps the image's top on its heading: a camera that is
            // only tilted is told whole.
            EXPECT_EQ(e->orientation.yaw, c.mount == Mount::kCeiling ? -e->orientation.roll : e->orientation.roll);
            // True for the row {-8, 12, 8} and for the two ceiling rows with yaw and roll 0. For
            // those two it also holds the roll near 0, although their pitch is below 10.
            if (c.truth.yaw == (c.mount == Mount::kCeiling ? -c.truth.roll : c.truth.roll)) {
                EXPECT_NEAR(e->orientation.yaw, c.truth.yaw, 0.5);
            }
        }
        EXPECT_GE(e->lines, 5);
        EXPECT_LT(e->uncertainty, 0.5);
    }
}

// The same frame in other pixel formats (the luma of YUV, gray) and with
// noise and a frame's compression-like grain gives the same level.
TEST(Level, FormatsAndNoise) {
    hvtest::RoomCamera camera;
    camera.circle = kCircle;
    camera.mount = Mount::kWall;
    camera.orientation = {0, -20, 4};
    std::vector<uint8_t> rgb = hvtest::RenderRoom(camera, kSide, kSide);
    // The 128 fill stays in the chroma planes as neutral colour; the loop below overwrites only
    // the first kSide * kSide bytes, the Y plane.
    std::vector<uint8_t> i420(PackedFrameBytes(PixelFormat::kI420, kSide, kSide), 128);
    std::vector<uint8_t> gray(static_cast<size_t>(kSide) * kSide);
    std::vector<uint8_t> noisy(rgb.size());
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 4);
    for (size_t i = 0; i < gray.size(); ++i) {
        const uint8_t* p = &rgb[i * 3];
        // The weights sum to 1, so the rounded luma stays within a byte.
        gray[i] = i420[i] = static_cast<uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
        // Each channel gets its own noise of standard deviation 4. The clamp comes before the cast
        // because 253 + 5 = 258 would otherwise wrap to 2.
        for (int c = 0; c < 3; ++c)
            noisy[i * 3 + c] = static_cast<uint8_t>(std::clamp(std::lround(p[c] + noise(random)), 0L, 255L));
    }
    struct Input {
        const char* name;
        Frame frame;
    };
    const Input inputs[] = {
        {"RGB", PackedFrame(PixelFormat::kRGB, kSide, kSide, rgb.data(), rgb.size())},
        {"I420", PackedFrame(PixelFormat::kI420, kSide, kSide, i420.data(), i420.size())},
        {"GRAY8", PackedFrame(PixelFormat::kGray8, kSide, kSide, gray.data(), gray.size())},
        {"RGB with noise", PackedFrame(PixelFormat::kRGB, kSide, kSide, noisy.data(), noisy.size())},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        std::optional<LevelEstimate> e = EstimateLevel(input.frame, camera.lens, kCircle, camera.mount);
        ASSERT_TRUE(e);
        EXPECT_NEAR(e->orientation.pitch, -20, 0.5);
        EXPECT_NEAR(e->orientation.roll, 4, 0.5);
    }
}

// Frames that show no vertical lines give nothing: black, one gray, noise,
// a room of plain walls (only the floor's and ceiling's lines), a circle
// off the frame, a frame too small.
TEST(Level, NothingToTell) {
    std::vector<uint8_t> black(static_cast<size_t>(kSide) * kSide * 3, 0), flat(black.size(), 128), noise(black.size());
    std::mt19937 random(3);
    for (uint8_t& v : noise) v = static_cast<uint8_t>(random());
    const Lens lens;
    for (const std::vector<uint8_t>* pixels : {&black, &flat, &noise}) {
        // The cast only drops the const added by the loop's pointer; the vectors themselves are
        // not const.
        Frame frame = PackedFrame(PixelFormat::kRGB, kSide, kSide, const_cast<uint8_t*>(pixels->data()), pixels->size());
        EXPECT_FALSE(EstimateLevel(frame, lens, kCircle, Mount::kCeiling));
        EXPECT_FALSE(EstimateLevel(frame, lens, kCircle, Mount::kWall));
    }
    for (Mount mount : {Mount::kCeiling, Mount::kWall}) {
        hvtest::RoomCamera camera;
        camera.circle = kCircle;
        camera.mount = mount;
        // A tilt of a size the table test recovers, so the empty result comes from the missing
        // wall lines and not from the pose.
        camera.orientation = {0, 10, 0};
        camera.walls = false;
        std::vector<uint8_t> rgb = hvtest::RenderRoom(camera, kSide, kSide);
        Frame frame = PackedFrame(PixelFormat::kRGB, kSide, kSide, rgb.data(), rgb.size());
        EXPECT_FALSE(EstimateLevel(frame, lens, kCircle, mount)) << Name(mount);
        // This circle spans 4800 to 5200, far beyond the 480-pixel frame. It is a valid circle, so
        // the answer is an empty result and not an exception.
        EXPECT_FALSE(EstimateLevel(frame, lens, Circle{5000, 5000, 200}, mount));
    }
    uint8_t tiny[8 * 8 * 3] = {};
    EXPECT_FALSE(EstimateLevel(PackedFrame(PixelFormat::kRGB, 8, 8, tiny, sizeof(tiny)), lens, Circle{3.5, 3.5, 3},
                               Mount::kWall));
}

// Invalid arguments are refused with a message; nothing is read.
TEST(Level, RefusesInvalidArguments) {
    // The buffer has its full size, so each call below has just one thing wrong with it. Lens and
    // circle errors raise std::invalid_argument, frame errors FrameError.
    std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * kSide * 3, 0);
    const Frame frame = PackedFrame(PixelFormat::kRGB, kSide, kSide, rgb.data(), rgb.size());
    Lens classic;
    classic.model = LensModel::kClassic;
    Lens badFov;
    badFov.fov = 400;
    EXPECT_THROW(EstimateLevel(frame, classic, kCircle, Mount::kCeiling), std::invalid_argument);
    EXPECT_THROW(EstimateLevel(frame, badFov, kCircle, Mount::kCeiling), std::invalid_argument);
    EXPECT_THROW(EstimateLevel(frame, Lens(), Circle{240, 240, 0}, Mount::kCeiling), std::invalid_argument);
    EXPECT_THROW(EstimateLevel(frame, Lens(), Circle{240, NAN, 200}, Mount::kCeiling), std::invalid_argument);
    Frame shortPlane = frame;
    // The RGB plane needs 480 * 480 * 3 = 691200 bytes.
    shortPlane.planes[0].size = 100;
    EXPECT_THROW(EstimateLevel(shortPlane, Lens(), kCircle, Mount::kCeiling), FrameError);
    Frame noData = frame;
    noData.planes[0].data = nullptr;
    EXPECT_THROW(EstimateLevel(noData, Lens(), kCircle, Mount::kCeiling), FrameError);
    Frame empty = frame;
    empty.width = 0;
    EXPECT_THROW(EstimateLevel(empty, Lens(), kCircle, Mount::kCeiling), FrameError);
}

}  // namespace
