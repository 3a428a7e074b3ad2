// Circle detection on the frames cameras give: the ray-traced room
// (tests/support/room_scene.h) and a synthetic disc, under- and overexposed,
// bent by a gamma, noisy, squeezed in contrast, JPEG-blocked, vignetted, lit
// by one lamp and cut by the frame's top and bottom, each held to a pixel of
// the true circle; the frames without a circle, with the reason; and the
// circle several frames of a video agree on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hemiview_camera.h"
#include "support/frame_damage.h"
#include "support/room_scene.h"

using namespace hemiview;
using hvtest::DamagedFrame;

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

// The scenes the damaged frames start from: the room through three lenses
// (one circle inside its frame, two cut by the frame's top and bottom as
// 16:9 cameras crop them), and the spokes' disc.
struct Scene {
    int width, height;
    Circle circle;
    LensModel lens;
    Mount mount;
};
const Scene kScenes[] = {
    {640, 480, {321.3, 238.6, 215.2}, LensModel::kEquidistant, Mount::kCeiling},
    {1920, 1080, {960, 540, 620}, LensModel::kEquidistant, Mount::kCeiling},
    {1280, 720, {610.4, 371.7, 480.3}, LensModel::kEquisolid, Mount::kWall},
    {640, 480, {321.3, 238.6, 215.2}, LensModel::kEquidistant, Mount::kCeiling},  // spokes
};
constexpr int kRoom = 0, kCut = 1, kCutWall = 2, kSpokes = 3;

DamagedFrame Render(int index) {
    static std::vector<DamagedFrame> cache(std::size(kScenes));
    DamagedFrame& frame = cache[static_cast<size_t>(index)];
    if (frame.pixels.empty()) {
        const Scene& s = kScenes[index];
        frame.width = s.width;
        frame.height = s.height;
        if (index == kSpokes) {
            frame.channels = 1;
            frame.pixels = Disc(s.width, s.height, s.circle.centerX, s.circle.centerY, s.circle.radius, 1, 0);
        } else {
            hvtest::RoomCamera camera;
            camera.lens.model = s.lens;
            camera.circle = s.circle;
            camera.mount = s.mount;
            frame.pixels = hvtest::RenderRoom(camera, s.width, s.height, 2);
        }
    }
    return frame;
}

Frame View(DamagedFrame& f) {
    return PackedFrame(f.channels == 1 ? PixelFormat::kGray8 : PixelFormat::kRGB, f.width, f.height, f.pixels.data(),
                       f.pixels.size());
}

// Darker toward the rim: the rim at a third of the centre's light.
std::function<double(int, int)> Vignette(const Circle& c) {
    return [c](int x, int y) {
        const double rho = std::hypot(x - c.centerX, y - c.centerY) / c.radius;
        return 1 - 0.67 * rho * rho;
    };
}

// A dark room lit by one lamp: 4 % of the light but near the lamp (half the
// radius up and left of the centre), the lamp itself burnt out.
std::function<double(int, int)> Lamp(const Circle& c) {
    return [c](int x, int y) {
        const double lx = c.centerX - 0.35 * c.radius, ly = c.centerY - 0.35 * c.radius;
        const double d = std::hypot(x - lx, y - ly) / c.radius;
        if (d < 0.04) return 10.0;
        return 0.04 + 1.2 * std::exp(-d * d / (2 * 0.12 * 0.12));
    };
}

struct Case {
    const char* name;
    int scene;
    std::function<void(DamagedFrame&, const Circle&)> damage;
};

}  // namespace

TEST(Detect, FindsTheCircleOfDamagedFrames) {
    using namespace hvtest;
    auto none = [](DamagedFrame&, const Circle&) {};
    const Case cases[] = {
        {"room", kRoom, none},
        {"brightness -0.4", kRoom, [](DamagedFrame& f, const Circle&) { Brighten(f, -0.4); }},
        {"brightness -0.2", kRoom, [](DamagedFrame& f, const Circle&) { Brighten(f, -0.2); }},
        {"brightness +0.2", kRoom, [](DamagedFrame& f, const Circle&) { Brighten(f, 0.2); }},
        {"brightness +0.4", kRoom, [](DamagedFrame& f, const Circle&) { Brighten(f, 0.4); }},
        {"gamma 0.5", kRoom, [](DamagedFrame& f, const Circle&) { Gamma(f, 0.5); }},
        {"gamma 2", kRoom, [](DamagedFrame& f, const Circle&) { Gamma(f, 2); }},
        {"noise 8", kRoom, [](DamagedFrame& f, const Circle&) { Noise(f, 8, 1); }},
        {"noise 20", kRoom, [](DamagedFrame& f, const Circle&) { Noise(f, 20, 2); }},
        {"contrast 0.3", kRoom, [](DamagedFrame& f, const Circle&) { Contrast(f, 0.3); }},
        {"JPEG 10", kRoom, [](DamagedFrame& f, const Circle&) { JpegBlocks(f, 10); }},
        {"vignetting", kRoom, [](DamagedFrame& f, const Circle& c) { Light(f, Vignette(c)); }},
        {"one lamp", kRoom, [](DamagedFrame& f, const Circle& c) { Light(f, Lamp(c)); }},
        {"one lamp, noise 3", kRoom,
         [](DamagedFrame& f, const Circle& c) {
             Light(f, Lamp(c));
             Noise(f, 3, 3);
         }},
        {"dark, noisy, JPEG 10", kRoom,
         [](DamagedFrame& f, const Circle&) {
             Brighten(f, -0.3);
             Noise(f, 8, 4);
             JpegBlocks(f, 10);
         }},
        {"cut 16:9", kCut, none},
        {"cut 16:9, brightness -0.4", kCut, [](DamagedFrame& f, const Circle&) { Brighten(f, -0.4); }},
        {"cut 16:9, brightness +0.4", kCut, [](DamagedFrame& f, const Circle&) { Brighten(f, 0.4); }},
        {"cut 16:9, noise 20", kCut, [](DamagedFrame& f, const Circle&) { Noise(f, 20, 5); }},
        {"cut 16:9, JPEG 10", kCut, [](DamagedFrame& f, const Circle&) { JpegBlocks(f, 10); }},
        {"cut 16:9, vignetting", kCut, [](DamagedFrame& f, const Circle& c) { Light(f, Vignette(c)); }},
        {"cut 16:9, one lamp", kCut, [](DamagedFrame& f, const Circle& c) { Light(f, Lamp(c)); }},
        {"cut, off centre, wall", kCutWall, none},
        {"cut, off centre, gamma 2", kCutWall, [](DamagedFrame& f, const Circle&) { Gamma(f, 2); }},
        {"cut, off centre, contrast 0.3", kCutWall, [](DamagedFrame& f, const Circle&) { Contrast(f, 0.3); }},
        {"spokes", kSpokes, none},
        {"spokes, brightness -0.4", kSpokes, [](DamagedFrame& f, const Circle&) { Brighten(f, -0.4); }},
        {"spokes, brightness +0.4", kSpokes, [](DamagedFrame& f, const Circle&) { Brighten(f, 0.4); }},
        {"spokes, gamma 2, noise 20", kSpokes,
         [](DamagedFrame& f, const Circle&) {
             Gamma(f, 2);
             Noise(f, 20, 6);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Circle truth = kScenes[k.scene].circle;
        DamagedFrame frame = Render(k.scene);
        k.damage(frame, truth);
        const std::optional<Circle> c = DetectCircle(View(frame));
        if (!c) {
            ADD_FAILURE() << "no circle: " << DetectionProblem(View(frame));
            continue;
        }
        const double dx = c->centerX - truth.centerX, dy = c->centerY - truth.centerY, dr = c->radius - truth.radius;
        std::printf("  %-32s centre %+.2f %+.2f  radius %+.2f\n", k.name, dx, dy, dr);
        EXPECT_LE(std::fabs(dx), 1.0);
        EXPECT_LE(std::fabs(dy), 1.0);
        EXPECT_LE(std::fabs(dr), 1.0);
        EXPECT_EQ(DetectionProblem(View(frame)), "");
    }
}

TEST(Detect, SaysWhyAFrameHasNoCircle) {
    struct Case {
        const char* name;
        std::function<DamagedFrame()> make;
        const char* problem;
    };
    auto plain = [](int w, int h, uint8_t v) {
        DamagedFrame f;
        f.width = w, f.height = h, f.channels = 1;
        f.pixels.assign(static_cast<size_t>(w) * h, v);
        return f;
    };
    const Case cases[] = {
        {"black", [&] { return plain(640, 480, 0); }, "the frame is uniformly dark"},
        {"dark noise",
         [&] {
             DamagedFrame f = plain(640, 480, 2);
             hvtest::Noise(f, 1.5, 7);
             return f;
         },
         "the frame is uniformly dark"},
        {"gray", [&] { return plain(640, 480, 128); }, "no edge between the disc and the surround"},
        {"white", [&] { return plain(640, 480, 255); }, "no edge between the disc and the surround"},
        {"filled by the disc",
         [&] {
             hvtest::RoomCamera camera;
             camera.circle = {160, 120, 400};
             DamagedFrame f = plain(320, 240, 0);
             f.channels = 3;
             f.pixels = hvtest::RenderRoom(camera, 320, 240, 1);
             return f;
         },
         "the edge between the bright area and the surround is not a circle"},  // its dark tiles taken for one
        {"cut on three fifths of its rim",
         [&] {
             hvtest::RoomCamera camera;
             camera.circle = {960, 540, 900};
             DamagedFrame f = plain(1920, 1080, 0);
             f.channels = 3;
             f.pixels = hvtest::RenderRoom(camera, 1920, 1080, 1);
             return f;
         },
         "the circle is cut on more than half its rim"},
        {"a square",
         [&] {
             DamagedFrame f = plain(320, 240, 0);
             for (int y = 40; y < 200; ++y)
                 for (int x = 80; x < 240; ++x) f.pixels[static_cast<size_t>(y) * 320 + x] = 200;
             return f;
         },
         "the edge between the bright area and the surround is not a circle"},
        {"too small", [&] { return plain(12, 12, 0); }, "the frame is too small"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DamagedFrame frame = k.make();
        EXPECT_FALSE(DetectCircle(View(frame)));
        EXPECT_EQ(DetectionProblem(View(frame)), k.problem);
    }
}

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

TEST(Detect, FramesOfAVideoVoteForTheirCircle) {
    const Circle truth = kScenes[kRoom].circle;
    std::vector<DamagedFrame> frames;
    for (uint32_t seed : {11u, 12u, 13u}) {
        frames.push_back(Render(kRoom));
        hvtest::Noise(frames.back(), 8, seed);
    }
    // A person's bright shirt across the rim (its glare spilling onto the
    // surround), the black frame of a fade, and a shirt over a fifth of the
    // rim (no circle in that frame).
    auto shirt = [&](double angle, double size) {
        DamagedFrame f = Render(kRoom);
        const double sx = truth.centerX + truth.radius * std::cos(angle), sy = truth.centerY + truth.radius * std::sin(angle);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                if (std::hypot((x - sx) / size, (y - sy) / (1.6 * size)) < 1)
                    for (int c = 0; c < 3; ++c) f.pixels[(static_cast<size_t>(y) * f.width + x) * 3 + c] = 250;
        return f;
    };
    frames.push_back(shirt(0.4, 40));
    DamagedFrame black = Render(kRoom);
    std::fill(black.pixels.begin(), black.pixels.end(), 0);
    frames.push_back(black);
    frames.push_back(shirt(2.5, 120));
    // One frame of another circle (a cut to a title card).
    DamagedFrame other = Render(kSpokes);
    other.pixels = Disc(other.width, other.height, 300, 250, 180, 1, 0);
    frames.push_back(other);
    std::vector<Frame> views;
    for (DamagedFrame& f : frames) views.push_back(View(f));
    EXPECT_TRUE(DetectCircle(views[3]));
    EXPECT_FALSE(DetectCircle(views[4]));
    EXPECT_FALSE(DetectCircle(views[5]));
    ASSERT_TRUE(DetectCircle(views[6]));
    const std::optional<Circle> voted = DetectCircle(views);
    ASSERT_TRUE(voted);
    EXPECT_LE(std::fabs(voted->centerX - truth.centerX), 0.5);
    EXPECT_LE(std::fabs(voted->centerY - truth.centerY), 0.5);
    EXPECT_LE(std::fabs(voted->radius - truth.radius), 0.5);
    EXPECT_FALSE(DetectCircle(std::vector<Frame>()));
    EXPECT_FALSE(DetectCircle(std::vector<Frame>{views[4], views[4]}));
    // Alone, the title card wins; against two frames of the room, the room.
    const std::optional<Circle> card = DetectCircle(std::vector<Frame>{views[4], views[6]});
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->radius, 180, 1.0);
    const std::optional<Circle> room = DetectCircle(std::vector<Frame>{views[6], views[3], views[0]});
    ASSERT_TRUE(room);
    EXPECT_NEAR(room->radius, truth.radius, 0.5);
}
