// Replays of the kept maps against computing passes over the same frame, for
// both renderers, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "support/frames.h"

namespace {

using hvtest::Config;
using hvtest::Pixels;

enum class Output { kView, kPanorama };

// A processor with its own copy of one frame, every output buffer first filled
// with a sentinel so that bytes a render leaves alone show.
struct Renderer {
    ImageProcessor processor;

    Renderer(const Config& config, const Pixels& frame) {
        ImageProcessorParams params;
        config.Fill(params);
        processor.SetParameters(params);
        Pixels copy = frame;
        ImageData record;
        copy.Lend(record);
        processor.InputImage(record);
        hvtest::FillRecord(processor.GetOutputImageDirect(), 0xA5);
        hvtest::FillRecord(processor.GetOutputPanoramaImageDirect(), 0xA5);
    }

    std::vector<unsigned char> Render(Output output) {
        if (output == Output::kView) {
            processor.ProcessImage();
            return hvtest::RecordBytes(processor.GetOutputImageDirect());
        }
        processor.ProcessPanoramaImage();
        return hvtest::RecordBytes(processor.GetOutputPanoramaImageDirect());
    }
};

struct ReplayCase {
    int32_t width, height;  // of the rendered output
    int32_t bitsPerPixel;
    int32_t centerX, centerY, radius;
    double pan, tilt, zoom;
};

const ReplayCase kReplayCases[] = {
    {640, 480, 24, 640, 480, 480, 0, 0, 1},      {641, 481, 24, 640, 480, 480, 30, 20, 1.5},
    {17, 9, 32, 640, 480, 480, 200, 45, 0.7},    {640, 480, 8, 20, 15, 480, 10, 90, 1},
    {1280, 960, 24, 1270, 950, 480, 300, -45, 2}, {640, 480, 12, 640, 480, 480, 45, 10, 1},
    {333, 111, 7, 640, 480, 480, 0, 0, 1},       {2, 3, 24, 640, 480, 480, 0, 0, 1},
    {1000, 250, 24, 640, 480, 3, 0, 0, 1},       {5000, 700, 8, 640, 480, 480, 0, 0, 1},
};

Config ConfigFor(const ReplayCase& c, Output output, uint32_t mode, bool cache) {
    Config config;
    config.bitsPerPixel = c.bitsPerPixel;
    config.centerX = c.centerX;
    config.centerY = c.centerY;
    config.radius = c.radius;
    if (output == Output::kView) {
        config.viewWidth = c.width;
        config.viewHeight = c.height;
        config.viewMode = mode;
        config.cacheView = cache;
    } else {
        config.panoramaWidth = c.width;
        config.panoramaHeight = c.height;
        config.panoramaMode = mode;
        config.cachePanorama = cache;
    }
    return config;
}

TEST(Replay, WritesExactlyWhatAComputingPassWrites) {
    for (Output output : {Output::kView, Output::kPanorama}) {
        for (uint32_t mode : {0u, 1u}) {
            for (const ReplayCase& c : kReplayCases) {
                SCOPED_TRACE(testing::Message() << (output == Output::kView ? "view " : "panorama ") << c.width
                                                << "x" << c.height << " bpp " << c.bitsPerPixel << " mode " << mode
                                                << " centre " << c.centerX << "," << c.centerY);
                const Pixels frame = hvtest::RandomFrame(1280, 960, c.bitsPerPixel, c.width + mode);
                Renderer computing(ConfigFor(c, output, mode, false), frame);
                Renderer cached(ConfigFor(c, output, mode, true), frame);
                for (Renderer* r : {&computing, &cached}) r->processor.SetPanTiltZoom(c.pan, c.tilt, c.zoom);
                const std::vector<unsigned char> expected = computing.Render(output);
                EXPECT_EQ(cached.Render(output), expected) << "first, computing pass";
                EXPECT_EQ(cached.Render(output), expected) << "replay";
            }
        }
    }
}

TEST(Replay, OddViewSizesLeaveTheLastColumnAndRowAlone) {
    const ReplayCase c{641, 481, 24, 640, 480, 480, 0, 0, 1};
    const Pixels frame = hvtest::RandomFrame(1280, 960, 24, 7);
    Renderer cached(ConfigFor(c, Output::kView, 1, true), frame);
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<unsigned char> bytes = cached.Render(Output::kView);
        const size_t stride = 641 * 3;
        for (size_t row = 0; row < 481; ++row) {
            for (size_t k = 0; k < 3; ++k) ASSERT_EQ(bytes[row * stride + 640 * 3 + k], 0xA5) << "row " << row;
        }
        for (size_t i = 480 * stride; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
    }
}

// Mode 2 computes fractions but copies the nearest pixel in a computing pass;
// a replay blends. So the mode-2 output tells which path a call took.
struct PathProbe {
    Pixels frame = hvtest::RandomFrame(1280, 960, 24, 3);
    Renderer nearest, bilinear, probe;

    static Config With(uint32_t mode, bool cache) {
        Config config;
        config.viewMode = mode;
        config.cacheView = cache;
        config.panoramaMode = mode;
        config.cachePanorama = cache;
        return config;
    }
    PathProbe() : nearest(With(0, false), frame), bilinear(With(1, false), frame), probe(With(2, true), frame) {}

    // "compute" or "replay" for the next call of the given output.
    std::string Next(Output output, double pan, double tilt, double zoom) {
        for (Renderer* r : {&nearest, &bilinear, &probe}) r->processor.SetPanTiltZoom(pan, tilt, zoom);
        const std::vector<unsigned char> got = probe.Render(output);
        if (got == nearest.Render(output)) return "compute";
        if (got == bilinear.Render(output)) return "replay";
        return "neither";
    }
};

TEST(Replay, OnlyTheLastComputedViewIsReplayed) {
    PathProbe p;
    EXPECT_EQ(p.Next(Output::kView, 10, 0, 1), "compute");
    EXPECT_EQ(p.Next(Output::kView, 10, 0, 1), "replay");
    EXPECT_EQ(p.Next(Output::kView, 20, 0, 1), "compute");
    EXPECT_EQ(p.Next(Output::kView, 10, 0, 1), "compute");
    EXPECT_EQ(p.Next(Output::kView, 10, 0, 1), "replay");
    EXPECT_EQ(p.Next(Output::kView, 10, 0, 1.0000000000000002), "compute");
    // A new frame and a panorama pass leave the view map alone.
    EXPECT_EQ(p.Next(Output::kPanorama, 10, 0, 1.0000000000000002), "compute");
    EXPECT_EQ(p.Next(Output::kView, 10, 0, 1.0000000000000002), "replay");
}

TEST(Replay, AfterSetParametersTheFirstCallComputesEvenForTheZeroView) {
    PathProbe p;
    for (int round = 0; round < 2; ++round) {
        ImageProcessorParams params;
        params = p.probe.processor.GetParameters();
        p.probe.processor.SetParameters(params);
        Pixels copy = p.frame;
        ImageData record;
        copy.Lend(record);
        p.probe.processor.InputImage(record);
        // (0, 0, 0) equals the cached view that a reset leaves behind.
        EXPECT_EQ(p.Next(Output::kView, 0, 0, 0), "compute");
        EXPECT_EQ(p.Next(Output::kView, 0, 0, 0), "replay");
        EXPECT_EQ(p.Next(Output::kPanorama, 0, 0, 0), "compute");
        EXPECT_EQ(p.Next(Output::kPanorama, 50, 50, 5), "replay");
    }
}

TEST(Replay, NaNViewIsNeverReplayed) {
    PathProbe p;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every NaN view is black whichever path it takes, so look at the cache:
    // a NaN never equals the cached view, so every call computes and records it.
    p.probe.processor.SetPanTiltZoom(nan, 0, 1);
    p.probe.Render(Output::kView);
    p.probe.processor.SetPanTiltZoom(0, 0, 1);
    EXPECT_EQ(p.Next(Output::kView, 0, 0, 1), "compute");
    EXPECT_EQ(p.Next(Output::kView, 0, 0, 1), "replay");
}

TEST(Replay, WithoutTheMapEveryModeTwoPassIsNearest) {
    const Pixels frame = hvtest::RandomFrame(1280, 960, 24, 9);
    Renderer nearest(PathProbe::With(0, false), frame);
    Renderer modeTwo(PathProbe::With(2, false), frame);
    for (Output output : {Output::kView, Output::kPanorama}) {
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(modeTwo.Render(output), nearest.Render(output));
    }
}

// The view's integer ratios come from the input record's width and height,
// which a frame handed in with InputImage (or a direct write) changes. The
// kept map was computed with the old ratios, so the next render computes
// anew: it writes what a fresh computing pass over the new frame writes.
TEST(Replay, AFrameOfAnotherSizeIsComputedNotReplayed) {
    for (uint32_t mode : {0u, 1u}) {
        Config config;
        config.viewMode = mode;
        config.cacheView = true;
        Renderer cached(config, hvtest::RandomFrame(1280, 960, 24, 31));
        cached.processor.SetPanTiltZoom(30.0, 20.0, 1.2);
        const std::vector<unsigned char> narrow = cached.Render(Output::kView);
        for (int32_t width : {1920, 1280}) {
            Pixels frame = hvtest::RandomFrame(width, 960, 24, 32);
            ImageData record;
            frame.Lend(record);
            cached.processor.InputImage(record);
            Config fresh = config;
            fresh.cacheView = false;
            Renderer computing(fresh, frame);
            computing.processor.SetPanTiltZoom(30.0, 20.0, 1.2);
            EXPECT_EQ(cached.Render(Output::kView), computing.Render(Output::kView)) << "width " << width
                                                                                      << " mode " << mode;
        }
        ASSERT_FALSE(narrow.empty());
    }
}

}  // namespace
