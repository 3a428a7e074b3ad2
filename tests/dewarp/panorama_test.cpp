/*
 * Checks which input pixel each panorama pixel is taken from. Columns turn into angles around the
 * circle and rows into rings, the outermost first. Most tests start from Radius500, change a field
 * or two, render a coordinate frame and compare chosen pixels with expected points through
 * SourceOf, which also holds the map to the same answer. The rest cover settings that must render
 * nothing and a pixel size below one byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "dewarp/coordinate_processor.h"
#include "support/frames.h"

namespace {

using hvtest::Config;
using hvtest::Pixels;
using hvtest::Point;

// This SourceOf hides the private helper of the same name in the base, so the tests can name a
// panorama pixel by column and row alone.
struct CoordinatePanorama : CoordinateProcessor {
    using CoordinateProcessor::CoordinateProcessor;
    Point SourceOf(int32_t column, int32_t row) { return PanoramaSource(column, row); }
    bool MapValid() { return ProcessorAccess::Cache(processor)->panorama.filled; }
};

// The panorama size stays at Config's default of 1000 x 250, on which the steps and expected
// points below depend.
Config Radius500() {
    Config config;
    config.inputWidth = 1280;
    config.inputHeight = 1280;
    config.centerX = 640;
    config.centerY = 640;
    config.radius = 500;
    return config;
}

TEST(Panorama, RingsAndStepsOfRadius500) {
    // Column step 2 and row step 2: row 0 lies on the ring of radius 485.18,
    // row 249 on 79.54; column c has the angle c x 0.006015 radians.
    CoordinatePanorama p{Radius500()};
    p.processor.ProcessPanoramaImage();
    // Offsets are cut toward zero before the centre is added. Column 500 has the angle 3.0075, so
    // its horizontal offset is 485.18 x cos = -480.8, cut to -480, and the source column is 640 -
    // 480 = 160, not 159.
    struct {
        int32_t column, row;
        Point source;
    } const cases[] = {
        {0, 0, {1125, 640}}, {250, 0, {672, 1124}}, {500, 0, {160, 704}},
        {999, 0, {1107, 509}}, {0, 249, {719, 640}}, {700, 100, {458, 308}},
    };
    for (const auto& c : cases) EXPECT_EQ(p.SourceOf(c.column, c.row), c.source) << c.column << "," << c.row;
    EXPECT_TRUE(p.MapValid());
}

TEST(Panorama, StepsOfZero) {
    // Wider than the circle's length in pixels: every column samples angle 0.
    Config wide = Radius500();
    // A step of 2 pixels per 0.006015 radians makes the full circle about 2089 pixels long. 2090
    // columns is just more than that, so the whole-number step drops to 0.
    wide.panoramaWidth = 2090;
    CoordinatePanorama w{wide};
    w.processor.ProcessPanoramaImage();
    for (int32_t column = 0; column < 2090; column += 97) EXPECT_EQ(w.SourceOf(column, 0), (Point{1125, 640}));
    // Taller than the radius: every row samples the outermost ring.
    Config tall = Radius500();
    tall.panoramaWidth = 100;
    // The row step is the radius divided by the rows in whole numbers: 500 / 250 gives the 2 used
    // above, 500 / 501 gives 0.
    tall.panoramaHeight = 501;
    CoordinatePanorama t{tall};
    t.processor.ProcessPanoramaImage();
    for (int32_t row = 0; row < 501; row += 50) EXPECT_EQ(t.SourceOf(37, row), t.SourceOf(37, 0)) << row;
}

TEST(Panorama, RadiusOneFoldsOntoTheCentre) {
    Config config = Radius500();
    config.radius = 1;
    config.panoramaWidth = 4;
    config.panoramaHeight = 1;
    CoordinatePanorama p{config};
    p.processor.ProcessPanoramaImage();
    // Offsets on a ring this small are shorter than one pixel and are cut to 0, whatever the
    // angle.
    for (int32_t column = 0; column < 4; ++column) EXPECT_EQ(p.SourceOf(column, 0), (Point{640, 640}));
}

TEST(Panorama, CentreNearTheEdge) {
    Config config = Radius500();
    config.centerX = 100;
    CoordinatePanorama p{config};
    p.processor.ProcessPanoramaImage();
    // To the right the ring is still inside the input: 100 + 485 = 585.
    EXPECT_EQ(p.SourceOf(0, 0), (Point{585, 640}));
    EXPECT_EQ(p.SourceOf(500, 0), (Point{-1, -1}));  // 480 pixels left of column 100
}

TEST(Panorama, GuardsWriteNothingAndKeepTheMapInvalid) {
    struct {
        // The first two cases leave no pixels to compare, so the check of the map carries them;
        // the last two have a normal size and fail on the radius alone.
        int32_t width, height, radius;
    } const cases[] = {{0, 250, 500}, {1000, 0, 500}, {1000, 250, 0}, {1000, 250, -3}};
    for (const auto& c : cases) {
        Config config = Radius500();
        config.panoramaWidth = c.width;
        config.panoramaHeight = c.height;
        config.radius = c.radius;
        CoordinatePanorama p{config};
        const std::vector<unsigned char> before = hvtest::RecordBytes(p.processor.GetOutputPanoramaImageDirect());
        p.processor.ProcessPanoramaImage();
        EXPECT_EQ(hvtest::RecordBytes(p.processor.GetOutputPanoramaImageDirect()), before);
        EXPECT_FALSE(p.MapValid()) << c.width << "x" << c.height << " radius " << c.radius;
    }
}

TEST(Panorama, NoBytesPerPixelStillFillsTheMap) {
    Config config = Radius500();
    // 7 bits make no whole byte, so there is nothing to copy per pixel, but the geometry can still
    // be computed and kept.
    config.bitsPerPixel = 7;
    config.cachePanorama = true;
    ImageProcessor processor;
    ImageProcessorParams params;
    config.Fill(params);
    // Set by hand so that the record has painted memory, which the final loop can then find
    // untouched.
    params.panoramaStride = 16;
    processor.SetParameters(params);
    Pixels frame = hvtest::RandomFrame(1280, 1280, 7, 1, 8);
    ImageData record;
    frame.Lend(record);
    processor.InputImage(record);
    hvtest::FillRecord(processor.GetOutputPanoramaImageDirect(), 0xA5);
    processor.ProcessPanoramaImage();
    const RemapCache* cache = ProcessorAccess::Cache(processor);
    EXPECT_TRUE(cache->panorama.filled);
    EXPECT_EQ(cache->panorama.points[0], (640 << 16) | 1125);
    for (unsigned char b : hvtest::RecordBytes(processor.GetOutputPanoramaImageDirect())) ASSERT_EQ(b, 0xA5);
}

TEST(Panorama, BeforeSetParametersNothingHappens) {
    ImageProcessor processor;
    processor.ProcessPanoramaImage();
    processor.ProcessImage();
    EXPECT_EQ(processor.GetOutputPanoramaImageDirect().data, nullptr);
    // The cache can be read before any configuration: it exists from construction, with nothing
    // filled.
    EXPECT_FALSE(ProcessorAccess::Cache(processor)->panorama.filled);
}

}  // namespace
