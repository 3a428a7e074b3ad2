/*
 * Checks which input pixel each view pixel is taken from, against expected coordinates written out
 * as numbers rather than against a second render. Most tests set a view, call ProcessImage and
 * then ask for the source of single pixels, or read the kept map that the render left in the
 * processor's RemapCache. A source of {-1, -1}, stored as -1 in the map, stands for black. The
 * last two tests look at writes instead: they plant sentinels in the output or in the cache tables
 * and expect them to survive renders that have nothing to draw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "dewarp/coordinate_processor.h"
#include "support/frames.h"

namespace {

using hvtest::Config;
using hvtest::Pixels;
using hvtest::Point;

// Makes ViewSource callable from the tests and takes a Config through the inherited constructors.
// Tests render first and query afterwards, so a query refers to the view just processed.
struct CoordinateView : CoordinateProcessor {
    using CoordinateProcessor::CoordinateProcessor;
    Point SourceOf(int32_t column, int32_t row) { return ViewSource(column, row); }
};

struct SourceCase {
    double pan, tilt, zoom;
    int32_t column, row;
    Point source;  // {-1, -1}: black
};

// With the circle's centre at (640, 480), tilt 45 moves the middle pixel 248 source pixels away
// from it, and pan picks the direction: up to row 232 at pan 0, right to column 888 at 90, down to
// row 728 at 180, left to column 392 at 270. Tilt -45 lands where pan 180 does.
TEST(View, SourcePointsOfTheWorkedViews) {
    const SourceCase cases[] = {
        {0, 0, 1, 320, 240, {640, 480}},   {0, 0, 1, 0, 240, {256, 480}},    {0, 0, 1, 0, 0, {311, 234}},
        {0, 0, 1, 319, 239, {639, 479}},   {0, 45, 1, 320, 240, {640, 232}}, {0, 45, 1, 320, 0, {-1, -1}},
        {0, 45, 1, 320, 479, {640, 631}},  {90, 45, 1, 320, 240, {888, 480}}, {180, 45, 1, 320, 240, {640, 728}},
        {270, 45, 1, 320, 240, {392, 480}}, {0, -45, 1, 320, 240, {640, 728}}, {0, 45, 2, 0, 240, {374, 274}},
        {0, 45, 2, 320, 0, {640, 51}},
    };
    // One processor serves all cases, so a view change that failed to reach the next render would
    // show as a wrong point.
    CoordinateView view{Config{}};
    for (const SourceCase& c : cases) {
        view.processor.SetPanTiltZoom(c.pan, c.tilt, c.zoom);
        view.processor.ProcessImage();
        EXPECT_EQ(view.SourceOf(c.column, c.row), c.source)
            << "pan " << c.pan << " tilt " << c.tilt << " zoom " << c.zoom << " pixel " << c.column << "," << c.row;
    }
}

TEST(View, TruncationAndFloorDifferNearTheCentre) {
    Config config;
    config.viewMode = 1;
    config.cacheView = true;
    ImageProcessor processor;
    ImageProcessorParams params;
    config.Fill(params);
    processor.SetParameters(params);
    Pixels frame = hvtest::RandomFrame(1280, 960, 24, 1);
    ImageData record;
    frame.Lend(record);
    processor.InputImage(record);
    processor.ProcessImage();
    const RemapCache* cache = ProcessorAccess::Cache(processor);
    // The map is row by row, 640 entries each: this is column 319, row 239, one step up and left
    // of the middle pixel.
    const int32_t index = 239 * 640 + 319;
    // A map entry packs the source row into the high 16 bits and the column into the low 16. With
    // the fractions below, the source is about 639.0000347, an offset of -0.9999653 from the
    // centre column 640. Cutting that offset toward zero would give 640, so the expected 639 pins
    // the rounding down.
    EXPECT_EQ(cache->view.points[index], (479 << 16) | 639);
    EXPECT_NEAR(cache->view.fractions[index].fractionX, 0.0000347, 0.000001);
    EXPECT_NEAR(cache->view.fractions[index].fractionY, 0.0000347, 0.000001);
}

// At zoom 1 the same tilt leaves pixel (320, 0) black; at zoom 2 it maps to (640, 51), 429 from
// the centre and so within the radius of 480. Here the whole map is checked, not a sample.
TEST(View, ZoomTwoAtTiltFortyFiveStaysInsideTheCircle) {
    CoordinateView view{Config{}};
    view.processor.SetPanTiltZoom(0, 45, 2);
    view.processor.ProcessImage();
    const RemapCache* cache = ProcessorAccess::Cache(view.processor);
    for (int32_t i = 0; i < 640 * 480; ++i) ASSERT_NE(cache->view.points[i], -1) << "entry " << i;
}

TEST(View, SteepTiltAtLowZoomBlacksTheUpperHalf) {
    CoordinateView view{Config{}};
    view.processor.SetPanTiltZoom(0, 90, 0.1);
    view.processor.ProcessImage();
    for (int32_t row = 0; row < 240; ++row) {
        for (int32_t column = 0; column < 640; column += 7) {
            ASSERT_EQ(view.SourceOf(column, row), (Point{-1, -1})) << column << "," << row;
        }
    }
    // Two pixels of the lower half must have a source, otherwise a render that is black throughout
    // would pass.
    EXPECT_NE(view.SourceOf(320, 300), (Point{-1, -1}));
    EXPECT_NE(view.SourceOf(0, 479), (Point{-1, -1}));
}

// The ratio of input to view size is an integer division: 640 / 800 and 480 / 600 are both 0, so
// every view pixel collapses onto the middle ray. Tilt 45 moves that ray by 124, half of the 248
// seen at radius 480, hence row 240 - 124 = 116.
TEST(View, ViewLargerThanTheInputUsesTheCentreRay) {
    Config config;
    config.inputWidth = 640;
    config.inputHeight = 480;
    config.centerX = 320;
    config.centerY = 240;
    config.radius = 240;
    config.viewWidth = 800;
    config.viewHeight = 600;
    CoordinateView view{config};
    view.processor.SetPanTiltZoom(0, 45, 1);
    view.processor.ProcessImage();
    for (int32_t row = 0; row < 600; row += 13) {
        for (int32_t column = 0; column < 800; column += 11) {
            ASSERT_EQ(view.SourceOf(column, row), (Point{320, 116})) << column << "," << row;
        }
    }
}

TEST(View, DegenerateViewsAreBlack) {
    struct Case {
        int32_t radius;
        double zoom;
    } cases[] = {{0, 1.0}, {480, std::numeric_limits<double>::quiet_NaN()}};
    // The radius in the failure message is enough to tell the cases apart: 0 is the empty circle,
    // 480 the NaN zoom.
    for (const Case& c : cases) {
        Config config;
        config.radius = c.radius;
        CoordinateView view{config};
        view.processor.SetZoom(c.zoom);
        view.processor.ProcessImage();
        for (int32_t row = 0; row < 480; row += 3) {
            for (int32_t column = 0; column < 640; column += 5) {
                ASSERT_EQ(view.SourceOf(column, row), (Point{-1, -1})) << "radius " << c.radius;
            }
        }
    }
    // Zoom 0: the centre pixel's ray has length zero.
    CoordinateView view{Config{}};
    view.processor.SetZoom(0.0);
    view.processor.ProcessImage();
    EXPECT_EQ(view.SourceOf(320, 240), (Point{-1, -1}));
}

// With the centre at (640, 480), pixel (0, 0) maps to (311, 234), 329 columns to the left. Around
// column 5 the same offset gives -324, which is outside the input although still inside the
// circle.
TEST(View, CentreNearTheEdgeBlacksWhatFallsOutside) {
    Config config;
    config.centerX = 5;
    config.centerY = 950;
    CoordinateView view{config};
    view.processor.ProcessImage();
    EXPECT_EQ(view.SourceOf(0, 0), (Point{-1, -1}));      // left of column 0
    EXPECT_EQ(view.SourceOf(639, 479), (Point{-1, -1}));  // below the last row
    EXPECT_EQ(view.SourceOf(320, 240), (Point{5, 950}));
}

}  // namespace

namespace {

// Odd view sizes lose their last column or row, so a width or height of 1 leaves as little to
// render as 0 does.
TEST(View, EmptyRenderedAreasWriteNothing) {
    const struct {
        int32_t width, height;
    } cases[] = {{0, 480}, {640, 0}, {1, 480}, {640, 1}, {1, 1}};
    for (const auto& c : cases) {
        hvtest::Config config;
        config.viewWidth = c.width;
        config.viewHeight = c.height;
        config.cacheView = true;
        ImageProcessorParams params;
        config.Fill(params);
        ImageProcessor processor;
        processor.SetParameters(params);
        hvtest::Pixels frame = hvtest::RandomFrame(1280, 960, 24, 4);
        ImageData record;
        frame.Lend(record);
        processor.InputImage(record);
        hvtest::FillRecord(processor.GetOutputImageDirect(), 0xA5);
        processor.ProcessImage();
        for (unsigned char b : hvtest::RecordBytes(processor.GetOutputImageDirect())) {
            ASSERT_EQ(b, 0xA5) << c.width << "x" << c.height;
        }
    }
}

// Pixels of 7 bits have no bytes: without a kept map a render has nothing to
// write and returns at once, before any geometry (the view's column tables
// stay as they were). A panorama of 2147483647 columns of such pixels would
// otherwise walk two billion columns writing nothing.
TEST(View, PixelsWithoutBytesAndNoMapReturnAtOnce) {
    hvtest::Config config;
    config.bitsPerPixel = 7;
    config.panoramaWidth = 2147483647;
    config.panoramaHeight = 1;
    ImageProcessorParams params;
    config.Fill(params);
    ImageProcessor processor;
    processor.SetParameters(params);
    hvtest::Pixels frame = hvtest::RandomFrame(1280, 960, 24, 5);
    ImageData record;
    frame.Lend(record);
    // The buffer was made for 24-bit pixels; only the record's description changes, to match the
    // configured depth of 7 bits and its 7 / 8 = 0 bytes per pixel.
    record.bitsPerPixel = 7;
    record.stride = 0;
    processor.InputImage(record);
    RemapCache* cache = ProcessorAccess::Cache(processor);
    // A square cannot be negative, so an entry still at -1.0 proves that the column table was not
    // recomputed.
    for (int32_t i = 0; i < config.viewWidth; ++i) cache->columns.xSquared[i] = -1.0;
    // A computing pass without a kept map writes its points into the scratch.
    for (int32_t& point : cache->scratch.points) point = 12345;
    processor.ProcessImage();
    processor.ProcessPanoramaImage();
    for (int32_t i = 0; i < config.viewWidth; ++i) ASSERT_EQ(cache->columns.xSquared[i], -1.0) << "column " << i;
    for (int32_t point : cache->scratch.points) ASSERT_EQ(point, 12345);
}

}  // namespace
