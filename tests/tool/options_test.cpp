// The tool's camera options as the layer's description of a camera: each
// option sets its own field, what is not given keeps the layer's default,
// and a value the layer refuses names the options it came from.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "args.h"
#include "camera_options.h"
#include "image.h"
#include "image_io.h"
#include "render.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hemiview::CameraDescription;
using hemiview::LayoutKind;

// Parses lists of camera options into descriptions and checks them against descriptions built by
// hand, then checks that the tool renders what such a description says. NamesOf collects the
// option names valid for a layout, Describe parses arguments against them, and ExpectSame compares
// the result field by field. Values that must be refused go through the same Describe, which then
// has to throw a UsageError. The last test runs the tool on a file and compares its output, pixel
// for pixel, with an image rendered in this process from the same options.
std::vector<std::string> NamesOf(LayoutKind layout) {
    std::vector<std::string> names = hvtool::LensOptionNames();
    for (const std::string& name : hvtool::TileOptionNames(layout)) names.push_back(name);
    return names;
}

// The layout goes in twice: it selects the option names that are known and the kind of description
// that is built. A UsageError from parsing passes through to the caller, which the refusal tests
// rely on.
CameraDescription Describe(LayoutKind layout, const std::vector<std::string>& args) {
    return hvtool::ParseDescription(hvtool::Arguments(args, NamesOf(layout)), layout);
}

// Comparisons are exact, so an option's text must parse to the same double as the literal in the
// test. EXPECT rather than ASSERT lets one run report each field that differs. A field added to
// CameraDescription needs a line here, or a wrong value in it goes unnoticed.
void ExpectSame(const CameraDescription& a, const CameraDescription& b) {
    EXPECT_EQ(a.layout, b.layout);
    EXPECT_EQ(a.size.has_value(), b.size.has_value());
    // Reading an empty optional is undefined, so the values are compared only when both sides have
    // one; the line before has already reported a mismatch.
    if (a.size && b.size) {
        EXPECT_EQ(a.size->width, b.size->width);
        EXPECT_EQ(a.size->height, b.size->height);
    }
    EXPECT_EQ(a.view.pan, b.view.pan);
    EXPECT_EQ(a.view.tilt, b.view.tilt);
    EXPECT_EQ(a.view.fov, b.view.fov);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.span, b.span);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
    EXPECT_EQ(a.projection, b.projection);
    EXPECT_EQ(a.ptz.has_value(), b.ptz.has_value());
    if (a.ptz && b.ptz) {
        EXPECT_EQ(a.ptz->pan, b.ptz->pan);
        EXPECT_EQ(a.ptz->tilt, b.ptz->tilt);
        EXPECT_EQ(a.ptz->zoom, b.ptz->zoom);
    }
    EXPECT_EQ(a.lens.model, b.lens.model);
    EXPECT_EQ(a.lens.fov, b.lens.fov);
    EXPECT_EQ(a.lens.focal, b.lens.focal);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.lens.k[i], b.lens.k[i]) << "k" << i + 1;
    EXPECT_EQ(a.mount, b.mount);
    EXPECT_EQ(a.orientation.yaw, b.orientation.yaw);
    EXPECT_EQ(a.orientation.pitch, b.orientation.pitch);
    EXPECT_EQ(a.orientation.roll, b.orientation.roll);
    EXPECT_EQ(a.centerX, b.centerX);
    EXPECT_EQ(a.centerY, b.centerY);
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.interpolation, b.interpolation);
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.threads, b.threads);
}

TEST(CameraOptions, EachOptionSetsItsFieldOfTheDescription) {
    struct Case {
        LayoutKind layout;
        std::vector<std::string> args;
        // Changes only the fields its options should set. Since the rest stay at their defaults,
        // an option that also writes to some other field makes the comparison fail.
        std::function<void(CameraDescription*)> expect;  // from the layer's defaults
    };
    using hemiview::LensModel;
    // The first case, with no options, pins the defaults themselves. Values with a leading minus,
    // such as the -20 after --tilt, must be read as the option's value and not as another option.
    const std::vector<Case> cases = {
        {LayoutKind::kView, {}, [](CameraDescription*) {}},
        {LayoutKind::kView, {"--pan", "30", "--tilt", "-20", "--fov", "70"},
         [](CameraDescription* d) { d->view = {30, -20, 70}; }},
        {LayoutKind::kView, {"--size", "200x150", "--interp", "nearest", "--threads", "3"},
         [](CameraDescription* d) {
             d->size = hemiview::Size{200, 150};
             d->interpolation = hemiview::Interpolation::kNearest;
             d->threads = 3;
         }},
        {LayoutKind::kView, {"--lens", "stereographic", "--lens-fov", "190", "--mount", "wall"},
         [](CameraDescription* d) {
             d->lens.model = LensModel::kStereographic;
             d->lens.fov = 190;
             d->mount = hemiview::Mount::kWall;
         }},
        {LayoutKind::kView, {"--lens", "polynomial", "--focal", "150", "--k", "0.01,-0.002,0.0005,0"},
         [](CameraDescription* d) {
             d->lens.model = LensModel::kPolynomial;
             d->lens.focal = 150;
             d->lens.k[0] = 0.01;
             d->lens.k[1] = -0.002;
             // The option also gives a fourth coefficient, 0, which is not set here: the default
             // k[3] has to be 0 for the case to pass.
             d->lens.k[2] = 0.0005;
         }},
        {LayoutKind::kView, {"--center", "330.5,235", "--radius", "220"},
         [](CameraDescription* d) {
             d->centerX = 330.5;
             d->centerY = 235;
             d->radius = 220;
         }},
        {LayoutKind::kView, {"--radius", "200"}, [](CameraDescription* d) { d->radius = 200; }},
        {LayoutKind::kView, {"--lens", "classic", "--ptz", "10,45,1.5"},
         [](CameraDescription* d) {
             d->lens.model = LensModel::kClassic;
             d->ptz = hemiview::ClassicPtz{10, 45, 1.5};
         }},
        {LayoutKind::kPanorama,
         {"--start", "45", "--span", "270", "--elevation", "-70,-10", "--projection", "cylindrical"},
         [](CameraDescription* d) {
             // A default description has the kView layout, as the first case shows, so cases for
             // other layouts have to set theirs.
             d->layout = LayoutKind::kPanorama;
             d->start = 45;
             d->span = 270;
             d->low = -70;
             d->high = -10;
             d->projection = hemiview::Projection::kCylindrical;
         }},
        {LayoutKind::kPanorama, {"--mount", "floor"},
         [](CameraDescription* d) {
             d->layout = LayoutKind::kPanorama;
             d->mount = hemiview::Mount::kFloor;
         }},
        // A quad's pan is its first view's; a double panorama has a start and no span.
        {LayoutKind::kQuad, {"--pan", "45", "--tilt", "-30", "--fov", "80"},
         [](CameraDescription* d) {
             d->layout = LayoutKind::kQuad;
             d->view = {45, -30, 80};
         }},
        {LayoutKind::kDoublePanorama, {"--start", "60", "--size", "360x160"},
         [](CameraDescription* d) {
             d->layout = LayoutKind::kDoublePanorama;
             d->start = 60;
             d->size = hemiview::Size{360, 160};
         }},
        // The camera as installed: yaw, pitch and roll, each may be negative and fractional.
        {LayoutKind::kView, {"--mount", "wall", "--orientation", "0,-20,0"},
         [](CameraDescription* d) {
             d->mount = hemiview::Mount::kWall;
             d->orientation = {0, -20, 0};
         }},
        {LayoutKind::kPanorama, {"--orientation", "-12.5,3.25,-0.5"},
         [](CameraDescription* d) {
             d->layout = LayoutKind::kPanorama;
             d->orientation = {-12.5, 3.25, -0.5};
         }},
        {LayoutKind::kQuad, {"--orientation=90,0,180"},
         [](CameraDescription* d) {
             d->layout = LayoutKind::kQuad;
             d->orientation = {90, 0, 180};
         }},
        {LayoutKind::kDoublePanorama, {"--orientation", "-5,-5,-5", "--mount", "floor"},
         [](CameraDescription* d) {
             d->layout = LayoutKind::kDoublePanorama;
             d->mount = hemiview::Mount::kFloor;
             d->orientation = {-5, -5, -5};
         }},
        // A later occurrence overrides an earlier one; '=' gives a value too.
        {LayoutKind::kView, {"--pan", "10", "--pan=20"}, [](CameraDescription* d) { d->view.pan = 20; }},
    };
    for (const Case& c : cases) {
        std::string shown = hemiview::Name(c.layout);
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        CameraDescription expected;
        c.expect(&expected);
        ExpectSame(Describe(c.layout, c.args), expected);
    }
}

TEST(CameraOptions, RefusedValuesNameTheirOptionsBeforeTheLayersMessage) {
    struct Case {
        LayoutKind layout;
        std::vector<std::string> args;
        // A part of the expected message. Where it starts with an option, the value, the colon and
        // the layer's words must follow with nothing in between, as in "--tilt -91: the tilt must
        // lie".
        std::string message;
    };
    // Several cases sit right on an excluded limit: a fov of 180, a radius of 0, a span of 0, and
    // a low elevation equal to the high one.
    const std::vector<Case> cases = {
        {LayoutKind::kView, {"--fov", "180"}, "--fov 180: the view's fov must lie between 0 and 180 degrees"},
        {LayoutKind::kView, {"--tilt", "-91", "--pan", "3"}, "--tilt -91: the tilt must lie between -90 and 90"},
        {LayoutKind::kView, {"--lens-fov", "360"}, "--lens-fov 360: the lens fov must lie between 0 and 360"},
        {LayoutKind::kView, {"--radius", "0"}, "--radius 0: the circle's radius must be above 0"},
        {LayoutKind::kView, {"--ptz", "1,2,3"}, "--ptz 1,2,3: ptz gives the processor's raw values"},
        {LayoutKind::kView, {"--lens", "polynomial"}, "the polynomial lens needs --focal F"},
        {LayoutKind::kView, {"--lens", "polynomial", "--focal", "-2"},
         "--lens polynomial: the polynomial lens needs a focal length above 0"},
        {LayoutKind::kView, {"--focal", "100"}, "--focal and --k belong to the polynomial lens"},
        {LayoutKind::kView, {"--lens", "classic", "--lens-fov", "150"}, "--lens-fov: the classic lens"},
        {LayoutKind::kView, {"--lens", "classic", "--ptz", "1,2,3", "--fov", "50"}, "give --ptz or --fov, not both"},
        {LayoutKind::kPanorama, {"--span", "0"}, "--span 0: the panorama's span must lie in (0, 360]"},
        {LayoutKind::kPanorama, {"--elevation", "-10,-10"}, "--elevation -10,-10: the panorama's low elevation"},
        {LayoutKind::kPanorama, {"--lens", "classic", "--projection", "cylindrical"},
         "--lens classic, --projection cylindrical: the classic panorama is the processor's own band"},
        {LayoutKind::kDoublePanorama, {"--elevation", "-95,0"}, "--elevation -95,0: elevations lie between -90"},
        {LayoutKind::kView, {"--orientation", "0,-20"}, "--orientation: '0,-20' is not three numbers YAW,PITCH,ROLL"},
        {LayoutKind::kView, {"--orientation", "0,x,0"}, "--orientation: 'x' is not a number"},
        {LayoutKind::kView, {"--lens", "classic", "--orientation", "0,5,0"},
         "--lens classic, --orientation 0,5,0: the classic lens has the processor's ideal pose"},
    };
    for (const Case& c : cases) {
        std::string shown = hemiview::Name(c.layout);
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        try {
            Describe(c.layout, c.args);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test too, so a refusal has to arrive as a UsageError.
            ADD_FAILURE() << "accepted";
        } catch (const hvtool::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_EQ(error.exitCode(), hvtool::kExitUsage);
        }
    }
}

TEST(CameraOptions, AQuadTakesPanOrStartAsItsFirstPan) {
    const std::vector<std::string> quad = hvtool::TileOptionNames(LayoutKind::kQuad);
    EXPECT_NE(std::find(quad.begin(), quad.end(), "--pan"), quad.end());
    EXPECT_NE(std::find(quad.begin(), quad.end(), "--start"), quad.end());
    // The layer takes a quad's start as its first pan; both, differing, are refused.
    EXPECT_EQ(hemiview::ResolveView(Describe(LayoutKind::kQuad, {"--start", "90"})).pan, 90);
    EXPECT_EQ(hemiview::ResolveView(Describe(LayoutKind::kQuad, {"--pan", "30"})).pan, 30);
    EXPECT_THROW(Describe(LayoutKind::kQuad, {"--pan", "30", "--start", "90"}), hvtool::UsageError);
    // A quad still accepts --start, so it must not be refused as a retired option.
    EXPECT_NO_THROW(hvtool::RefuseRetiredOptions({"--start", "90"}, LayoutKind::kQuad));
}

// The lens options, which serve takes too, carry the orientation.
TEST(CameraOptions, TheLensOptionsCarryTheOrientation) {
    const std::vector<std::string> lens = hvtool::LensOptionNames();
    EXPECT_NE(std::find(lens.begin(), lens.end(), "--orientation"), lens.end());
    // Only the lens names are known to this parser and no layout is involved. The three angles
    // differ, so a swap of yaw, pitch and roll would show.
    const CameraDescription d = hvtool::ParseLensOptions(
        hvtool::Arguments({"--mount", "wall", "--orientation", "10,-20,30"}, hvtool::LensOptionNames()));
    EXPECT_EQ(d.orientation.yaw, 10);
    EXPECT_EQ(d.orientation.pitch, -20);
    EXPECT_EQ(d.orientation.roll, 30);
}

// An empty fixture that adds only a name: googletest does not let TEST and TEST_F share a suite,
// and CameraOptions already uses TEST.
class OrientationRender : public ToolTest {};

// What the tool writes for an oriented camera is the library's render of the
// description the options state.
TEST_F(OrientationRender, EachCommandIsTheLibrarysRenderOfTheDescription) {
    const hvtool::Image frame = SampleFrame(320, 240, 160, 120, 110);
    // PNG is lossless, so the tool starts from the same pixels as the frame kept in memory. A JPEG
    // here would break the exact comparison below.
    hvtool::WriteImageFile(Path("in.png"), frame);
    // The options are kept apart from the command because they are used twice: on the tool's
    // command line and in Describe. The layout has to be the one the command renders.
    struct Case {
        std::vector<std::string> command;
        LayoutKind layout;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {{"view"}, LayoutKind::kView, {"--mount", "wall", "--orientation", "0,-20,0"}},
        {{"view"}, LayoutKind::kView, {"--orientation", "30,7.5,-12", "--pan", "40", "--size", "120x90"}},
        {{"panorama"}, LayoutKind::kPanorama, {"--orientation", "0,10,0", "--size", "360x60"}},
        {{"layout", "quad"}, LayoutKind::kQuad, {"--mount", "floor", "--tilt", "40", "--orientation", "-15,0,20"}},
        {{"layout", "double-panorama"}, LayoutKind::kDoublePanorama, {"--orientation", "5,-5,5"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {Path("in.png"), "-o", Path("out.png"), "--center", "160,120", "--radius", "110"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string shown;
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        RunResult run = RunHemiview(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        CameraDescription d = Describe(c.layout, c.options);
        // The tool gets the circle through --center and --radius, which are not among the case's
        // options, so the same numbers are set by hand here.
        d.centerX = 160;
        d.centerY = 120;
        d.radius = 110;
        // Makes sure that an orientation reached the description, as otherwise the last check
        // could not hold. For 5,-5,5 the sum is 5 - 15 + 35 = 25. A new case whose weighted sum
        // happens to be 0, as with 3,-1,0, would stop here although it is oriented.
        ASSERT_NE(d.orientation.yaw + d.orientation.pitch * 3 + d.orientation.roll * 7, 0);
        // Resolved once and used for both cameras, so that the orientation is all that differs
        // between them.
        const hemiview::Circle circle = hemiview::ResolveCircle(d, std::nullopt, frame.width, frame.height);
        hemiview::Camera camera(hemiview::ResolveConfig(d, circle, frame.width, frame.height,
                                                        hemiview::PixelFormat::kRGB));
        const hvtool::Image expected = hvtool::RenderImage(frame, camera);
        const hvtool::Image got = hvtool::ReadImageFile(Path("out.png"));
        // The sizes come first and end the test on a mismatch, since equal pixel data means little
        // for images of different shape.
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        EXPECT_TRUE(got.pixels == expected.pixels);
        // The ideal pose renders otherwise.
        CameraDescription ideal = d;
        ideal.orientation = {};
        hemiview::Camera idealCamera(hemiview::ResolveConfig(ideal, circle, frame.width, frame.height,
                                                             hemiview::PixelFormat::kRGB));
        // Guards the equality above: if the tool and the library both ignored the orientation,
        // their images would still match, but they would then match this one too.
        EXPECT_FALSE(hvtool::RenderImage(frame, idealCamera).pixels == got.pixels);
    }
}

}  // namespace
}  // namespace hvtest
