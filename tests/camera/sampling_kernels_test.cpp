// The bicubic and Lanczos kernels of the lens tiles, held to an evaluation of
// their weight formulas written here (the same fixed point, the same edge
// rule), uniform areas, ramps and edges; then antialiasing: fine gratings
// minified come out near their mean, flat fields stay flat, magnified and
// 1:1 views are byte for byte the same with antialiasing on and off, and
// antialiased renders are the same on every thread count and CPU mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "camera/lens_sampling.h"
#include "camera/pyramid.h"
#include "dewarp/cpu.h"
#include "hemiview_camera.h"

using namespace hemiview;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The weight formulas, written again.
double CatmullRom(double d) {
    d = std::fabs(d);
    if (d < 1) return 1.5 * d * d * d - 2.5 * d * d + 1;
    if (d < 2) return -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
    return 0;
}

double Lanczos(double d) {
    d = std::fabs(d);
    if (d < 1e-12) return 1;
    if (d >= 3) return 0;
    return std::sin(kPi * d) / (kPi * d) * std::sin(kPi * d / 3) / (kPi * d / 3);
}

// The weights of a phase out of 4096: taps at offsets -n/2 + 1 .. n/2 from
// the tap's pixel, rounded, the remainder on the largest.
std::vector<int> Weights(LensMode mode, int phase) {
    const int n = mode == LensMode::kBicubic ? 4 : 6;
    const double f = phase / 256.0;
    std::vector<double> w(n);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double d = (i - (n / 2 - 1)) - f;
        w[i] = mode == LensMode::kBicubic ? CatmullRom(d) : Lanczos(d);
        sum += w[i];
    }
    std::vector<int> q(n);
    int total = 0, largest = 0;
    for (int i = 0; i < n; ++i) {
        q[i] = static_cast<int>(std::lround(w[i] / sum * 4096));
        total += q[i];
        if (q[i] > q[largest]) largest = i;
    }
    q[largest] += 4096 - total;
    return q;
}

struct Image {
    int width, height, bpp;
    std::vector<uint8_t> bytes;
    uint8_t at(int x, int y, int k) const {
        x = std::min(std::max(x, 0), width - 1);  // the edge repeats
        y = std::min(std::max(y, 0), height - 1);
        return bytes[(static_cast<size_t>(y) * width + x) * bpp + k];
    }
    LensPlane plane() const { return {bytes.data(), static_cast<int64_t>(width) * bpp, width, height, bpp}; }
};

Image Noise(int w, int h, int bpp, uint32_t seed) {
    Image im{w, h, bpp, std::vector<uint8_t>(static_cast<size_t>(w) * h * bpp)};
    std::mt19937 rng(seed);
    for (uint8_t& b : im.bytes) b = static_cast<uint8_t>(rng());
    return im;
}

// One output byte as the formulas give it.
int Expected(LensMode mode, const Image& im, const LensTap& t, int k) {
    const int n = mode == LensMode::kBicubic ? 4 : 6;
    const std::vector<int> wx = Weights(mode, t.wx), wy = Weights(mode, t.wy);
    long sum = 0;
    for (int j = 0; j < n; ++j) {
        long h = 0;
        for (int i = 0; i < n; ++i) h += wx[i] * im.at(t.x - (n / 2 - 1) + i, t.y - (n / 2 - 1) + j, k);
        sum += wy[j] * static_cast<long>(std::floor((h + 128) / 256.0));
    }
    const long v = static_cast<long>(std::floor((sum + 32768) / 65536.0));
    return static_cast<int>(std::min(255L, std::max(0L, v)));
}

LensRowFn Plain(LensMode mode) { return mode == LensMode::kBicubic ? LensBicubicRow_C : LensLanczosRow_C; }

const LensMode kKernelModes[] = {LensMode::kBicubic, LensMode::kLanczos};

}  // namespace

TEST(SamplingKernels, NamesParseBothWays) {
    EXPECT_STREQ(Name(Interpolation::kBicubic), "bicubic");
    EXPECT_STREQ(Name(Interpolation::kLanczos), "lanczos");
    EXPECT_EQ(ParseInterpolation("bicubic"), Interpolation::kBicubic);
    EXPECT_EQ(ParseInterpolation("lanczos"), Interpolation::kLanczos);
    EXPECT_THROW(ParseInterpolation("lanczos4"), std::invalid_argument);
}

TEST(SamplingKernels, WeightsAreTheFormulasAndSumTo4096) {
    for (LensMode mode : kKernelModes) {
        const int n = LensKernelSize(mode);
        ASSERT_EQ(n, mode == LensMode::kBicubic ? 4 : 6);
        for (int phase = 0; phase < 256; ++phase) {
            const int16_t* got = LensKernelWeights(mode, phase);
            const std::vector<int> want = Weights(mode, phase);
            int sum = 0;
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(got[i], want[i]) << "phase " << phase << " tap " << i;
                sum += got[i];
            }
            EXPECT_EQ(sum, 4096);
        }
        // Phase 0 is the pixel itself.
        const int16_t* zero = LensKernelWeights(mode, 0);
        for (int i = 0; i < n; ++i) EXPECT_EQ(zero[i], i == n / 2 - 1 ? 4096 : 0);
    }
    EXPECT_EQ(LensKernelWeights(LensMode::kBicubic, 256), nullptr);
}

TEST(SamplingKernels, RowsAreTheFormulasEverywhereIncludingEdges) {
    std::mt19937 rng(7);
    const int sizes[][2] = {{1, 1}, {1, 7}, {5, 1}, {2, 3}, {6, 6}, {17, 9}, {40, 31}};
    for (const auto& s : sizes) {
        for (int bpp = 1; bpp <= 4; ++bpp) {
            const Image im = Noise(s[0], s[1], bpp, rng());
            std::uniform_real_distribution<double> ux(-0.5, s[0] - 0.5), uy(-0.5, s[1] - 0.5);
            std::vector<LensTap> taps;
            for (int i = 0; i < 300; ++i) taps.push_back(KernelTap(ux(rng), uy(rng), s[0], s[1]));
            // The frame's corners and edges, and black taps.
            const double xs[] = {-0.5, -0.2, 0, s[0] - 1.0, s[0] - 0.5 - 1e-9};
            const double ys[] = {-0.5, 0.3, s[1] - 1.0, s[1] - 0.5 - 1e-9};
            for (double x : xs)
                for (double y : ys) taps.push_back(KernelTap(x, y, s[0], s[1]));
            taps.push_back(KernelTap(s[0] - 0.5, 0, s[0], s[1]));  // outside: black
            taps.push_back({kNoTap, kNoTap, 0, 0});
            const uint8_t black[4] = {1, 2, 3, 4};
            for (LensMode mode : kKernelModes) {
                std::vector<uint8_t> out(taps.size() * bpp);
                Plain(mode)(out.data(), im.plane(), taps.data(), static_cast<int32_t>(taps.size()), black);
                for (size_t i = 0; i < taps.size(); ++i) {
                    for (int k = 0; k < bpp; ++k) {
                        const int want = taps[i].x == kNoTap ? black[k] : Expected(mode, im, taps[i], k);
                        ASSERT_EQ(out[i * bpp + k], want) << s[0] << "x" << s[1] << " bpp " << bpp << " tap " << i;
                    }
                }
            }
        }
    }
}

TEST(SamplingKernels, TapsHoldTheFloorAndTheFraction) {
    LensTap t = KernelTap(3.25, 4.999, 10, 10);
    EXPECT_EQ(t.x, 3);
    EXPECT_EQ(t.wx, 64);
    EXPECT_EQ(t.y, 5);  // 0.999 rounds to 256ths as 256: the next pixel
    EXPECT_EQ(t.wy, 0);
    t = KernelTap(-0.5, -0.25, 10, 10);
    EXPECT_EQ(t.x, -1);
    EXPECT_EQ(t.wx, 128);
    EXPECT_EQ(t.y, -1);
    EXPECT_EQ(t.wy, 192);
    EXPECT_EQ(KernelTap(9.5, 0, 10, 10).x, kNoTap);
    EXPECT_EQ(KernelTap(NAN, 0, 10, 10).x, kNoTap);
}

TEST(SamplingKernels, UniformAreasKeepTheirValue) {
    for (int value : {0, 1, 77, 128, 254, 255}) {
        Image im{9, 7, 3, std::vector<uint8_t>(9 * 7 * 3, static_cast<uint8_t>(value))};
        std::vector<LensTap> taps;
        for (int p = 0; p < 256; ++p) taps.push_back({4, 3, static_cast<uint16_t>(p), static_cast<uint16_t>(255 - p)});
        taps.push_back(KernelTap(-0.5, 6.49, 9, 7));
        for (LensMode mode : kKernelModes) {
            std::vector<uint8_t> out(taps.size() * 3);
            Plain(mode)(out.data(), im.plane(), taps.data(), static_cast<int32_t>(taps.size()), nullptr);
            for (uint8_t b : out) ASSERT_EQ(b, value);
        }
    }
}

TEST(SamplingKernels, RampsStayRamps) {
    // A ramp of 3 per pixel across, 2 per pixel down: cubic kernels that
    // reproduce straight lines give it back within rounding (and the fixed
    // point's 1/16 level between the passes), away from the
    // edges (where the edge pixel repeats and bends it).
    Image im{40, 30, 1, std::vector<uint8_t>(40 * 30)};
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) im.bytes[y * 40 + x] = static_cast<uint8_t>(3 * x + 2 * y);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(4, 35), uy(4, 25);
    for (LensMode mode : kKernelModes) {
        for (int i = 0; i < 500; ++i) {
            const double x = ux(rng), y = uy(rng);
            const LensTap t = KernelTap(x, y, 40, 30);
            uint8_t out;
            Plain(mode)(&out, im.plane(), &t, 1, nullptr);
            const double want = 3 * (t.x + t.wx / 256.0) + 2 * (t.y + t.wy / 256.0);
            ASSERT_NEAR(out, want, mode == LensMode::kBicubic ? 0.6 : 1.01) << x << "," << y;
        }
    }
}

TEST(SamplingKernels, OvershootIsClampedTo0And255) {
    // A single bright column on black: the negative lobes would go below 0
    // beside it and above 255 over a bright plateau's edge.
    Image im{12, 4, 1, std::vector<uint8_t>(48, 0)};
    for (int y = 0; y < 4; ++y)
        for (int x = 6; x < 12; ++x) im.bytes[y * 12 + x] = 255;
    for (LensMode mode : kKernelModes) {
        for (int p = 0; p < 256; p += 5) {
            for (int x = 2; x < 10; ++x) {
                const LensTap t{static_cast<int16_t>(x), 1, static_cast<uint16_t>(p), 0};
                uint8_t out;
                Plain(mode)(&out, im.plane(), &t, 1, nullptr);
                ASSERT_EQ(out, Expected(mode, im, t, 0));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Antialiasing's parts: the halved levels and the means

TEST(Antialias, EachLevelIsTheRoundedMeanOfTheTwoByTwoPixelsBelow) {
    // Odd sides repeat their last column or row; bands give the whole's bytes.
    const int sizes[][2] = {{1, 1}, {1, 6}, {7, 1}, {2, 2}, {5, 3}, {8, 8}, {33, 17}};
    std::mt19937 rng(3);
    for (const auto& size : sizes) {
        for (int bpp = 1; bpp <= 4; ++bpp) {
            const int w = size[0], h = size[1];
            const int64_t stride = static_cast<int64_t>(w) * bpp + 3;  // rows with 3 bytes of padding
            std::vector<uint8_t> in(static_cast<size_t>(stride) * h);
            for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
            const int lw = LevelSide(w, 1), lh = LevelSide(h, 1);
            ASSERT_EQ(lw, (w + 1) / 2);
            std::vector<uint8_t> whole(static_cast<size_t>(lw) * lh * bpp), bands(whole.size());
            const LensPlane source{in.data(), stride, w, h, bpp};
            HalvePlaneRows(source, LensPlane{whole.data(), static_cast<int64_t>(lw) * bpp, lw, lh, bpp}, 0, lh);
            const LensPlane b{bands.data(), static_cast<int64_t>(lw) * bpp, lw, lh, bpp};
            for (int r = lh - 1; r >= 0; --r) HalvePlaneRows(source, b, r, r + 1);
            EXPECT_EQ(whole, bands);
            for (int j = 0; j < lh; ++j)
                for (int i = 0; i < lw; ++i)
                    for (int k = 0; k < bpp; ++k) {
                        int sum = 0;
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx)
                                sum += in[static_cast<size_t>(std::min(2 * j + dy, h - 1) * stride +
                                                              std::min(2 * i + dx, w - 1) * bpp + k)];
                        ASSERT_EQ(whole[(static_cast<size_t>(j) * lw + i) * bpp + k], (sum + 2) / 4)
                            << w << "x" << h << " bpp " << bpp << " at " << i << "," << j;
                    }
        }
    }
    // Level coordinates: the centre of level pixel i covers 2^L pixels below.
    EXPECT_DOUBLE_EQ(LevelCoordinate(0.5, 1), 0);
    EXPECT_DOUBLE_EQ(LevelCoordinate(1.5, 2), 0);
    EXPECT_DOUBLE_EQ(LevelCoordinate(5.5, 2), 1);
    EXPECT_EQ(LevelSide(1, 6), 1);
    EXPECT_EQ(LevelSide(2880, 3), 360);
}

TEST(Antialias, MeansDivideExactly) {
    for (uint32_t n = 1; n <= 128; ++n)
        for (uint32_t x = 0; x < 65536; ++x) ASSERT_EQ(LensMeanOf(x, n), x / n) << x << " / " << n;
}

// ---------------------------------------------------------------------------
// The camera

namespace {

// A centred equidistant 180-degree lens of radius R in a side x side gray
// frame looking straight down at a view of n x n pixels, whose centre is
// minified by `minify` (a source pixel per output pixel ratio).
CameraConfig CentredView(int side, double R, int n, double minify, Interpolation mode, bool antialias) {
    CameraConfig c;
    c.inputWidth = c.inputHeight = side;
    c.format = PixelFormat::kGray8;
    c.circle = {(side - 1) / 2.0, (side - 1) / 2.0, R};
    c.interpolation = mode;
    c.antialias = antialias;
    c.outputWidth = c.outputHeight = n;
    // Fisheye R / (pi / 2) pixels per radian at the centre, the view f.
    const double f = R / (kPi / 2) / minify;
    const double fov = 2 * std::atan(n / 2.0 / f) * 180 / kPi;
    c.tiles = MakeLayout(LayoutKind::kView, n, n, {0, -90, fov}, PanoramaRange());
    return c;
}

std::vector<uint8_t> Render(const CameraConfig& c, const std::vector<uint8_t>& in) {
    Camera camera(c);
    std::vector<uint8_t> out(PackedFrameBytes(c.format, c.outputWidth, c.outputHeight), 9);
    std::vector<uint8_t> input = in;
    camera.Render(PackedFrame(c.format, c.inputWidth, c.inputHeight, input.data(), input.size()),
                  PackedFrame(c.format, c.outputWidth, c.outputHeight, out.data(), out.size()));
    return out;
}

std::vector<uint8_t> Grating(int side, int period) {
    std::vector<uint8_t> g(static_cast<size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool on = period == 2 ? ((x + y) & 1) : (x % period == 0) != (y % period == 0);
            g[static_cast<size_t>(y) * side + x] = on ? 255 : 0;
        }
    return g;
}

double Mean(const std::vector<uint8_t>& g) {
    double s = 0;
    for (uint8_t b : g) s += b;
    return s / g.size();
}

int Deviation(const std::vector<uint8_t>& out, double mean) {
    double most = 0;
    for (uint8_t b : out) most = std::max(most, std::fabs(b - mean));
    return static_cast<int>(std::ceil(most));
}

const Interpolation kFiltering[] = {Interpolation::kBilinear, Interpolation::kBicubic, Interpolation::kLanczos};

}  // namespace

TEST(SamplingKernels, TheClassicLensRefusesThem) {
    CameraConfig c = CentredView(400, 180, 64, 1, Interpolation::kBicubic, true);
    c.lens.model = LensModel::kClassic;
    c.tiles = MakeLayout(LayoutKind::kView, 64, 64, ViewAngles(), PanoramaRange());
    EXPECT_THROW(Camera{c}, std::invalid_argument);
    c.interpolation = Interpolation::kLanczos;
    EXPECT_THROW(Camera{c}, std::invalid_argument);
    c.interpolation = Interpolation::kBilinear;
    EXPECT_NO_THROW(Camera{c});
    CameraDescription d;
    d.lens.model = LensModel::kClassic;
    d.interpolation = Interpolation::kLanczos;
    EXPECT_THROW(CheckDescription(d), std::invalid_argument);
    d.lens.model = LensModel::kEquidistant;
    EXPECT_NO_THROW(CheckDescription(d));
    d.interpolation = static_cast<Interpolation>(4);
    EXPECT_THROW(CheckDescription(d), std::invalid_argument);
}

TEST(SamplingKernels, LensTilesRenderEveryMode) {
    // A uniform frame stays uniform inside the field, whatever the mode.
    const std::vector<uint8_t> flat(500 * 500, 140);
    for (Interpolation mode : {Interpolation::kNearest, Interpolation::kBilinear, Interpolation::kBicubic,
                               Interpolation::kLanczos}) {
        for (bool antialias : {false, true}) {
            const std::vector<uint8_t> out = Render(CentredView(500, 240, 48, 0.5, mode, antialias), flat);
            for (uint8_t b : out) ASSERT_EQ(b, 140) << Name(mode);
        }
    }
}

TEST(Antialias, AFineGratingMinifiedFourTimesComesOutNearItsMean) {
    // Every output pixel of these views spans 3.2 to 4 (and up to 8) source
    // pixels each way. Without antialiasing the gratings alias into patterns
    // far from their mean (over 110 levels away). With it a checkerboard of
    // single pixels comes out within 12 levels of its mean everywhere; a
    // grating of period 3, which a box over a footprint of 4 pixels does not
    // average out exactly either, within 40.
    for (int period : {2, 3}) {
        const std::vector<uint8_t> g = Grating(1000, period);
        const double mean = Mean(g);
        for (double minify : {4.0, 8.0}) {
            for (Interpolation mode : kFiltering) {
                SCOPED_TRACE(std::string(Name(mode)) + " period " + std::to_string(period) + " minified " +
                             std::to_string(minify));
                const int off = Deviation(Render(CentredView(1000, 400, 64, minify, mode, false), g), mean);
                const int on = Deviation(Render(CentredView(1000, 400, 64, minify, mode, true), g), mean);
                EXPECT_GE(off, 110);
                EXPECT_LE(on, period == 2 ? 12 : 40);
            }
        }
    }
}

TEST(Antialias, FarShrunkViewsSampleTheLevelsAboveTheFrame) {
    // Footprints of 24 to 60 source pixels: beyond what sub-taps on the
    // frame itself cover (8 per axis), the pixels sample its halved levels.
    for (int period : {2, 3}) {
        const std::vector<uint8_t> g = Grating(1000, period);
        const double mean = Mean(g);
        for (Interpolation mode : kFiltering) {
            SCOPED_TRACE(std::string(Name(mode)) + " period " + std::to_string(period));
            const int on = Deviation(Render(CentredView(1000, 400, 64, 24, mode, true), g), mean);
            EXPECT_LE(on, period == 2 ? 12 : 40);
        }
    }
}

TEST(Antialias, FlatFieldsStayFlat) {
    for (int value : {0, 3, 200, 255}) {
        const std::vector<uint8_t> flat(1000 * 1000, static_cast<uint8_t>(value));
        for (Interpolation mode : kFiltering) {
            for (const std::vector<uint8_t>& out :
                 {Render(CentredView(1000, 400, 64, 6, mode, true), flat),
                  // A 360-degree panorama, minified most toward the rim.
                  [&] {
                      CameraConfig c = CentredView(1000, 400, 64, 6, mode, true);
                      c.outputWidth = 160;
                      c.outputHeight = 24;
                      c.tiles = MakeLayout(LayoutKind::kPanorama, 160, 24, ViewAngles(), {0, 360, -88, -1});
                      return Render(c, flat);
                  }()}) {
                for (uint8_t b : out) ASSERT_EQ(b, value) << Name(mode);
            }
        }
    }
}

TEST(Antialias, MagnifiedAndOneToOneViewsAreTheSameWithAndWithout) {
    std::vector<uint8_t> noise(800 * 800);
    std::mt19937 rng(11);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    for (Interpolation mode : kFiltering) {
        for (double minify : {0.2, 0.5, 1.0}) {
            CameraConfig on = CentredView(800, 390, 96, minify, mode, true);
            CameraConfig off = on;
            off.antialias = false;
            EXPECT_EQ(Render(on, noise), Render(off, noise)) << Name(mode) << " at " << minify;
            // Off the axis too, in RGB.
            on.format = off.format = PixelFormat::kRGB;
            on.tiles[0].view.pan = off.tiles[0].view.pan = 35;
            on.tiles[0].view.tilt = off.tiles[0].view.tilt = -50;
            std::vector<uint8_t> rgb(800 * 800 * 3);
            for (uint8_t& b : rgb) b = static_cast<uint8_t>(rng());
            EXPECT_EQ(Render(on, rgb), Render(off, rgb)) << Name(mode) << " at " << minify;
        }
    }
}

TEST(Antialias, RendersAreTheSameOnEveryThreadCountAndCpuMask) {
    using namespace hemiview::processor;
    std::vector<uint8_t> noise(PackedFrameBytes(PixelFormat::kNV12, 1000, 1000));
    std::mt19937 rng(5);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    for (Interpolation mode : kFiltering) {
        CameraConfig c = CentredView(1000, 400, 64, 5, mode, true);
        c.format = PixelFormat::kNV12;
        c.outputWidth = 200;
        c.outputHeight = 100;
        c.tiles = MakeLayout(LayoutKind::kDoublePanorama, 200, 100, ViewAngles(), PanoramaRange());
        std::vector<uint8_t> first;
        for (int mask : {static_cast<int>(kCpuAll), kCpuAll & ~kCpuHasAVX2, static_cast<int>(kCpuHasSSE2), 0}) {
            MaskCpuFlags(mask);
            for (int threads : {1, 3, 8}) {
                c.threads = threads;
                const std::vector<uint8_t> out = Render(c, noise);
                if (first.empty()) first = out;
                ASSERT_EQ(out, first) << Name(mode) << " mask " << mask << " threads " << threads;
            }
        }
        MaskCpuFlags(kCpuAll);
        c.antialias = false;
        EXPECT_NE(Render(c, noise), first) << "the panorama is minified: antialiasing changes it";
    }
}
