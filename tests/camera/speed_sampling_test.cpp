// Every lens kernel set this machine runs writes the plain kernels' bytes:
// awkward counts, 1 to 4 bytes per pixel, taps at the frame's edges and black
// taps, planes one pixel wide or high, and buffers that end exactly at the
// last byte a row may read or write (ASan sees any step past them). Then
// whole renders under every CPU mask.
#include <gtest/gtest.h>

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
};

// A heap block of exactly n bytes, so that a read or write past it is a
// heap overflow.
struct Exact {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    explicit Exact(size_t n) : bytes(new uint8_t[n == 0 ? 1 : n]), size(n) {}
};

std::vector<LensTap> Taps(std::mt19937& rng, int count, int w, int h, bool bilinear) {
    std::uniform_real_distribution<double> ux(-1.0, w + 0.5), uy(-1.0, h + 0.5);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<LensTap> taps(count);
    // Points on the edges and corners, on pixel centres and half-way.
    const double edgesX[] = {-0.5, -0.25, 0, 0.5, w - 1.0, w - 1.5, w - 0.75, w - 0.5 - 1e-9};
    const double edgesY[] = {-0.5, 0, 0.49, h - 1.0, h - 1.5, h - 0.5 - 1e-9};
    for (int i = 0; i < count; ++i) {
        const int k = kind(rng);
        double x = ux(rng), y = uy(rng);
        if (k == 0) {
            x = edgesX[rng() % 8];
        }
        if (k == 1) {
            y = edgesY[rng() % 6];
        }
        if (k == 2) {
            x = edgesX[rng() % 8];
            y = edgesY[rng() % 6];
        }
        taps[i] = bilinear ? BilinearTap(x, y, w, h) : NearestTap(x, y, w, h);
        if (k == 3) taps[i] = LensTap{kNoTap, kNoTap, 0, 0};
    }
    // Long runs inside the frame, so that whole vector blocks are taken.
    if (count > 20) {
        std::uniform_real_distribution<double> ix(-0.5, w - 0.5), iy(-0.5, h - 0.5);
        for (int i = 0; i < count / 2; ++i)
            taps[i] = bilinear ? BilinearTap(ix(rng), iy(rng), w, h) : NearestTap(ix(rng), iy(rng), w, h);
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
    const PlaneCase planes[] = {{1, 1, 0}, {1, 9, 0}, {9, 1, 0}, {2, 2, 0}, {3, 3, 0},  {2, 7, 1},
                                {5, 4, 0}, {37, 29, 0}, {37, 29, 5}, {64, 3, 0}, {300, 200, 0},
                                // Rows more than 32767 bytes apart (offsets not from 16-bit factors).
                                {11000, 5, 0}};
    const int counts[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 257};
    const uint8_t black[4] = {16, 128, 128, 255};
    std::mt19937 rng(7);
    std::set<std::string> used;
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (const PlaneCase& pc : planes) {
            const int64_t stride = static_cast<int64_t>(pc.width) * bpp + pc.padding;
            Exact source(static_cast<size_t>(stride * (pc.height - 1) + static_cast<int64_t>(pc.width) * bpp));
            for (size_t i = 0; i < source.size; ++i) source.bytes[i] = static_cast<uint8_t>(rng());
            const LensPlane plane{source.bytes.get(), stride, pc.width, pc.height, bpp};
            for (int count : counts) {
                for (int bilinear = 0; bilinear < 2; ++bilinear) {
                    SCOPED_TRACE("bpp " + std::to_string(bpp) + " plane " + std::to_string(pc.width) + "x" +
                                 std::to_string(pc.height) + "+" + std::to_string(pc.padding) + " count " +
                                 std::to_string(count) + (bilinear ? " bilinear" : " nearest"));
                    const std::vector<LensTap> taps = Taps(rng, count, pc.width, pc.height, bilinear != 0);
                    Exact want(static_cast<size_t>(count) * bpp);
                    (bilinear ? LensBilinearRow_C : LensNearestRow_C)(want.bytes.get(), plane, taps.data(), count, black);
                    for (int mask : kMasks) {
                        MaskCpuFlags(mask);
                        const LensKernels& k = SelectedLensKernels();
                        used.insert(k.name);
                        Exact got(want.size);
                        (bilinear ? k.bilinear : k.nearest)(got.bytes.get(), plane, taps.data(), count, black);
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

TEST(LensKernels, EveryWeightPairRoundsAsThePlainBlend) {
    // All 257 x 257 weight pairs over corners of extreme and random values:
    // the rounding of every blend the taps can ask for.
    std::mt19937 rng(3);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        const int w = 12, h = 12;
        Exact source(static_cast<size_t>(w) * h * bpp);
        for (size_t i = 0; i < source.size; ++i) {
            const uint32_t r = rng();
            source.bytes[i] = (r & 3) == 0 ? 0 : ((r & 3) == 1 ? 255 : static_cast<uint8_t>(r >> 8));
        }
        const LensPlane plane{source.bytes.get(), static_cast<int64_t>(w) * bpp, w, h, bpp};
        std::vector<LensTap> taps;
        for (int wy = 0; wy <= 256; ++wy)
            for (int wx = 0; wx <= 256; ++wx)
                taps.push_back(LensTap{static_cast<int16_t>(rng() % (w - 1)), static_cast<int16_t>(rng() % (h - 3)),
                                       static_cast<uint16_t>(wx), static_cast<uint16_t>(wy)});
        const int count = static_cast<int>(taps.size());
        const uint8_t black[4] = {0, 0, 0, 0};
        std::vector<uint8_t> want(taps.size() * bpp), got(taps.size() * bpp);
        LensBilinearRow_C(want.data(), plane, taps.data(), count, black);
        for (int mask : kMasks) {
            MaskCpuFlags(mask);
            SelectedLensKernels().bilinear(got.data(), plane, taps.data(), count, black);
            ASSERT_EQ(want, got) << "bpp " << bpp << " " << SelectedLensKernels().name;
        }
        MaskCpuFlags(kCpuAll);
    }
}

TEST(LensKernels, RendersAreTheSameUnderEveryCpuMask) {
    struct Render {
        PixelFormat format;
        LayoutKind layout;
        Interpolation interpolation;
    };
    const Render renders[] = {{PixelFormat::kRGB, LayoutKind::kView, Interpolation::kBilinear},
                              {PixelFormat::kRGBA, LayoutKind::kQuad, Interpolation::kNearest},
                              {PixelFormat::kI420, LayoutKind::kPanorama, Interpolation::kBilinear},
                              {PixelFormat::kNV12, LayoutKind::kDoublePanorama, Interpolation::kBilinear},
                              {PixelFormat::kGray8, LayoutKind::kView, Interpolation::kNearest}};
    for (const Render& r : renders) {
        SCOPED_TRACE(std::string(Name(r.format)) + " " + Name(r.layout) + " " + Name(r.interpolation));
        CameraConfig c;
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
