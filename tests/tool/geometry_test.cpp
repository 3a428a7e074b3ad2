// What the tool's options mean, checked against an evaluation of the camera
// conventions written here on their own: an input whose every pixel encodes
// its coordinates is rendered with nearest sampling, and each output pixel
// must come from the pixel the lens, mount, view or panorama formulas give.
// Layouts must be their tiles, byte for byte; the classic lens must be the
// processor's own bytes.
#include <hemiview.h>
#include <hemiview_camera.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hvtool::Image;

constexpr double kPi = 3.141592653589793;
// x needs ten bits and y nine, more than one colour byte holds; CoordinateImage splits them for
// that reason.
constexpr int kInWidth = 640, kInHeight = 480;

double Rad(double degrees) { return degrees * kPi / 180; }

// A direction, not necessarily of unit length. World vectors are east, north, up; inside Project
// the axes are image right, image down and the lens axis.
struct Vec {
    double x, y, z;
};

// The order of the arguments sets the sign. Right (1,0,0) crossed with forward (0,1,0) gives
// (0,0,1), which is up.
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// fov is the full field in degrees, so the rim lies at half of it. focal and k are used for the
// polynomial model alone. The model name is also passed to --lens as it stands, so it must be
// spelled the way the tool expects.
struct LensCase {
    std::string model;  // equidistant, equisolid, orthographic, stereographic, polynomial
    double fov;
    double focal = 0;
    double k[4] = {0, 0, 0, 0};
};

// The image point of a world direction (east, north, up), or false when the
// ray is outside the lens's field.
bool Project(const LensCase& lens, const std::string& mount, double cx, double cy, double R, Vec world, double* sx,
             double* sy) {
    // The ray in camera axes. The mount decides which world direction becomes the lens axis c.z
    // and which one points to the top of the image, where c.y is negative.
    Vec c;
    if (mount == "ceiling") {
        // The axis points down: (0,0,-1) becomes (0,0,1). North lands at the image top and east at
        // the right.
        c = {world.x, -world.y, -world.z};
    } else if (mount == "floor") {
        // The axis points up. North is still at the top, but east is now at the left, as it is
        // when one looks up at a map held overhead.
        c = {-world.x, -world.y, world.z};
    } else {
        // The axis points north, up is the image top and east the right. Any mount name other than
        // ceiling and floor ends up here.
        c = {world.x, -world.z, world.y};
    }
    // The angle from the lens axis. atan2 does not depend on the length of the ray and returns
    // angles past 90 degrees, which the lenses of 190 and 200 degrees need.
    const double theta = std::atan2(std::sqrt(c.x * c.x + c.y * c.y), c.z);
    const double phi = std::atan2(c.y, c.x);
    const double rim = Rad(lens.fov / 2);
    double r;
    if (lens.model == "polynomial") {
        // On a false return sx and sy are left as the caller set them.
        if (theta > rim) return false;
        double t2 = theta * theta;
        r = lens.focal * theta *
            (1 + lens.k[0] * t2 + lens.k[1] * t2 * t2 + lens.k[2] * t2 * t2 * t2 + lens.k[3] * t2 * t2 * t2 * t2);
        // The circle can be the tighter limit. With focal 140, k 0.02 and -0.003 and R 230, a ray
        // at 90 degrees lands at radius 226.7, but one at 93 degrees at 234.5 and is cut off,
        // although the field reaches 100 degrees.
        if (r > R) return false;
    } else {
        // Needed before the formulas below: the sine of the orthographic model falls again past 90
        // degrees, so rays from behind would fold back into the circle.
        if (theta > rim) return false;
        if (lens.model == "equidistant") {
            // Each of these models is scaled so that the rim angle lands exactly on R. Here radius
            // grows evenly with angle: for a 180 degree lens, 45 degrees lies at R / 2.
            r = R * theta / rim;
        } else if (lens.model == "equisolid") {
            r = R * std::sin(theta / 2) / std::sin(rim / 2);
        } else if (lens.model == "orthographic") {
            r = R * std::sin(theta) / std::sin(rim);
        } else {
            r = R * std::tan(theta / 2) / std::tan(rim / 2);
        }
    }
    *sx = cx + r * std::cos(phi);
    *sy = cy + r * std::sin(phi);
    return true;
}

// The direction seen by pixel (i, j) of a pinhole view. Pan turns from north toward east and tilt
// is positive upward, so pan 90, tilt 0 looks east.
Vec ViewRay(double pan, double tilt, double fov, int w, int h, int i, int j) {
    const double p = Rad(pan), t = Rad(tilt);
    const Vec forward = {std::sin(p) * std::cos(t), std::cos(p) * std::cos(t), std::sin(t)};
    // This vector does not depend on the tilt, so the view keeps a defined orientation when it
    // looks straight down. With pan 0 and tilt -90, up becomes north.
    const Vec right = {std::cos(p), -std::sin(p), 0};
    const Vec up = Cross(right, forward);
    // The field of view is horizontal: half the width spans half the angle. For 96 pixels and 80
    // degrees, f = 48 / tan(40) = 57.2 pixels. The same f serves the rows, so pixels are square.
    const double f = (w / 2.0) / std::tan(Rad(fov) / 2);
    // Offsets are measured from the middle of the pixel grid, (w - 1) / 2, which is 47.5 for 96
    // columns. Rows count downward, hence the minus sign on up in the result.
    const double a = (i - (w - 1) / 2.0) / f, b = (j - (h - 1) / 2.0) / f;
    return {forward.x + a * right.x - b * up.x, forward.y + a * right.y - b * up.y, forward.z + a * right.z - b * up.z};
}

// Columns divide the span and rows the elevation range, sampled at pixel centres with the highest
// elevation on top. With 240 columns over 360 degrees, column 0 looks at start + 0.75.
Vec PanoramaRay(double start, double span, double low, double high, bool cylindrical, int w, int h, int i, int j) {
    const double a = Rad(start + span * (i + 0.5) / w);
    double e;
    if (cylindrical) {
        // In the cylindrical projection rows are equal steps of the elevation's tangent, not of
        // the angle. Both limits must therefore stay short of 90 degrees, where the tangent has no
        // finite value.
        e = std::atan(std::tan(Rad(high)) - (std::tan(Rad(high)) - std::tan(Rad(low))) * (j + 0.5) / h);
    } else {
        e = Rad(high - (high - low) * (j + 0.5) / h);
    }
    return {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
}

// Pixel (x, y) holds x and y: red and green their low bytes, blue their high
// bits. Pixel (0, 0) lies outside every circle used here, so black stands for
// "no pixel".
Image CoordinateImage() {
    Image image(kInWidth, kInHeight, 3);
    for (int y = 0; y < kInHeight; ++y)
        for (int x = 0; x < kInWidth; ++x) {
            uint8_t* p = image.row(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x & 255);
            p[1] = static_cast<uint8_t>(y & 255);
            // Four bits for each coordinate. Pixel (600, 300) is stored as 88, 44 and 2 | 1 << 4 =
            // 18, since 600 = 2 * 256 + 88 and 300 = 256 + 44. Blended pixels would decode to
            // unrelated places, so these images are rendered with nearest sampling.
            p[2] = static_cast<uint8_t>((x >> 8) | ((y >> 8) << 4));
        }
    return image;
}

// Too close to a rounding boundary or an edge to say which pixel is right.
bool Ambiguous(double s, int size) {
    // The nearest pixel is floor(s + 0.5), so the choice flips where the fraction of s + 0.5
    // crosses zero: at s = 10.5 the smallest rounding error decides between 10 and 11.
    double f = s + 0.5 - std::floor(s + 0.5);
    return f < 1e-6 || f > 1 - 1e-6 || std::fabs(s + 0.5) < 1e-6 || std::fabs(s - (size - 0.5)) < 1e-6;
}

// One rendering with its lens, circle and picture. panorama selects which group of angles is used;
// the other group is filled with zeros. Angles are in degrees.
struct GeometryCase {
    const char* name;
    LensCase lens;
    std::string mount;
    double cx, cy, R;
    bool panorama;
    double pan, tilt, fov;                   // view
    double start, span, low, high;           // panorama
    bool cylindrical;
    int width, height;
};

// Adds nothing to ToolTest but the suite's name. Unlike the fixture of the file commands it writes
// no input, so each test makes its own.
class Geometry : public ToolTest {};

// Renders the coordinate image through the tool, then computes for each output pixel its ray and
// the source point of that ray, and compares the colour there with the colour received.
TEST_F(Geometry, EveryPixelComesFromWhereTheConventionsSay) {
    hvtool::WriteImageFile(Path("coords.png"), CoordinateImage());
    // The views go through the five lens models and the three mounts. Fractional centres, lenses
    // wider than 180 degrees, negative angles and an odd width are included because half-pixel and
    // sign errors show up there.
    const GeometryCase cases[] = {
        {"equidistant ceiling view", {"equidistant", 180}, "ceiling", 320.25, 240.5, 230, false, 30, -40, 80, 0, 0, 0, 0,
         false, 96, 72},
        {"equisolid floor view", {"equisolid", 190}, "floor", 318, 242.75, 225, false, 200, 50, 60, 0, 0, 0, 0, false,
         81, 64},
        {"stereographic wall view", {"stereographic", 170}, "wall", 321.5, 239, 220, false, -20, 10, 100, 0, 0, 0, 0,
         false, 100, 50},
        {"orthographic view straight down", {"orthographic", 180}, "ceiling", 320, 240, 235, false, 123, -90, 45, 0, 0,
         0, 0, false, 64, 64},
        {"polynomial view", {"polynomial", 200, 140, {0.02, -0.003, 0, 0}}, "ceiling", 320, 240, 230, false, 300, -20,
         120, 0, 0, 0, 0, false, 90, 60},
        {"equidistant panorama", {"equidistant", 180}, "ceiling", 320.5, 240.25, 230, true, 0, 0, 0, 0, 360, -60, 0,
         false, 240, 40},
        {"cylindrical panorama", {"equisolid", 200}, "ceiling", 320, 240, 228, true, 0, 0, 0, 45, 270, -50, 5, true,
         180, 45},
        {"floor panorama", {"equidistant", 180}, "floor", 319.75, 240, 230, true, 0, 0, 0, -30, 200, 10, 70, false, 150,
         30},
        {"wall panorama", {"stereographic", 180}, "wall", 320, 241, 226, true, 0, 0, 0, -90, 180, -60, 60, false, 120,
         60},
    };
    const Image input = CoordinateImage();
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        char center[64], radius[32];
        // The centre is printed with enough digits to be read back exactly. The angles further
        // down go through std::to_string, whose six decimals are enough for the whole degrees in
        // the table.
        std::snprintf(center, sizeof center, "%.17g,%.17g", c.cx, c.cy);
        std::snprintf(radius, sizeof radius, "%.17g", c.R);
        std::vector<std::string> args = {c.panorama ? "panorama" : "view", Path("coords.png"), "-o", Path("out.png"),
                                         "--interp", "nearest", "--lens", c.lens.model, "--lens-fov",
                                         std::to_string(c.lens.fov), "--mount", c.mount, "--center", center,
                                         "--radius", radius, "--size",
                                         std::to_string(c.width) + "x" + std::to_string(c.height)};
        // The coefficients are passed for this model alone, because the tool refuses --k with
        // another lens.
        if (c.lens.model == "polynomial") {
            char k[128];
            std::snprintf(k, sizeof k, "%.17g,%.17g,%.17g,%.17g", c.lens.k[0], c.lens.k[1], c.lens.k[2], c.lens.k[3]);
            args.insert(args.end(), {"--focal", std::to_string(c.lens.focal), "--k", k});
        }
        if (c.panorama) {
            args.insert(args.end(), {"--start", std::to_string(c.start), "--span", std::to_string(c.span),
                                     "--elevation", std::to_string(c.low) + "," + std::to_string(c.high),
                                     "--projection", c.cylindrical ? "cylindrical" : "equirectangular"});
        } else {
            args.insert(args.end(), {"--pan", std::to_string(c.pan), "--tilt", std::to_string(c.tilt), "--fov",
                                     std::to_string(c.fov)});
        }
        RunResult run = RunHemiview(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Image out = hvtool::ReadImageFile(Path("out.png"));
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        // seen counts the output pixels that should show the input, checked those that were
        // compared at all.
        int checked = 0, wrong = 0, seen = 0;
        for (int j = 0; j < c.height; ++j) {
            for (int i = 0; i < c.width; ++i) {
                Vec ray = c.panorama ? PanoramaRay(c.start, c.span, c.low, c.high, c.cylindrical, c.width, c.height, i, j)
                                     : ViewRay(c.pan, c.tilt, c.fov, c.width, c.height, i, j);
                double sx = 0, sy = 0;
                bool inField = Project(c.lens, c.mount, c.cx, c.cy, c.R, ray, &sx, &sy);
                const uint8_t* got = out.row(j) + 3 * i;
                // The test for inField comes first because sx and sy mean nothing when the ray
                // misses the lens.
                if (inField && (Ambiguous(sx, kInWidth) || Ambiguous(sy, kInHeight))) continue;
                // A ray can be within the lens's field and still fall off the frame; that must be
                // black too. The limits also keep the lookup below inside the input.
                bool inside = inField && sx >= -0.5 && sx < kInWidth - 0.5 && sy >= -0.5 && sy < kInHeight - 0.5;
                const uint8_t black[3] = {0, 0, 0};
                const uint8_t* want = black;
                if (inside) {
                    // Pixel n covers n - 0.5 up to n + 0.5, so a source x of 100.7 belongs to
                    // column 101.
                    want = input.row(static_cast<int>(std::floor(sy + 0.5))) + 3 * static_cast<int>(std::floor(sx + 0.5));
                    ++seen;
                }
                ++checked;
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                    // Each wrong pixel is counted but only the first five are printed, so a wrong
                    // formula does not fill the log with thousands of lines.
                    if (++wrong <= 5)
                        ADD_FAILURE() << "pixel " << i << "," << j << ": source " << sx << "," << sy << (inside ? "" : " (black)")
                                      << ", got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << checked;
        // Guards against a case that passes by being black on both sides. For 96x72 pixels more
        // than 1728 must show the input.
        EXPECT_GT(seen, c.width * c.height / 4);
    }
}

// The part of an image from (x, y) of the given size.
Image Crop(const Image& image, int x, int y, int w, int h) {
    // The rectangle must lie within the image, as no bounds are checked. The rows are copied one
    // at a time because the part is narrower than its source.
    Image part(w, h, image.channels);
    for (int j = 0; j < h; ++j)
        std::copy(image.row(y + j) + x * image.channels, image.row(y + j) + (x + w) * image.channels, part.row(j));
    return part;
}

// Renders a layout in one run and its tiles as separate views or panoramas, then cuts the layout
// apart and compares pixels. The sizes are chosen so that the quad does not divide evenly.
TEST_F(Geometry, LayoutsAreTheirTilesByteForByte) {
    hvtool::WriteImageFile(Path("in.png"), SampleFrame(320, 240, 160, 120, 115));
    const std::vector<std::string> circle = {"--center", "160,120", "--radius", "115"};
    // Adds the same circle to each command, so that detection plays no part. EXPECT is used
    // because a gtest ASSERT cannot stand in a function that returns a value.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), circle.begin(), circle.end());
        RunResult result = RunHemiview(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The output path is found by position: a layout has its kind before the input, which
        // moves the path from index 3 to 4. Commands passed here must keep that order.
        return hvtool::ReadImageFile(args[args[0] == "layout" ? 4 : 3]);
    };
    // Odd sizes: the left and top tiles get the smaller halves.
    Image quad = run({"layout", "quad", Path("in.png"), "-o", Path("quad.png"), "--size", "161x121", "--pan", "10",
                      "--tilt", "-30", "--fov", "70"});
    ASSERT_EQ(quad.width, 161);
    // Tiles in reading order. 161 splits into 80 and 81 columns, 121 into 60 and 61 rows.
    const int xs[] = {0, 80, 0, 80}, ys[] = {0, 0, 60, 60}, ws[] = {80, 81, 80, 81}, hs[] = {60, 60, 61, 61};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // Each tile turns 90 degrees further than the one before: pans of 10, 100, 190 and 280 for
        // the layout's --pan 10.
        Image view = run({"view", Path("in.png"), "-o", Path("view.png"), "--size",
                          std::to_string(ws[k]) + "x" + std::to_string(hs[k]), "--pan", std::to_string(10 + 90 * k),
                          "--tilt", "-30", "--fov", "70"});
        EXPECT_EQ(Crop(quad, xs[k], ys[k], ws[k], hs[k]).pixels, view.pixels);
    }
    Image twice = run({"layout", "double-panorama", Path("in.png"), "-o", Path("double.png"), "--size", "300x80",
                       "--start", "20", "--elevation", "-70,-10"});
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // The lower half continues where the upper one ends: 20 to 200 degrees, then 200 to 380.
        Image half = run({"panorama", Path("in.png"), "-o", Path("half.png"), "--size", "300x40", "--start",
                          std::to_string(20 + 180 * k), "--span", "180", "--elevation", "-70,-10"});
        EXPECT_EQ(Crop(twice, 0, 40 * k, 300, 40).pixels, half.pixels);
    }
    // Default sizes: a quad of four default views is the input's size, a
    // double panorama two halves of the default panorama.
    quad = run({"layout", "quad", Path("in.png"), "-o", Path("quad.png")});
    EXPECT_EQ(quad.width, 320);
    EXPECT_EQ(quad.height, 240);
    const hemiview::Lens lens;
    hemiview::PanoramaRange range = hemiview::DefaultPanoramaRange(lens, hemiview::Mount::kCeiling);
    // The halves are sized for half a turn, so the range is narrowed before the size is asked for.
    range.span = 180;
    const hemiview::Size half = hemiview::DefaultPanoramaSize(lens, {160, 120, 115}, hemiview::Mount::kCeiling, range);
    twice = run({"layout", "double-panorama", Path("in.png"), "-o", Path("double.png")});
    EXPECT_EQ(twice.width, half.width);
    EXPECT_EQ(twice.height, 2 * half.height);
}

// Reads the source position out of column 0 of a classic panorama, row by row, and compares it
// with the ring radius computed from the formula. A second run then checks that a smaller size is
// a plain crop.
TEST_F(Geometry, TheClassicPanoramaIsAsDocumented) {
    // Rows: rings at equal steps of lens angle, from 76.5 degrees at row 0
    // toward 9 degrees, ring radius sin(angle) R - 1 (the processor's
    // orthographic model puts lens angle a at R sin(a)). Column 0 looks along
    // +x, so its source x is the centre plus the ring.
    hvtool::WriteImageFile(Path("coords.png"), CoordinateImage());
    const double R = 230;
    RunResult run = RunHemiview({"panorama", Path("coords.png"), "-o", Path("p.png"), "--lens", "classic", "--center",
                                 "320,240", "--radius", "230", "--interp", "nearest"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image panorama = hvtool::ReadImageFile(Path("p.png"));
    // trunc(230 * 4.1783) = 961 columns; the height equals the radius.
    ASSERT_EQ(panorama.width, static_cast<int>(R * 4.178318229274425));
    ASSERT_EQ(panorama.height, 230);
    for (int row = 0; row < 230; ++row) {
        const double angle = (0.75 * (R - row) / R + 0.1) * 90;  // 76.5 at row 0, 9 at row R
        // At row 0 the ring is sin(76.5) * 230 - 1 = 222.6, so the pixel should come from x =
        // 542.6. At row 115 the angle is (0.75 * 0.5 + 0.1) * 90 = 42.75 degrees.
        const double ring = std::sin(Rad(angle)) * R - 1;
        const uint8_t* p = panorama.row(row);
        // Undoes CoordinateImage: the low four bits of blue belong to x, the high four to y.
        const int x = p[0] | (p[2] & 15) << 8, y = p[1] | (p[2] >> 4) << 8;
        ASSERT_NEAR(x, 320 + ring, 1.0) << "row " << row;
        ASSERT_NEAR(y, 240, 1.0) << "row " << row;
    }
    // A smaller size crops: a width that does not divide the default covers
    // only the first part of the turn, a smaller height only the outer rows.
    run = RunHemiview({"panorama", Path("coords.png"), "-o", Path("small.png"), "--lens", "classic", "--center",
                       "320,240", "--radius", "230", "--interp", "nearest", "--size", "500x150"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(hvtool::ReadImageFile(Path("small.png")).pixels, Crop(panorama, 0, 0, 500, 150).pixels);
}

// The processor of hemiview.h on an image, as a host would call it.
Image ProcessorRender(const Image& input, bool panorama, int width, int height, double pan, double tilt, double zoom,
                      int interpolation) {
    // Builds the expected picture without the tool: parameters first, then the input frame, then
    // one of the two renderings. The circle is fixed at 160,120 with radius 115, so the input must
    // be a frame drawn with that circle.
    ImageProcessor processor;
    ImageProcessorParams params;
    params.inputWidth = input.width;
    params.inputHeight = input.height;
    params.inputStride = static_cast<int>(input.stride());
    params.inputBitsPerPixel = 8 * input.channels;
    params.centerX = 160;
    params.centerY = 120;
    params.radius = 115;
    params.allocateInput = true;
    // Just the requested output is described and allocated; the parameters of the other keep their
    // defaults.
    if (panorama) {
        params.panoramaWidth = width;
        params.panoramaHeight = height;
        params.panoramaStride = width * input.channels;
        params.allocatePanorama = true;
        params.panoramaInterpolation = static_cast<uint32_t>(interpolation);
    } else {
        params.outputWidth = width;
        params.outputHeight = height;
        params.outputStride = width * input.channels;
        params.allocateOutput = true;
        params.outputInterpolation = static_cast<uint32_t>(interpolation);
    }
    processor.SetParameters(params);
    ImageData frame;
    frame.width = input.width;
    frame.height = input.height;
    frame.stride = static_cast<int>(input.stride());
    frame.bitsPerPixel = 8 * input.channels;
    // The frame borrows the pixels of input, and ownsData = false says that it must not free them.
    // The cast is needed because the data member is not const.
    frame.data = const_cast<uint8_t*>(input.pixels.data());
    frame.ownsData = false;
    processor.InputImage(frame);
    frame.data = nullptr;
    Image out(width, height, input.channels);
    if (panorama) {
        processor.ProcessPanoramaImage();
        // The result is held by reference, so its rows are copied into out before the processor
        // goes out of scope. Copying by row also allows its stride to differ from that of out.
        const ImageData& result = processor.GetOutputPanoramaImageDirect();
        for (int y = 0; y < height; ++y)
            std::copy(result.data + static_cast<size_t>(y) * result.stride,
                      result.data + static_cast<size_t>(y) * result.stride + out.stride(), out.row(y));
    } else {
        // The direction must be set before ProcessImage renders with it. The panorama branch does
        // not use pan, tilt or zoom.
        processor.SetPanTiltZoom(pan, tilt, zoom);
        processor.ProcessImage();
        const ImageData& result = processor.GetOutputImageDirect();
        for (int y = 0; y < height; ++y)
            std::copy(result.data + static_cast<size_t>(y) * result.stride,
                      result.data + static_cast<size_t>(y) * result.stride + out.stride(), out.row(y));
    }
    return out;
}

// Compares the classic lens of the command line with ProcessorRender on the same pixels. Equality
// is exact, so the tool may add no scaling or rounding of its own.
TEST_F(Geometry, TheClassicLensIsTheProcessorsOwnBytes) {
    const Image input = SampleFrame(320, 240, 160, 120, 115, 3, hemiview::LensModel::kOrthographic);
    hvtool::WriteImageFile(Path("in.png"), input);
    const std::vector<std::string> classic = {"--lens", "classic", "--center", "160,120", "--radius", "115"};
    // The same values twice: as text for --ptz and as numbers for the direct call. Both must be
    // changed together.
    struct Case {
        const char* ptz;
        double pan, tilt, zoom;
        const char* interp;
    };
    for (const Case& c : {Case{"90,45,1.5", 90, 45, 1.5, "bilinear"}, Case{"-30,80,0.7", -30, 80, 0.7, "nearest"},
                          Case{"0,0,1", 0, 0, 1, "bilinear"}}) {
        SCOPED_TRACE(c.ptz);
        std::vector<std::string> args = {"view", Path("in.png"), "-o", Path("view.png"), "--ptz", c.ptz, "--interp",
                                         c.interp};
        args.insert(args.end(), classic.begin(), classic.end());
        RunResult run = RunHemiview(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Image view = hvtool::ReadImageFile(Path("view.png"));
        // 160x120 is the default view size, as the command passes no --size. Interpolation 0 is
        // nearest and 1 bilinear.
        EXPECT_EQ(view.pixels, ProcessorRender(input, false, 160, 120, c.pan, c.tilt, c.zoom,
                                               std::string(c.interp) == "nearest" ? 0 : 1)
                                   .pixels);
    }
    // The panorama: by default the processor's largest, trunc(4.178 R) x R.
    std::vector<std::string> args = {"panorama", Path("in.png"), "-o", Path("panorama.png")};
    args.insert(args.end(), classic.begin(), classic.end());
    RunResult run = RunHemiview(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image panorama = hvtool::ReadImageFile(Path("panorama.png"));
    // trunc(115 * 4.1783) = 480 columns.
    ASSERT_EQ(panorama.width, static_cast<int>(115 * 4.178318229274425));
    ASSERT_EQ(panorama.height, 115);
    // The command gives no --interp and is compared with interpolation 1, so this also pins
    // bilinear as the default.
    EXPECT_EQ(panorama.pixels, ProcessorRender(input, true, panorama.width, 115, 0, 0, 1, 1).pixels);
}

}  // namespace
}  // namespace hvtest
