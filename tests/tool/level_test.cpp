// hemiview level on ray-traced rooms (tests/support/room_scene.h) written as
// PNG and JPEG files: the pitch and roll it prints against the true ones.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "../support/room_scene.h"
#include "image_io.h"
#include "sample_scene.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

// Renders rooms through a camera of known pose, runs hemiview level on the files and compares the
// printed angles, exit codes and messages with what each case states. Write puts a room on disk
// under Path, a test hands that path to RunHemiview, and ParseJson takes the --json line apart.
// The accuracy test runs each room twice, as text and as JSON, and the two outputs must agree. The
// refusal test feeds in a room without walls, black frames, junk and bad options.
class Level : public ToolTest {
protected:
    // A 480 x 480 frame of the room, circle (239.5, 239.5) radius 236.
    void Write(const std::string& file, hemiview::Mount mount, const hemiview::Orientation& orientation,
               hemiview::LensModel lens = hemiview::LensModel::kEquidistant, bool walls = true) {
        RoomCamera camera;
        camera.lens.model = lens;
        // The centre of a 480 pixel axis numbered from 0 is (0 + 479) / 2 = 239.5. With radius 236
        // the circle spans 3.5 to 475.5, inside the frame. Cases that pass --center and --radius
        // repeat these numbers and must change with them.
        camera.circle = {239.5, 239.5, 236};
        camera.mount = mount;
        camera.orientation = orientation;
        camera.walls = walls;
        hvtool::Image image(480, 480, 3);
        image.pixels = RenderRoom(camera, 480, 480);
        hvtool::WriteImageFile(Path(file), image, 92);
    }
};

struct Json {
    double pitch = 0, roll = 0, yaw = 0, uncertainty = 0;
    int lines = 0;
};

// The count reaches 6 only if the keys come in this order and a character follows the closing
// brace; that character must be the newline. Output that ends at the brace gives 5, because end is
// then not converted.
bool ParseJson(const std::string& text, Json* json) {
    char end = 0;
    return std::sscanf(text.c_str(), "{\"pitch\": %lf, \"roll\": %lf, \"yaw\": %lf, \"lines\": %d, \"uncertainty\": %lf}%c",
                       &json->pitch, &json->roll, &json->yaw, &json->lines, &json->uncertainty, &end) == 6 &&
           end == '\n';
}

TEST_F(Level, PrintsThePitchAndRollOfRayTracedRooms) {
    struct Case {
        const char* file;
        hemiview::Mount mount;
        hemiview::LensModel lens;
        hemiview::Orientation truth;
        bool circleGiven;  // else the circle is detected (whole pixels)
    };
    // Each truth is yaw, pitch, roll, so {0, -20, 4} is a pitch of -20 and a roll of 4. Some true
    // yaws are not 0, so pitch and roll must be found with the camera turned as well.
    const Case cases[] = {
        {"wall.png", hemiview::Mount::kWall, hemiview::LensModel::kEquidistant, {0, -20, 4}, true},
        {"wall-up.png", hemiview::Mount::kWall, hemiview::LensModel::kEquisolid, {25, 15, -9}, true},
        {"ceiling.png", hemiview::Mount::kCeiling, hemiview::LensModel::kEquidistant, {30, 12, -5}, true},
        {"wall.jpg", hemiview::Mount::kWall, hemiview::LensModel::kEquidistant, {-10, -8, 6}, true},
        {"detected.png", hemiview::Mount::kWall, hemiview::LensModel::kEquidistant, {0, -15, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file, c.mount, c.truth, c.lens);
        std::vector<std::string> args = {"level", Path(c.file), "--mount", hemiview::Name(c.mount), "--lens",
                                         hemiview::Name(c.lens)};
        if (c.circleGiven) args.insert(args.end(), {"--center", "239.5,239.5", "--radius", "236"});
        RunResult text = RunHemiview(args);
        ASSERT_EQ(text.exitCode, 0) << text.err;
        double pitch = 0, roll = 0, yaw = 0, pitch2 = 0, roll2 = 0;
        int lines = 0;
        ASSERT_EQ(std::sscanf(text.out.c_str(), "pitch %lf roll %lf (%d lines): --orientation %lf,%lf,%lf", &pitch,
                              &roll, &lines, &yaw, &pitch2, &roll2),
                  6)
            << text.out;
        EXPECT_NEAR(pitch, c.truth.pitch, 0.5);
        EXPECT_NEAR(roll, c.truth.roll, 0.5);
        // The line gives pitch and roll twice; equal digits parse to equal doubles, so an exact
        // comparison works.
        EXPECT_EQ(pitch2, pitch);
        EXPECT_EQ(roll2, roll);
        // The true yaw is not compared. A wall camera reports 0, another mount the negated roll:
        // ceiling.png, with a roll near -5, must print a yaw near 5.
        EXPECT_EQ(yaw, c.mount == hemiview::Mount::kWall ? 0 : -roll);
        args.push_back("--json");
        RunResult json = RunHemiview(args);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        Json parsed;
        ASSERT_TRUE(ParseJson(json.out, &parsed)) << json.out;
        EXPECT_EQ(parsed.pitch, pitch);
        EXPECT_EQ(parsed.roll, roll);
        EXPECT_EQ(parsed.yaw, yaw);
        EXPECT_EQ(parsed.lines, lines);
        EXPECT_GE(parsed.lines, 5);
        EXPECT_LT(parsed.uncertainty, 0.5);
    }
}

// The tool's own sample frame is a level ceiling camera.
TEST_F(Level, TheSampleFrameIsLevel) {
    RunResult sample = RunHemiview({"sample", "-o", Path("sample.png")});
    ASSERT_EQ(sample.exitCode, 0) << sample.err;
    RunResult run = RunHemiview({"level", Path("sample.png"), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json parsed;
    ASSERT_TRUE(ParseJson(run.out, &parsed)) << run.out;
    EXPECT_NEAR(parsed.pitch, 0, 0.5);
}

TEST_F(Level, RefusesWhatItCannotTell) {
    Write("plain.png", hemiview::Mount::kWall, {0, -10, 0}, hemiview::LensModel::kEquidistant, false);
    Write("room.png", hemiview::Mount::kWall, {0, -10, 0});
    hvtool::Image black(200, 200, 3);
    hvtool::WriteImageFile(Path("black.png"), black);
    hvtest::WriteFile(Path("junk.png"), "not an image");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // Exit code 1 goes with an image that cannot be read or levelled, 2 with a refused command
    // line. black.png appears twice: without a circle the run ends at detection, with one given it
    // ends for want of vertical lines.
    const Case cases[] = {
        {{"level", Path("plain.png"), "--mount", "wall", "--center", "239.5,239.5", "--radius", "236"}, 1,
         "too few vertical lines in "},
        {{"level", Path("black.png")}, 1, "no fisheye circle found in "},
        {{"level", Path("black.png"), "--center", "100,100", "--radius", "90"}, 1, "too few vertical lines in "},
        {{"level", Path("junk.png")}, 1, "not a PNG or JPEG file"},
        {{"level", Path("missing.png")}, 1, "cannot read"},
        {{"level"}, 2, "needs an input file IN"},
        {{"level", Path("room.png"), Path("room.png")}, 2, "takes one input file"},
        {{"level", Path("room.png"), "--orientation", "0,1,2"}, 2, "unknown option --orientation"},
        {{"level", Path("room.png"), "--lens", "classic"}, 2, "takes no orientation"},
        {{"level", Path("room.png"), "--radius", "0"}, 2, "radius"},
        {{"level", Path("room.png"), "--lens-fov", "400"}, 2, "lens fov"},
        {{"level", Path("room.png"), "--mount", "sideways"}, 2, "sideways"},
    };
    for (const Case& c : cases) {
        // The case with no input has only args[0], so the size is tested before args[1] and
        // args[2] are read.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "") : "no input");
        RunResult run = RunHemiview(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Level, Help) {
    RunResult help = RunHemiview({"level", "--help"});
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: hemiview level IN"), std::string::npos);
    EXPECT_NE(help.out.find("--mount MOUNT"), std::string::npos);
    // The newline and indent match only an entry at the start of a line, so the help may still
    // mention --orientation elsewhere.
    EXPECT_EQ(help.out.find("\n  --orientation"), std::string::npos);
    RunResult tool = RunHemiview({"--help"});
    EXPECT_NE(tool.out.find("level IN [--json]"), std::string::npos);
    RunResult named = RunHemiview({"help", "level"});
    EXPECT_EQ(named.out, help.out);
}

}  // namespace
}  // namespace hvtest
