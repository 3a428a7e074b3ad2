// Calibration files as cv::FileStorage writes them (tests/camera/calibration:
// written by OpenCV's Python binding, YAML and JSON), applied to a camera:
// the polynomial lens, its centre and fy / fx, held against OpenCV's fisheye
// projection written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

const std::string kDir = HEMIVIEW_CALIBRATION_DIR;

// OpenCV's fisheye model for a camera-frame ray (X, Y, Z):
// theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8),
// x = fx theta_d X / rho + cx, y = fy theta_d Y / rho + cy.
void OpenCvProject(const Calibration& c, double X, double Y, double Z, double* x, double* y) {
    const double rho = std::hypot(X, Y);
    const double t = std::atan2(rho, Z), t2 = t * t;
    const double td = t * (1 + t2 * (c.k[0] + t2 * (c.k[1] + t2 * (c.k[2] + t2 * c.k[3]))));
    *x = c.fx * td * X / rho + c.cx;
    *y = c.fy * td * Y / rho + c.cy;
}

}  // namespace

TEST(Calibration, ReadsWhatOpenCvWrites) {
    for (const char* file : {"opencv.yml", "opencv.json"}) {
        const Calibration c = ReadCalibration(kDir + "/" + file);
        EXPECT_EQ(c.fx, 412.5) << file;
        EXPECT_EQ(c.fy, 418.0) << file;
        EXPECT_NEAR(c.cx, 645.2, 1e-12) << file;
        EXPECT_NEAR(c.cy, 482.7, 1e-12) << file;
        EXPECT_NEAR(c.k[0], 0.021, 1e-15) << file;
        EXPECT_NEAR(c.k[3], -0.0002, 1e-15) << file;
        EXPECT_EQ(c.imageWidth, 1280) << file;
        EXPECT_EQ(c.imageHeight, 960) << file;
    }
}

TEST(Calibration, ProjectsAsOpenCvsFisheyeModel) {
    const Calibration c = ReadCalibration(kDir + "/opencv.yml");
    CameraDescription d;
    ApplyCalibration(c, 1280, 960, &d);
    EXPECT_EQ(d.lens.model, LensModel::kPolynomial);
    EXPECT_EQ(d.lens.aspect, 418.0 / 412.5);
    // A circle large enough for every ray of the test.
    const FisheyeModel model(d.lens, {*d.centerX, *d.centerY, 900}, Mount::kCeiling);
    for (double azimuth = 0; azimuth < 360; azimuth += 37) {
        for (double elevation = -89; elevation <= 0; elevation += 11) {
            const Direction w = DirectionOf(azimuth, elevation);
            double x, y, ex, ey;
            ASSERT_TRUE(model.Project(w, &x, &y));
            // A ceiling camera: image right east, image down south, the lens axis down.
            OpenCvProject(c, w.east, -w.north, -w.up, &ex, &ey);
            EXPECT_NEAR(x, ex, 1e-9);
            EXPECT_NEAR(y, ey, 1e-9);
            Direction back;
            ASSERT_TRUE(model.Unproject(x, y, &back));
            EXPECT_NEAR(back.up, w.up, 1e-9);
        }
    }
}

TEST(Calibration, ScalesToFramesOfAnotherSize) {
    const Calibration c = ReadCalibration(kDir + "/opencv.json");
    CameraDescription d;
    ApplyCalibration(c, 640, 480, &d);
    EXPECT_EQ(d.lens.focal, 206.25);
    EXPECT_NEAR(*d.centerX, (645.2 + 0.5) * 0.5 - 0.5, 1e-12);
    EXPECT_NEAR(*d.centerY, (482.7 + 0.5) * 0.5 - 0.5, 1e-12);
    // A centre the user gives stays.
    CameraDescription given;
    given.centerX = 300;
    given.centerY = 250;
    ApplyCalibration(c, 1280, 960, &given);
    EXPECT_EQ(*given.centerX, 300);
    CameraDescription other;
    EXPECT_THROW(ApplyCalibration(c, 1280, 720, &other), std::invalid_argument);
    // A stretched image renders (through the double evaluation of the map).
    CameraDescription view;
    ApplyCalibration(c, 1280, 960, &view);
    view.size = Size{160, 120};
    std::vector<uint8_t> in(1280 * 960, 90), out(160 * 120, 0);
    Camera camera(ResolveConfig(view, {*view.centerX, *view.centerY, 470}, 1280, 960, PixelFormat::kGray8));
    camera.Render(PackedFrame(PixelFormat::kGray8, 1280, 960, in.data(), in.size()),
                  PackedFrame(PixelFormat::kGray8, 160, 120, out.data(), out.size()));
    EXPECT_EQ(out[60 * 160 + 80], 90);
}

TEST(Calibration, ADescriptionsCalibrationIsAppliedWhenItIsResolved) {
    CameraDescription d;
    d.calibration = ReadCalibration(kDir + "/opencv.yml");
    d.radius = 300;
    EXPECT_TRUE(CircleGiven(d));  // the calibration's centre and the radius
    const Circle circle = ResolveCircle(d, std::nullopt, 640, 480);
    EXPECT_NEAR(circle.centerX, (645.2 + 0.5) * 0.5 - 0.5, 1e-12);
    EXPECT_EQ(circle.radius, 300);
    const CameraConfig config = ResolveConfig(d, circle, 640, 480, PixelFormat::kRGB);
    EXPECT_EQ(config.lens.model, LensModel::kPolynomial);
    EXPECT_EQ(config.lens.focal, 206.25);
    EXPECT_EQ(config.lens.aspect, 418.0 / 412.5);
    // Another calibration is another camera, not a steering.
    CameraDescription other = d;
    other.calibration->k[0] = 0.03;
    EXPECT_FALSE(SameCamera(d, other));
}

TEST(Calibration, BadFilesSayWhatIsWrong) {
    struct Case {
        const char* text;
        const char* what;
    };
    const Case cases[] = {
        {"%YAML:1.0\n---\nD: [0, 0, 0, 0]\n", "no camera matrix"},
        {"K: {rows: 3, cols: 3, data: [400, 0, 320, 0, 400, 240, 0, 0, 1]}\n", "no distortion"},
        {"K: [400, 0, 320, 0, 400, 240, 0, 0, 1]\nD: [0, 0, 0, 0, 0]\n", "four distortion coefficients"},
        {"K: [400, 0, 320, 0, 400]\nD: [0, 0, 0, 0]\n", "3 x 3"},
        {"K: [0, 0, 320, 0, 400, 240, 0, 0, 1]\nD: [0, 0, 0, 0]\n", "above 0"},
        {"K: [400, 0, 320, 0, 400, 240, 0, 0, 1]\nD: [0, x, 0, 0]\n", "other than numbers"},
        {"{\"K\": [1, 2", "neither YAML nor JSON"},
        {"just words", "holds no calibration"},
        {"K: [400, 0, 320, 0, 400, 240, 0, 0, 1]\nD: [0, 0, 0, 0]\nimage_width: 640\n", "not both"},
    };
    for (const Case& k : cases) {
        try {
            ParseCalibration(k.text, "cal.yml");
            ADD_FAILURE() << "accepted: " << k.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(k.what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("cal.yml"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ReadCalibration(kDir + "/missing.yml"), std::invalid_argument);
}
