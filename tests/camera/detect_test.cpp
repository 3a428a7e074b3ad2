// Circle detection in the dark: a night frame, whose disc a person still
// sees but whose levels lie close to the surround's, is found as the same
// frame well exposed is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

// A textured disc (bright and dark spokes with noise) on
// black, its levels scaled by gain and lowered by offset, clipped at 0: what
// an underexposed camera gives and `eq=brightness` makes of a frame.
std::vector<uint8_t> Disc(int w, int h, double cx, double cy, double r, double gain, double offset) {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h, 0);
    uint32_t noise = 99;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double rho = std::hypot(x - cx, y - cy);
            if (rho > r) continue;
            const double phi = std::atan2(y - cy, x - cx);
            const bool check = static_cast<int>((phi + 4) * 6) % 2 != 0;  // spokes, so every ray meets one rim
            const double level = (check ? 200 : 60) + static_cast<int>(noise >> 28) - 8;
            frame[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::clamp(std::lround(level * gain - offset), 0L, 255L));
        }
    }
    return frame;
}

}  // namespace

TEST(Detect, DarkFramesAreFoundAsWellExposedOnes) {
    struct Case {
        double gain, offset;
        bool found;
    };
    // Well exposed; half the light and a quarter of the range lower (the
    // dark spokes go to black); a fifth of the light, a tenth of the range
    // lower.
    const Case cases[] = {{1.0, 0, true}, {0.5, 64, true}, {0.2, 25, true}};
    for (const Case& k : cases) {
        std::vector<uint8_t> pixels = Disc(640, 480, 321.3, 238.6, 215.2, k.gain, k.offset);
        const Frame frame = PackedFrame(PixelFormat::kGray8, 640, 480, pixels.data(), pixels.size());
        const std::optional<Circle> c = DetectCircle(frame);
        ASSERT_EQ(c.has_value(), k.found) << "gain " << k.gain << " offset " << k.offset;
        if (!c) continue;
        EXPECT_NEAR(c->centerX, 321.3, 1.0) << "gain " << k.gain;
        EXPECT_NEAR(c->centerY, 238.6, 1.0) << "gain " << k.gain;
        EXPECT_NEAR(c->radius, 215.2, 1.5) << "gain " << k.gain;
    }
    // A dark frame without a disc stays without one.
    std::vector<uint8_t> noise(640 * 480);
    uint32_t v = 5;
    for (uint8_t& p : noise) {
        v = v * 1664525u + 1013904223u;
        p = static_cast<uint8_t>(v >> 29);
    }
    EXPECT_FALSE(DetectCircle(PackedFrame(PixelFormat::kGray8, 640, 480, noise.data(), noise.size())));
}
