// The file commands: view, panorama and sample on PNG and JPEG files; what
// they refuse and how.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_options.h"
#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hvtool::Image;

// The default circle of a 320x240 sample: centred, radius 120 - 5.
constexpr double kRadius = 115;

// Each test starts with in.png in its own directory: a 320x240 sample whose circle has centre
// 160,120 and radius kRadius. The tests pass that same circle by hand where the result must not
// depend on circle detection.
class FileCommands : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        frame_ = SampleFrame(320, 240, 160, 120, kRadius);
        // PNG is lossless, so reading in.png back gives exactly the pixels of frame_. The failure
        // test relies on this to show that its input was not touched.
        hvtool::WriteImageFile(Path("in.png"), frame_);
    }
    // The pixels of in.png, kept in memory to derive inputs with other channel counts and to
    // compare with the file afterwards.
    Image frame_;
};

// One conversion. The input is written with the given channel count, the output name's extension
// picks the format, and outputChannels is what must come back.
struct FormatCase {
    int channels;
    const char* input;
    const char* output;
    int outputChannels;
};

TEST_F(FileCommands, ViewAndPanoramaKeepThePixelFormatAndUseTheDefaultSizes) {
    // PNG can hold one to four channels, so each count survives. JPEG has no alpha, so the four
    // channels of rgba.png become three in out.JPG. The names also cover the spellings .jpg, .jpeg
    // and an upper-case extension.
    const FormatCase cases[] = {
        {1, "gray.png", "out.png", 1}, {3, "rgb.png", "out.png", 3},   {4, "rgba.png", "out.png", 4},
        {2, "ga.png", "out.png", 2},   {1, "gray.jpg", "out.jpg", 1},  {3, "rgb.jpg", "out.jpeg", 3},
        {4, "rgba.png", "out.JPG", 3}, {3, "rgb.jpg", "out.png", 3},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        hvtool::WriteImageFile(Path(c.input), WithChannels(frame_, c.channels));
        RunResult view = RunHemiview({"view", Path(c.input), "-o", Path(c.output), "--center", "160,120", "--radius",
                                      "115"});
        // Several cases share the name out.png. Stopping here keeps a failed run from being judged
        // by the image an earlier case left behind.
        ASSERT_EQ(view.exitCode, 0) << view.err;
        Image out = hvtool::ReadImageFile(Path(c.output));
        // Without --size a view is half the input in each direction, here 320x240 to 160x120.
        EXPECT_EQ(out.width, 160);
        EXPECT_EQ(out.height, 120);
        EXPECT_EQ(out.channels, c.outputChannels);

        // The panorama goes to the same path as the view, so this run also has to replace an
        // existing file.
        RunResult panorama = RunHemiview({"panorama", Path(c.input), "-o", Path(c.output), "--center", "160,120",
                                          "--radius", "115"});
        ASSERT_EQ(panorama.exitCode, 0) << panorama.err;
        out = hvtool::ReadImageFile(Path(c.output));
        // The layer's default range and size for the default lens and mount.
        const hemiview::Lens lens;
        // The expected size is computed from the lens, circle and range instead of being written
        // as numbers, so the test follows the layer when its defaults change.
        const hemiview::Size size = hemiview::DefaultPanoramaSize(
            lens, {160, 120, kRadius}, hemiview::Mount::kCeiling,
            hemiview::DefaultPanoramaRange(lens, hemiview::Mount::kCeiling));
        EXPECT_EQ(out.width, size.width);
        EXPECT_EQ(out.height, size.height);
        EXPECT_EQ(out.channels, c.outputChannels);
    }
}

// Checks --size and --interp on a classic view, a lens view and a panorama. Reading the last
// column and the last pixel shows how far each renderer fills an image of odd size.
TEST_F(FileCommands, SizeAndInterpolationOptionsShapeTheResult) {
    // A classic view of odd size: the processor never renders the last
    // column and row, they stay black.
    RunResult run = RunHemiview({"view", Path("in.png"), "-o", Path("v.png"), "--size", "101x77", "--interp",
                                 "nearest", "--center", "160,120", "--radius", "115", "--lens", "classic"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image view = hvtool::ReadImageFile(Path("v.png"));
    EXPECT_EQ(view.width, 101);
    EXPECT_EQ(view.height, 77);
    // With three channels, 100 * 3 + 1 is the green byte of column 100, the last of 101. It is
    // read in each of the 77 rows.
    for (int y = 0; y < 77; ++y) EXPECT_EQ(view.row(y)[100 * 3 + 1], 0) << y;
    // A lens view of the same size is rendered to its last pixel (looking
    // straight down, every pixel sees the floor).
    run = RunHemiview({"view", Path("in.png"), "-o", Path("v.png"), "--size", "101x77", "--tilt", "-90",
                       "--center", "160,120", "--radius", "115"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    view = hvtool::ReadImageFile(Path("v.png"));
    EXPECT_EQ(view.width, 101);
    EXPECT_NE(view.row(76)[100 * 3 + 1], 0);
    // The same command as the run before, apart from the output name and --interp. Different bytes
    // show that the option reaches the renderer and that nearest is not the default for a lens
    // view.
    RunResult nearest = RunHemiview({"view", Path("in.png"), "-o", Path("n.png"), "--size", "101x77", "--tilt", "-90",
                                     "--center", "160,120", "--radius", "115", "--interp", "nearest"});
    ASSERT_EQ(nearest.exitCode, 0) << nearest.err;
    EXPECT_NE(ReadFile(Path("v.png")), ReadFile(Path("n.png")));

    // No circle is given here, so the command has to get it from the picture itself. Only the size
    // of the result is checked.
    run = RunHemiview({"panorama", Path("in.png"), "-o", Path("p.png"), "--size", "240x60"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image panorama = hvtool::ReadImageFile(Path("p.png"));
    EXPECT_EQ(panorama.width, 240);
    EXPECT_EQ(panorama.height, 60);
}

// Renders one view twice, once from degrees on the command line and once from the raw values the
// layer computes for those degrees, and compares the files byte for byte.
TEST_F(FileCommands, ClassicViewsTakeDegreesThroughTheLayersConversionOrRawValues) {
    // The degree options of a classic view are the layer's ClassicFromDegrees
    // values for this view size.
    hemiview::ViewAngles angles;
    angles.pan = 30;
    angles.tilt = -50;
    angles.fov = 70;
    // The last two arguments match the widths of in.png, 320, and of its default view, 160.
    // Neither run passes --size, so a change of the default view size must be followed here.
    const hemiview::ClassicPtz ptz =
        hemiview::ClassicFromDegrees(angles, {160, 120, 115}, hemiview::Mount::kCeiling, 320, 160);
    char raw[96];
    // Seventeen significant digits bring a double back unchanged when it is parsed. With fewer,
    // the tool could sample slightly different positions and the files would no longer be equal.
    std::snprintf(raw, sizeof raw, "%.17g,%.17g,%.17g", ptz.pan, ptz.tilt, ptz.zoom);
    const std::vector<std::string> circle = {"--center", "160,120", "--radius", "115", "--lens", "classic"};
    std::vector<std::string> degrees = {"view", Path("in.png"), "-o", Path("deg.png"), "--pan", "30", "--tilt", "-50",
                                        "--fov", "70"};
    degrees.insert(degrees.end(), circle.begin(), circle.end());
    ASSERT_EQ(RunHemiview(degrees).exitCode, 0);
    // The order matters: below, index 3 is overwritten as the output path and index 5 as the raw
    // values.
    std::vector<std::string> given = {"view", Path("in.png"), "-o", Path("raw.png"), "--ptz", raw};
    given.insert(given.end(), circle.begin(), circle.end());
    ASSERT_EQ(RunHemiview(given).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("deg.png")), ReadFile(Path("raw.png")));
    given[3] = Path("wide.png");
    given[5] = "0,30,0.8";
    ASSERT_EQ(RunHemiview(given).exitCode, 0);
    // The counterpart of the equality above: other raw values must change the picture, so the two
    // files are not equal merely because --ptz is ignored.
    EXPECT_NE(ReadFile(Path("deg.png")), ReadFile(Path("wide.png")));
}

// Rows, from the top, where the ceiling (light gray) meets the yellow border
// of the far wall, for the columns from x0 to x1: the first pixel whose blue
// falls well below its red.
std::vector<int> CeilingEdge(const Image& image, int x0, int x1) {
    // A column without a match adds no entry, so the result can be shorter than x1 - x0 + 1.
    // Callers check the count before they use the rows.
    std::vector<int> rows;
    for (int x = x0; x <= x1; ++x) {
        for (int y = 0; y < image.height; ++y) {
            // The step of 3 requires a three-channel image.
            const uint8_t* p = image.row(y) + x * 3;
            // Light gray is high in both red and blue, yellow is high in red but low in blue. The
            // lower bound on red keeps dark pixels, such as those around the circle, from counting
            // as yellow.
            if (p[0] > 180 && p[2] < 150) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// Measures straightness as the spread of the rows where one edge of the room is found: more than 8
// rows in the fisheye picture, at most 1 in the view. This is done for the classic lens and again
// for the default lens.
TEST_F(FileCommands, TheViewOfTheSampleStraightensItsCurvedEdges) {
    // The processor's own model is orthographic: its view along the axis
    // straightens the orthographic sample.
    ASSERT_EQ(RunHemiview({"sample", "-o", Path("sample.png"), "--lens", "orthographic"}).exitCode, 0);
    Image sample = hvtool::ReadImageFile(Path("sample.png"));
    // The column ranges below depend on this size. 480 to 800 is centred on 640, the middle of the
    // sample, and gives 800 - 480 + 1 = 321 columns.
    ASSERT_EQ(sample.width, 1280);
    ASSERT_EQ(sample.height, 960);
    ASSERT_EQ(sample.channels, 3);
    // In the fisheye frame the north edge of the floor's border bends.
    std::vector<int> curved = CeilingEdge(sample, 480, 800);
    // Demands a match in each column, which also makes sure that minmax_element does not return
    // the end iterator of an empty vector.
    ASSERT_EQ(curved.size(), 321u);
    // low and high are iterators into the vector. They become stale when curved or straight is
    // assigned anew, which is why std::tie sets them again after each measurement.
    auto [low, high] = std::minmax_element(curved.begin(), curved.end());
    EXPECT_GT(*high - *low, 8);
    ASSERT_EQ(RunHemiview({"view", Path("sample.png"), "-o", Path("view.png"), "--lens", "classic", "--ptz", "0,0,1"})
                  .exitCode,
              0);
    Image view = hvtool::ReadImageFile(Path("view.png"));
    // The default view of a 1280x960 sample is 640x480, so 170 to 470 is centred on column 320 and
    // gives 301 columns.
    std::vector<int> straight = CeilingEdge(view, 170, 470);
    ASSERT_EQ(straight.size(), 301u);
    std::tie(low, high) = std::minmax_element(straight.begin(), straight.end());
    // One row of difference is allowed because the edge is found in whole pixels: a straight line
    // that lies near a pixel boundary can fall on either side of it.
    EXPECT_LE(*high - *low, 1);

    // The default sample and lens: equidistant, 180 degrees. Looking straight
    // down (image top north), the floor's north edge is straight again.
    ASSERT_EQ(RunHemiview({"sample", "-o", Path("sample.png")}).exitCode, 0);
    sample = hvtool::ReadImageFile(Path("sample.png"));
    curved = CeilingEdge(sample, 480, 800);
    ASSERT_EQ(curved.size(), 321u);
    std::tie(low, high) = std::minmax_element(curved.begin(), curved.end());
    EXPECT_GT(*high - *low, 8);
    // The lens is not named in either command, so this also shows that sample and view agree on
    // their default.
    ASSERT_EQ(RunHemiview({"view", Path("sample.png"), "-o", Path("view.png"), "--tilt", "-90"}).exitCode, 0);
    view = hvtool::ReadImageFile(Path("view.png"));
    straight = CeilingEdge(view, 170, 470);
    ASSERT_EQ(straight.size(), 301u);
    std::tie(low, high) = std::minmax_element(straight.begin(), straight.end());
    EXPECT_LE(*high - *low, 1);
}

// One command line that must be refused. In args an '@' counts only as the first character, while
// in message it is replaced wherever it stands.
struct FailureCase {
    std::vector<std::string> args;  // "@name" stands for a file in the test's directory
    // 2 when the command line itself is refused, 1 when it is accepted but a file or the picture
    // in it fails.
    int exitCode;
    // An empty message is found in any text, so such a row checks the exit code and the absence of
    // output, but no wording.
    std::string message;  // a part of the message, "@name" as above
};

// Prepares inputs that are broken in different ways, notes what the directory holds, then runs
// each command line and expects the exit code, the message on standard error, an empty standard
// output and an unchanged directory.
TEST_F(FileCommands, FailuresNameTheCulpritAndLeaveNoOutput) {
    // The name says PNG and the content does not, so the error has to come from looking at the
    // bytes.
    WriteFile(Path("notes.png"), "plain text, not an image\n");
    // The cut file still begins with the PNG signature and header, so it is recognised as a PNG
    // and fails only while its contents are read.
    WriteFile(Path("cut.png"), ReadFile(Path("in.png")).substr(0, 2000));
    hvtool::WriteImageFile(Path("black.png"), Image(320, 240, 3));
    // Serves as the output of a run that fails after its input was read. The directory listing
    // need not show a change of content, so the text is compared again at the end.
    WriteFile(Path("old.png"), "the previous result");
    ASSERT_EQ(mkdir(Path("somedir").c_str(), 0755), 0);
    // The number rows pin a stricter rule than strtod, which would take 0x10, NaN, -inf and a
    // leading blank; 1e999 lies beyond the largest double. In the classic panorama rows the limits
    // come from radius 115: at most trunc(115 * 4.178) = 480 wide and 115 high, so 500x50 is too
    // wide and 400x116 one row too high.
    const std::vector<FailureCase> cases = {
        {{"view", "@missing.png", "-o", "@out.png"}, 1, "@missing.png"},
        {{"view", "@notes.png", "-o", "@out.png"}, 1, "not a PNG or JPEG"},
        {{"view", "@cut.png", "-o", "@out.png"}, 1, "@cut.png"},
        {{"view", "@in.png", "-o", "@out.bmp"}, 2, "@out.bmp"},
        {{"view", "@in.png", "-o", "@out.png", "--format", "gif"}, 2, "--format"},
        {{"view", "@in.png", "-o", "@nowhere/out.png"}, 1, "@nowhere/out.png"},
        {{"view", "@in.png", "-o", "@somedir"}, 1, "@somedir: it is a directory"},
        {{"view", "@in.png", "-o", "@in.png"}, 2, "@in.png"},
        {{"view", "@in.png", "-o", "@out.png", "--pan", "abc"}, 2, "--pan: 'abc' is not a number"},
        {{"view", "@in.png", "-o", "@out.png", "--pan", "0x10"}, 2, "--pan: '0x10' is not a number"},
        {{"view", "@in.png", "-o", "@out.png", "--pan", "NaN"}, 2, "--pan: 'NaN' is not a number"},
        {{"view", "@in.png", "-o", "@out.png", "--tilt", "-inf"}, 2, "--tilt: '-inf' is not a number"},
        {{"view", "@in.png", "-o", "@out.png", "--tilt", " 5"}, 2, "is not a number"},
        {{"view", "@in.png", "-o", "@out.png", "--pan", "1e999"}, 2, "--pan: '1e999' is out of range"},
        {{"view", "@in.png", "-o", "@out.png", "--fov", "180"}, 2, "--fov"},
        {{"view", "@in.png", "-o", "@out.png", "--fov", "0"}, 2, "--fov"},
        {{"view", "@in.png", "-o", "@out.png", "--ptz", "0,0,1"}, 2, "--ptz 0,0,1: ptz gives the processor's raw values"},
        {{"view", "@in.png", "-o", "@out.png", "--zoom", "2"}, 2, "--zoom is gone: give the field of view in degrees"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "classic", "--ptz", "0,0"}, 2, "--ptz"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "classic", "--ptz", "0,0,1", "--pan", "3"}, 2, "--pan"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "fish"}, 2, "--lens"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "polynomial"}, 2, "--focal"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "polynomial", "--focal", "80", "--k", "1,2,3"}, 2, "--k"},
        {{"view", "@in.png", "-o", "@out.png", "--k", "0,0,0,0"}, 2, "polynomial"},
        {{"view", "@in.png", "-o", "@out.png", "--lens-fov", "360"}, 2, "--lens-fov"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "orthographic", "--lens-fov", "200"}, 2, "orthographic"},
        {{"view", "@in.png", "-o", "@out.png", "--mount", "roof"}, 2, "--mount"},
        {{"view", "@in.png", "-o", "@out.png", "--size", "10x"}, 2, "--size"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "classic", "--size", "400x200"}, 2, "400x200"},
        {{"view", "@in.png", "-o", "@out.png", "--center", "160"}, 2, "--center"},
        {{"view", "@in.png", "-o", "@out.png", "--center", "1,2,3"}, 2, "--center"},
        {{"view", "@in.png", "-o", "@out.png", "--radius", "-3"}, 2, "--radius"},
        {{"view", "@in.png", "-o", "@out.png", "--center", "5000,5000", "--radius", "50"}, 2, "outside"},
        {{"view", "@in.png", "-o", "@out.png", "--interp", "cubic"}, 2, "--interp"},
        {{"view", "@in.png", "-o", "@out.png", "--threads", "0"}, 2, "--threads"},
        {{"view", "@in.png", "-o", "@out.png", "--quality", "101"}, 2, "--quality"},
        {{"view", "@in.png", "-o", "@out.png", "--frob", "1"}, 2, "--frob"},
        {{"view", "@in.png"}, 2, "-o"},
        {{"view", "-o", "@out.png"}, 2, "IN"},
        {{"panorama", "@in.png", "-o", "@out.png", "--lens", "classic", "--size", "500x50"}, 2, "500x50"},
        {{"panorama", "@in.png", "-o", "@out.png", "--lens", "classic", "--size", "400x116"}, 2, "400x116"},
        {{"panorama", "@in.png", "-o", "@out.png", "--lens", "classic", "--start", "10"}, 2, "--start"},
        {{"panorama", "@in.png", "-o", "@out.png", "--pan", "10"}, 2, "--pan"},
        {{"panorama", "@in.png", "-o", "@out.png", "--span", "400"}, 2, "--span"},
        {{"panorama", "@in.png", "-o", "@out.png", "--elevation", "10,-10"}, 2, "--elevation"},
        {{"panorama", "@in.png", "-o", "@out.png", "--elevation", "-95,-10"}, 2, ""},
        {{"panorama", "@in.png", "-o", "@out.png", "--projection", "mercator"}, 2, "--projection"},
        {{"panorama", "@in.png", "-o", "@out.png", "--projection", "cylindrical", "--elevation", "-90,0"}, 2, ""},
        {{"layout", "grid", "@in.png", "-o", "@out.png"}, 2, "quad or double-panorama"},
        {{"layout", "quad", "@in.png", "-o", "@out.png", "--span", "90"}, 2, "--span"},
        {{"layout", "quad", "@in.png", "-o", "@out.png", "--pan", "30", "--start", "90"}, 2, "not both"},
        {{"layout", "quad", "@in.png", "-o", "@out.png", "--pan=30", "--start=90"}, 2, "not both"},
        {{"layout", "double-panorama", "@in.png", "-o", "@out.png", "--span", "90"}, 2, "--span"},
        {{"view", "@in.png", "-o", "@out.png", "--tilt", "95"}, 2, "--tilt 95: the tilt must lie between -90 and 90"},
        {{"view", "@in.png", "-o", "@out.png", "--fov", "200"}, 2, "--fov 200: the view's fov must lie between 0 and 180"},
        {{"view", "@in.png", "-o", "@out.png", "--lens", "orthographic", "--lens-fov", "200"}, 2,
         "--lens orthographic, --lens-fov 200: an orthographic lens sees at most 180 degrees"},
        {{"view", "@black.png", "-o", "@old.png"}, 1, "no fisheye circle found in @black.png"},
        {{"detect", "@black.png"}, 1, "no fisheye circle found in @black.png"},
        {{"detect", "@in.png", "--jsn"}, 2, "--jsn"},
        {{"sample", "-o", "@out.gif"}, 2, "@out.gif"},
        {{"sample", "-o", "@out.png", "--size", "8x8"}, 2, "--size"},
        {{"sample", "-o", "@out.png", "--lens", "classic"}, 2, "--lens"},
        {{"warp", "@in.png"}, 2, "warp"},
    };
    // Taken after the inputs are written and before the first run. All cases are compared with
    // this one list, so a file left behind shows up in the case that made it and in those after
    // it.
    const std::vector<std::string> before = Listing();
    for (const FailureCase& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : c.args) {
            // "@nowhere/out.png" becomes a path inside a directory that was not created, which is
            // how the unwritable output is made.
            args.push_back(a[0] == '@' ? Path(a.substr(1)) : a);
            // The trace keeps the short "@name" form, so a failing case can be found in the table
            // by its text.
            shown += " " + a;
        }
        std::string message = c.message;
        // Each pass replaces one '@' with the directory and a slash, until none is left. This
        // needs a directory name without an '@' of its own.
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, dir_ + "/");
        SCOPED_TRACE("hemiview" + shown);
        RunResult run = RunHemiview(args);
        // These checks are EXPECT, not ASSERT, so one failing row does not hide the results of the
        // rows after it.
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // With -o - standard output carries image bytes, so errors must go to standard error
        // alone.
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Nothing new, nothing half-written, no temporary file left behind.
        EXPECT_EQ(Listing(), before);
    }
    EXPECT_EQ(ReadFile(Path("old.png")), "the previous result");
    // Covers the row that names in.png as both input and output: it must be refused before the
    // file is opened for writing.
    EXPECT_EQ(hvtool::ReadImageFile(Path("in.png")).pixels, frame_.pixels);
}

// Most checks here compare two runs that should give the same bytes, one with an option spelled
// out and one with its default or another route to the same result.
TEST_F(FileCommands, OutputThreadAndDetectOptions) {
    // -o - writes the image's bytes to standard output; --format picks the
    // format there and over the name's extension.
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("file.png")}).exitCode, 0);
    // Standard output is sent to a file, so that the binary image can be compared whole with the
    // one written by name.
    RunResult piped = RunHemiviewTo({"view", Path("in.png"), "-o", "-"}, "", Path("piped.out"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing two
    // binary images into the log.
    EXPECT_TRUE(ReadFile(Path("piped.out")) == ReadFile(Path("file.png")));
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("file.jpg")}).exitCode, 0);
    piped = RunHemiviewTo({"view", Path("in.png"), "-o", "-", "--format", "jpg"}, "", Path("piped.out"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(ReadFile(Path("piped.out")) == ReadFile(Path("file.jpg")));
    // The name ends in .png, yet the file must equal file.jpg: --format wins over the extension,
    // and jpeg means the same as jpg.
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("named.png"), "--format", "jpeg"}).exitCode, 0);
    EXPECT_TRUE(ReadFile(Path("named.png")) == ReadFile(Path("file.jpg")));
    // --quality: 90 by default, lower gives a smaller file.
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("q90.jpg"), "--quality", "90"}).exitCode, 0);
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("q20.jpg"), "--quality", "20"}).exitCode, 0);
    EXPECT_TRUE(ReadFile(Path("q90.jpg")) == ReadFile(Path("file.jpg")));
    EXPECT_LT(ReadFile(Path("q20.jpg")).size(), ReadFile(Path("q90.jpg")).size());
    // Any number of threads renders the same bytes.
    for (const char* threads : {"1", "3", "64"}) {
        ASSERT_EQ(RunHemiview({"layout", "quad", Path("in.png"), "-o", Path("t.png"), "--threads", threads}).exitCode, 0);
        ASSERT_EQ(RunHemiview({"layout", "quad", Path("in.png"), "-o", Path("t0.png")}).exitCode, 0);
        EXPECT_TRUE(ReadFile(Path("t.png")) == ReadFile(Path("t0.png"))) << threads;
    }
    // detect --json: the fit to 0.01 pixel; the line form rounds it.
    RunResult json = RunHemiview({"detect", Path("in.png"), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    double x = 0, y = 0, r = 0;
    int w = 0, h = 0;
    // sscanf stops at the first mismatch, so a count of 5 means that the keys up to height appear
    // in this order and each has a number.
    ASSERT_EQ(std::sscanf(json.out.c_str(), "{\"center\": [%lf, %lf], \"radius\": %lf, \"width\": %d, \"height\": %d}",
                          &x, &y, &r, &w, &h),
              5)
        << json.out;
    // The circle is found from pixels, so it is allowed to differ by one pixel from the one the
    // sample was drawn with.
    EXPECT_NEAR(x, 160, 1);
    EXPECT_NEAR(y, 120, 1);
    EXPECT_NEAR(r, kRadius, 1);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    RunResult line = RunHemiview({"detect", Path("in.png")});
    char expected[64];
    // The expected line is built from the JSON values, not from 160, 120 and 115, so both forms
    // must report the same fit. A centre x of 159.62 in JSON, for instance, must read 160 here.
    std::snprintf(expected, sizeof expected, "center %ld,%ld radius %ld\n", std::lround(x), std::lround(y),
                  std::lround(r));
    EXPECT_EQ(line.out, expected);
}

TEST_F(FileCommands, EveryCommandExplainsItself) {
    for (std::string command : {"view", "panorama", "layout", "detect", "stream", "sample"}) {
        RunResult run = RunHemiview({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        // rfind with position 0 can match only at the very start, so this tests that the help
        // begins with the usage line.
        EXPECT_EQ(run.out.rfind("Usage: hemiview " + command, 0), 0u) << run.out;
    }
    RunResult run = RunHemiview({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (std::string command : {"view", "panorama", "layout", "detect", "stream", "sample"})
        EXPECT_NE(run.out.find("  " + command), std::string::npos) << command;
    // The help says that JPEG orientation is applied.
    EXPECT_NE(RunHemiview({"view", "--help"}).out.find("EXIF orientation"), std::string::npos);
    run = RunHemiview({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // Only the program's name is pinned, so a new version number does not break the test.
    EXPECT_EQ(run.out.rfind("hemiview ", 0), 0u) << run.out;
    // Without arguments the usage text is an error message: it goes to standard error with exit
    // code 2, whereas --help prints to standard output with 0.
    run = RunHemiview({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Usage: hemiview"), std::string::npos);
}

// The first list is taken by value, so the caller's command stays as it was and can be used again.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The words of a text, one space between each.
std::string Words(const std::string& text) {
    std::string words;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            // A run of blanks and newlines becomes one space, and leading ones are dropped: "a\n
            // b" gives "a b". The test for empty must come first, because back() needs at least
            // one character.
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c;
        }
    }
    return words;
}

// The help is made from the options the commands take: each option of the
// camera table is listed, with its help line, under every command that
// takes it, and the lines fit 80 columns.
TEST_F(FileCommands, TheHelpListsTheOptionsTheCommandsTake) {
    // A command and the kinds of picture it can draw, from which the options it should list are
    // derived.
    struct Case {
        std::vector<std::string> command;
        std::vector<hemiview::LayoutKind> kinds;
    };
    using hemiview::LayoutKind;
    // layout draws two kinds, so its help must list an option as soon as either kind takes it.
    // stream can draw four.
    const std::vector<Case> cases = {
        {{"view"}, {LayoutKind::kView}},
        {{"panorama"}, {LayoutKind::kPanorama}},
        {{"layout"}, {LayoutKind::kQuad, LayoutKind::kDoublePanorama}},
        {{"stream"}, {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kQuad, LayoutKind::kDoublePanorama}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        RunResult run = RunHemiview(Join(c.command, {"--help"}));
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("\nLens, mount and circle:\n"), std::string::npos);
        // Goes through the whole table rather than just the command's own options, so an option
        // listed where it is not accepted fails as well as one that is left out.
        for (const hvtool::CameraOption& option : hvtool::CameraOptions()) {
            bool taken = false;
            for (LayoutKind kind : c.kinds) {
                const std::vector<std::string> names = hvtool::TileOptionNames(kind);
                taken = taken || std::find(names.begin(), names.end(), option.name) != names.end();
            }
            // The lens options belong to each of these commands whatever it draws, so they are
            // added without looking at the kind.
            const std::vector<std::string> lens = hvtool::LensOptionNames();
            taken = taken || std::find(lens.begin(), lens.end(), option.name) != lens.end();
            // An entry is recognised by its two-space indent followed by the name and its value,
            // so a mention of the option in running text does not count as an entry.
            const std::string head = "  " + std::string(option.name) + " " + option.value;
            EXPECT_EQ(run.out.find(head) != std::string::npos, taken) << option.name;
            // Its help line, whole, as the table words it (wrapped).
            if (taken) {
                // The help breaks long lines and indents what follows. Reducing both texts to
                // single spaces makes the comparison independent of where the breaks fall.
                EXPECT_NE(Words(run.out).find(Words(option.help)), std::string::npos) << option.name;
            }
        }
        size_t start = 0;
        // end - start is the length without the newline, and the next line starts one past it.
        for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << run.out.substr(start, end - start);
    }
}

}  // namespace
}  // namespace hvtest
