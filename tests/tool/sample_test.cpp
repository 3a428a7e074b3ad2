// hemiview sample of installed cameras: other mounts and orientations see
// the same room, each pixel's ray the camera layer's.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

class Sample : public ToolTest {};

TEST_F(Sample, AWallCameraPitchedDownIsMeasuredSo) {
    RunResult run = RunHemiview({"sample", "-o", Path("wall.png"), "--size", "640x480", "--mount", "wall",
                                 "--orientation", "0,-20,0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunHemiview({"level", Path("wall.png"), "--mount", "wall", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    double pitch = 0, roll = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "{\"pitch\": %lf, \"roll\": %lf", &pitch, &roll), 2) << run.out;
    EXPECT_NEAR(pitch, -20, 0.3);
    EXPECT_NEAR(roll, 0, 0.3);
}

// A ceiling camera turned 90 degrees clockwise seen from above has east at
// its image top: the ideal camera's frame turned a quarter anticlockwise.
TEST_F(Sample, AYawedCeilingCameraTurnsTheFrame) {
    ASSERT_EQ(RunHemiview({"sample", "-o", Path("ideal.png"), "--size", "321x321"}).exitCode, 0);
    RunResult run = RunHemiview({"sample", "-o", Path("yawed.png"), "--size", "321x321", "--orientation", "90,0,0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const hvtool::Image ideal = hvtool::ReadImageFile(Path("ideal.png"));
    const hvtool::Image yawed = hvtool::ReadImageFile(Path("yawed.png"));
    const int c = 160;
    int off = 0;
    for (int y = 0; y < 321; ++y)
        for (int x = 0; x < 321; ++x)
            for (int k = 0; k < 3; ++k)
                if (std::abs(yawed.row(y)[x * 3 + k] - ideal.row(x)[(2 * c - y) * 3 + k]) > 2) ++off;
    EXPECT_LT(off, 321 * 321 * 3 / 200) << off;
    EXPECT_NE(ideal.pixels, yawed.pixels);
}

TEST_F(Sample, RefusesBadPoses) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--mount", "side"}, {"--orientation", "1,2"}, {"--orientation", "0,nan,0"}}) {
        std::vector<std::string> all = {"sample", "-o", Path("out.png")};
        all.insert(all.end(), args.begin(), args.end());
        RunResult run = RunHemiview(all);
        EXPECT_EQ(run.exitCode, 2) << args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(args[0]), std::string::npos) << run.err;
    }
    EXPECT_FALSE(Exists(Path("out.png")));
}

}  // namespace
}  // namespace hvtest
