// Camera::SourceMap, the tile's source points for other remap engines: each
// point is SourcePoint's, clamped to the edge pixels' centres inside the
// frame, and NaN exactly where the render writes black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

// One parameter of SourceMapTest. The name goes into the failure messages and, with its spaces
// replaced, into the test's own name, so no two cases may share one.
struct MapCase {
    const char* name;
    LensModel lens;
    LayoutKind layout;
    Circle circle;  // partly outside the 320 x 240 frame, so that edges and black both occur
    Interpolation interpolation;
};

// The circles cross the frame's top and bottom edges: the quad's spans 110.25 - 150 = -39.75 to
// 260.25 down a frame of 240 rows. Pulling a circle inside the frame could leave the clamped count
// at 0 and fail the test's end.
const MapCase kCases[] = {
    {"view", LensModel::kEquidistant, LayoutKind::kView, {150.5, 120, 170}, Interpolation::kNearest},
    {"quad", LensModel::kEquisolid, LayoutKind::kQuad, {160, 110.25, 150}, Interpolation::kBilinear},
    {"panorama", LensModel::kEquidistant, LayoutKind::kPanorama, {170, 125, 160}, Interpolation::kNearest},
    {"classic view", LensModel::kClassic, LayoutKind::kView, {160, 120, 150}, Interpolation::kNearest},
};

class SourceMapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(SourceMapTest, PointsAreSourcePointsAndNaNIsBlack) {
    const MapCase& c = GetParam();
    const int w = 320, h = 240;
    CameraDescription d;
    d.layout = c.layout;
    d.lens.model = c.lens;
    d.size = Size{200, 150};
    d.view = {40, -20, 100};
    d.centerX = c.circle.centerX;
    d.centerY = c.circle.centerY;
    d.radius = c.circle.radius;
    d.interpolation = c.interpolation;
    d.threads = 1;
    Camera camera(ResolveConfig(d, ResolveCircle(d, std::nullopt, w, h), w, h, PixelFormat::kGray8));

    // A white frame: the render is black (0) where no source is taken.
    std::vector<uint8_t> white(static_cast<size_t>(w) * h, 255), out(200 * 150, 7);
    // Output bytes start at 7, so a byte the render never wrote reads as not black and fails
    // wherever black is due.
    camera.Render(PackedFrame(PixelFormat::kGray8, w, h, white.data(), white.size()),
                  PackedFrame(PixelFormat::kGray8, 200, 150, out.data(), out.size()));

    size_t black = 0, clamped = 0;
    for (size_t t = 0; t < camera.tileCount(); ++t) {
        const Tile& tile = camera.config().tiles[t];
        std::vector<float> x(static_cast<size_t>(tile.width) * tile.height), y(x.size());
        camera.SourceMap(t, x.data(), y.data());
        for (int v = 0; v < tile.height; ++v) {
            for (int u = 0; u < tile.width; ++u) {
                const size_t i = static_cast<size_t>(v) * tile.width + u;
                // Tile pixels sit at the tile's offset in the 200-wide output, while the map's
                // index i starts from 0 in each tile.
                const uint8_t rendered = out[static_cast<size_t>(tile.y + v) * 200 + tile.x + u];
                double px = 0, py = 0;
                const bool hit = camera.SourcePoint(t, u, v, &px, &py);
                // Pixel centres lie on whole numbers, so a frame 320 wide covers -0.5 up to but
                // not including 319.5.
                const bool inside = hit && px >= -0.5 && px < w - 0.5 && py >= -0.5 && py < h - 0.5;
                ASSERT_EQ(std::isnan(x[i]), !inside) << c.name << " tile " << t << " at " << u << "," << v;
                ASSERT_EQ(std::isnan(y[i]), !inside);
                // Pixels near the lens's rim are left to the sampling tests (the
                // render's single-precision points may fall on either side).
                const bool nearRim = hit && std::hypot(px - c.circle.centerX, py - c.circle.centerY) >
                                                c.circle.radius - 0.05;
                if (!nearRim) ASSERT_EQ(rendered == 0, !inside) << c.name << " at " << u << "," << v;
                if (!inside) {
                    ++black;
                    continue;
                }
                // A point in the outer half of an edge pixel moves to its centre: x = -0.3 becomes
                // 0 and 319.4 becomes 319. The clamp runs in double and is narrowed only
                // afterwards, which is what lets the comparisons below ask for equal floats.
                const double cx = std::min(std::max(px, 0.0), w - 1.0), cy = std::min(std::max(py, 0.0), h - 1.0);
                clamped += cx != px || cy != py;
                ASSERT_EQ(x[i], static_cast<float>(cx));
                ASSERT_EQ(y[i], static_cast<float>(cy));
            }
        }
    }
    EXPECT_GT(black, 0u) << c.name;
    if (c.lens != LensModel::kClassic) EXPECT_GT(clamped, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceMapTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so "classic view" becomes "classic_view".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The description gives a single tile, number 0, so index 1 is the first one past the end. The
// buffers are large enough for the whole output, which leaves the index as the only thing to
// refuse.
TEST(SourceMap, RefusesATileThatIsNotThere) {
    CameraDescription d;
    d.centerX = 160;
    d.centerY = 120;
    d.radius = 110;
    d.size = Size{40, 30};
    d.threads = 1;
    Camera camera(ResolveConfig(d, ResolveCircle(d, std::nullopt, 320, 240), 320, 240, PixelFormat::kRGB));
    std::vector<float> x(40 * 30), y(x.size());
    EXPECT_THROW(camera.SourceMap(1, x.data(), y.data()), std::invalid_argument);
}

}  // namespace
