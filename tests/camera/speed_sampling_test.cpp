// Every lens kernel set this machine runs writes the plain kernels' bytes,
// for every sampling mode: awkward counts, 1 to 4 bytes per pixel, taps at
// and beyond the frame's edges and black taps, planes one pixel wide or high
// and planes just the size of a kernel, uniform planes, and buffers that end
// exactly at the last byte a row may read or write (ASan sees any step past
// them). Then whole renders under every CPU mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "camera/lens_sampling.h"
#include "dewarp/cpu.h"
#include "hemiview_camera.h"

using namespace hemiview;
using hemiview::processor::DetectedCpuFlags;
using hemiview::processor::kCpuAll;
using hemiview::processor::kCpuHasAVX2;
using hemiview::processor::kCpuHasSSE2;
using hemiview::processor::kCpuHasSSSE3;
using hemiview::processor::MaskCpuFlags;

namespace {

// The masks that select each kernel set in turn (sets the machine lacks
// fall back to the next one down).
const int kMasks[] = {kCpuAll, kCpuAll & ~kCpuHasAVX2, kCpuHasSSE2, 0};

struct PlaneCase {
    int width, height, padding;
    int uniform;  // the value of every byte, or -1 for assorted bytes
};

// The row kernels, each beside its plain one.
struct ModeCase {
    const char* name;
    LensMode mode;
    LensRowFn plain;
    LensRowFn LensKernels::*kernel;
};
const ModeCase kModes[] = {{"nearest", LensMode::kNearest, LensNearestRow_C, &LensKernels::nearest},
                           {"bilinear", LensMode::kBilinear, LensBilinearRow_C, &LensKernels::bilinear},
                           {"bicubic", LensMode::kBicubic, LensBicubicRow_C, &LensKernels::bicubic},
                           {"lanczos", LensMode::kLanczos, LensLanczosRow_C, &LensKernels::lanczos}};

// A heap block of exactly n bytes, so that a read or write past it is a
// heap overflow.
struct Exact {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    explicit Exact(size_t n) : bytes(new uint8_t[n == 0 ? 1 : n]), size(n) {}
};

std::vector<LensTap> Taps(std::mt19937& rng, int count, int w, int h, LensMode mode) {
    std::uniform_real_distribution<double> ux(-1.0, w + 0.5), uy(-1.0, h + 0.5);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<LensTap> taps(count);
    // Points on the edges and corners, on pixel centres and half-way.
    const double edgesX[] = {-0.5, -0.25, 0, 0.5, w - 1.0, w - 1.5, w - 0.75, w - 0.5 - 1e-9};
    const double edgesY[] = {-0.5, 0, 0.49, h - 1.0, h - 1.5, h - 0.5 - 1e-9};
    for (int i = 0; i < count; ++i) {
        const int k = kind(rng);
        double x = ux(rng), y = uy(rng);
        if (k == 0 || k == 2) x = edgesX[rng() % 8];
        if (k == 1 || k == 2) y = edgesY[rng() % 6];
        if (k == 4) {
            // Kernel phases 0 and 255.
            x = std::floor(x) + (rng() % 2) * 255 / 256.0;
            y = std::floor(y) + (rng() % 2) * 255 / 256.0;
        }
        taps[i] = TapFor(mode, x, y, w, h);
        if (k == 3) taps[i] = LensTap{kNoTap, kNoTap, 0, 0};
    }
    // Long runs inside the frame, so that whole vector blocks are taken.
    if (count > 20) {
        std::uniform_real_distribution<double> ix(-0.5, w - 0.5), iy(-0.5, h - 0.5);
        for (int i = 0; i < count / 2; ++i) taps[i] = TapFor(mode, ix(rng), iy(rng), w, h);
    }
    return taps;
}

}  // namespace

// The processor's selection rule (dewarp/cpu.h), over every combination of
// flags: a kernel for an instruction set only with every lower set as well.
TEST(LensKernels, ChosenByTheProcessorsRule) {
#if defined(__i386__) || defined(__x86_64__)
    using hemiview::processor::CpuHas;
    for (int flags = 0; flags < 16; ++flags) {
        const char* want = CpuHas(flags, kCpuHasAVX2)    ? "AVX2"
                           : CpuHas(flags, kCpuHasSSSE3) ? "SSSE3"
                           : CpuHas(flags, kCpuHasSSE2)  ? "SSE2"
                                                         : "plain";
        EXPECT_STREQ(LensKernelsFor(flags).name, want) << "flags " << flags;
    }
#endif
}

TEST(LensKernels, EveryKernelSetWritesThePlainBytes) {
    const PlaneCase planes[] = {{1, 1, 0, -1},
                                {1, 9, 0, -1},
                                {9, 1, 0, -1},
                                {2, 2, 0, -1},
                                {3, 3, 0, -1},
                                {2, 7, 1, -1},
                                {5, 4, 0, -1},
                                {4, 4, 0, -1},
                                {6, 6, 0, -1},
                                {13, 6, 3, -1},
                                {37, 29, 0, -1},
                                {37, 29, 5, -1},
                                {64, 3, 0, -1},
                                {300, 200, 0, -1},
                                // Uniform areas stay uniform (the kernels' weights sum to one).
                                {37, 29, 3, 0},
                                {37, 29, 0, 255},
                                {23, 17, 0, 77},
                                // Rows more than 32767 bytes apart (offsets not from 16-bit factors).
                                {11000, 7, 0, -1}};
    const int counts[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 257};
    const uint8_t black[4] = {16, 128, 128, 255};
    std::mt19937 rng(7);
    std::set<std::string> used;
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (const PlaneCase& pc : planes) {
            const int64_t stride = static_cast<int64_t>(pc.width) * bpp + pc.padding;
            Exact source(static_cast<size_t>(stride * (pc.height - 1) + static_cast<int64_t>(pc.width) * bpp));
            // Assorted bytes, a half of them 0 or 255 (the kernels' overshoot
            // clamps at both ends).
            for (size_t i = 0; i < source.size; ++i) {
                const uint32_t r = rng();
                source.bytes[i] = pc.uniform >= 0 ? static_cast<uint8_t>(pc.uniform)
                                  : (r & 3) == 0  ? 0
                                  : (r & 3) == 1  ? 255
                                                  : static_cast<uint8_t>(r >> 8);
            }
            const LensPlane plane{source.bytes.get(), stride, pc.width, pc.height, bpp};
            for (int count : counts) {
                for (const ModeCase& m : kModes) {
                    SCOPED_TRACE("bpp " + std::to_string(bpp) + " plane " + std::to_string(pc.width) + "x" +
                                 std::to_string(pc.height) + "+" + std::to_string(pc.padding) + " count " +
                                 std::to_string(count) + " " + m.name);
                    const std::vector<LensTap> taps = Taps(rng, count, pc.width, pc.height, m.mode);
                    Exact want(static_cast<size_t>(count) * bpp);
                    m.plain(want.bytes.get(), plane, taps.data(), count, black);
                    if (pc.uniform >= 0) {
                        for (int i = 0; i < count; ++i)
                            for (int k = 0; k < bpp; ++k)
                                ASSERT_EQ(taps[i].x == kNoTap ? black[k] : pc.uniform,
                                          want.bytes[i * bpp + k]);
                    }
                    for (int mask : kMasks) {
                        MaskCpuFlags(mask);
                        const LensKernels& k = SelectedLensKernels();
                        used.insert(k.name);
                        Exact got(want.size);
                        (k.*m.kernel)(got.bytes.get(), plane, taps.data(), count, black);
                        ASSERT_EQ(0, std::memcmp(want.bytes.get(), got.bytes.get(), want.size)) << k.name;
                    }
                    MaskCpuFlags(kCpuAll);
                }
            }
        }
    }
    // Every set this machine runs was driven.
    if (DetectedCpuFlags() & kCpuHasAVX2) {
        EXPECT_TRUE(used.count("AVX2"));
    }
    if (DetectedCpuFlags() & kCpuHasSSSE3) {
        EXPECT_TRUE(used.count("SSSE3"));
    }
    EXPECT_TRUE(used.count("plain"));
}

TEST(LensKernels, EveryWeightPairRoundsAsThePlainKernel) {
    // Every pair of weights (bilinear: 0 .. 256) or phases (bicubic, Lanczos:
    // 0 .. 255) over neighbourhoods of extreme and random values: the
    // rounding of every blend the taps can ask for.
    std::mt19937 rng(3);
    const ModeCase* modes[] = {&kModes[1], &kModes[2], &kModes[3]};
    for (const ModeCase* m : modes) {
        const int weights = m->mode == LensMode::kBilinear ? 257 : 256;
        for (int bpp = 1; bpp <= 4; ++bpp) {
            const int w = 16, h = 16;
            Exact source(static_cast<size_t>(w) * h * bpp);
            for (size_t i = 0; i < source.size; ++i) {
                const uint32_t r = rng();
                source.bytes[i] = (r & 3) == 0 ? 0 : ((r & 3) == 1 ? 255 : static_cast<uint8_t>(r >> 8));
            }
            const LensPlane plane{source.bytes.get(), static_cast<int64_t>(w) * bpp, w, h, bpp};
            std::vector<LensTap> taps;
            for (int wy = 0; wy < weights; ++wy) {
                for (int wx = 0; wx < weights; ++wx) {
                    // Bilinear taps as BilinearTap makes them (clear of the
                    // last rows), kernel taps anywhere KernelTap puts them.
                    const int x = m->mode == LensMode::kBilinear ? rng() % (w - 1)
                                                                 : static_cast<int>(rng() % (w + 1)) - 1;
                    const int y = m->mode == LensMode::kBilinear ? rng() % (h - 3)
                                                                 : static_cast<int>(rng() % (h + 1)) - 1;
                    taps.push_back(LensTap{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                           static_cast<uint16_t>(wx), static_cast<uint16_t>(wy)});
                }
            }
            const int count = static_cast<int>(taps.size());
            const uint8_t black[4] = {0, 0, 0, 0};
            std::vector<uint8_t> want(taps.size() * bpp), got(taps.size() * bpp);
            m->plain(want.data(), plane, taps.data(), count, black);
            for (int mask : kMasks) {
                MaskCpuFlags(mask);
                (SelectedLensKernels().*m->kernel)(got.data(), plane, taps.data(), count, black);
                ASSERT_EQ(want, got) << m->name << " bpp " << bpp << " " << SelectedLensKernels().name;
            }
            MaskCpuFlags(kCpuAll);
        }
    }
}

TEST(LensKernels, RendersAreTheSameUnderEveryCpuMask) {
    struct Render {
        PixelFormat format;
        LayoutKind layout;
        Interpolation interpolation;
        bool compact = false;
    };
    const Render renders[] = {{PixelFormat::kRGB, LayoutKind::kView, Interpolation::kBilinear},
                              {PixelFormat::kRGBA, LayoutKind::kQuad, Interpolation::kNearest},
                              {PixelFormat::kI420, LayoutKind::kPanorama, Interpolation::kBilinear},
                              {PixelFormat::kNV12, LayoutKind::kDoublePanorama, Interpolation::kBilinear},
                              {PixelFormat::kGray8, LayoutKind::kView, Interpolation::kNearest},
                              {PixelFormat::kRGB, LayoutKind::kView, Interpolation::kBicubic},
                              {PixelFormat::kBGRA, LayoutKind::kQuad, Interpolation::kLanczos},
                              {PixelFormat::kI420, LayoutKind::kView, Interpolation::kLanczos},
                              {PixelFormat::kNV12, LayoutKind::kPanorama, Interpolation::kBicubic},
                              {PixelFormat::kGray8, LayoutKind::kDoublePanorama, Interpolation::kBicubic},
                              {PixelFormat::kNV12, LayoutKind::kView, Interpolation::kLanczos},
                              {PixelFormat::kRGB, LayoutKind::kPanorama, Interpolation::kLanczos},
                              {PixelFormat::kRGB, LayoutKind::kView, Interpolation::kBilinear, true},
                              {PixelFormat::kI420, LayoutKind::kQuad, Interpolation::kNearest, true},
                              {PixelFormat::kGray8, LayoutKind::kPanorama, Interpolation::kBilinear, true},
                              {PixelFormat::kBGRA, LayoutKind::kDoublePanorama, Interpolation::kBicubic, true}};
    for (const Render& r : renders) {
        SCOPED_TRACE(std::string(Name(r.format)) + " " + Name(r.layout) + " " + Name(r.interpolation) +
                     (r.compact ? " compact" : ""));
        CameraConfig c;
        c.compactMap = r.compact;
        c.inputWidth = 641;
        c.inputHeight = 481;
        c.format = r.format;
        c.circle = {320.5, 240, 250};  // past the frame's edges
        c.interpolation = r.interpolation;
        c.outputWidth = 333;
        c.outputHeight = 211;
        c.tiles = MakeLayout(r.layout, c.outputWidth, c.outputHeight, ViewAngles{40, -30, 120},
                             DefaultPanoramaRange(c.lens, c.mount));
        std::vector<uint8_t> in(PackedFrameBytes(c.format, c.inputWidth, c.inputHeight));
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        std::vector<uint8_t> first;
        for (int mask : kMasks) {
            MaskCpuFlags(mask);
            Camera camera(c);
            std::vector<uint8_t> out(PackedFrameBytes(c.format, c.outputWidth, c.outputHeight), 0x5a);
            camera.Render(PackedFrame(c.format, c.inputWidth, c.inputHeight, in.data(), in.size()),
                          PackedFrame(c.format, c.outputWidth, c.outputHeight, out.data(), out.size()));
            if (first.empty()) {
                first = out;
            } else {
                ASSERT_EQ(first, out) << "mask " << mask;
            }
        }
        MaskCpuFlags(kCpuAll);
    }
}
