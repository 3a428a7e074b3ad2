#include <gtest/gtest.h>

#include "core/processor_access.h"
#include "dewarp/kernels.h"
#include "dewarp/pixel_ops.h"
#include "dewarp/remap_cache.h"
#include "support/frames.h"

namespace {

using namespace hemiview::processor;

TEST(PackedSourcePoint, PacksAndDecodes) {
    struct {
        int32_t column, row;
        int32_t packed;
        int32_t decodedColumn, decodedRow;
    } const cases[] = {
        {0, 0, 0, 0, 0},
        {65535, 32767, 2147483647, 65535, 32767},
        {-1, -1, -1, 65535, -1},
        {70000, 5, (5 << 16) | 4464, 4464, 5},
        {3, 40000, static_cast<int32_t>((40000u << 16) | 3u), 3, -25536},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackSourcePoint(c.column, c.row), c.packed) << c.column << "," << c.row;
        EXPECT_EQ(PackedColumn(c.packed), c.decodedColumn);
        EXPECT_EQ(PackedRow(c.packed), c.decodedRow);
    }
}

TEST(BilinearSample, BlendsAndTruncates) {
    struct {
        unsigned char p00, p10, p01, p11;
        float fx, fy;
        unsigned char expected;
    } const cases[] = {
        {77, 1, 2, 3, 0.0f, 0.0f, 77},       {0, 100, 0, 100, 0.5f, 0.5f, 50},
        {10, 20, 30, 40, 0.25f, 0.75f, 27},  {255, 255, 255, 255, 0.01f, 0.08f, 254},
        {0, 200, 0, 0, 1.0f, 0.0f, 200},     {9, 9, 9, 250, 1.0f, 1.0f, 250},
    };
    for (const auto& c : cases) {
        // Two pixels per row of 2 bytes each with one padding byte, sampling channel 1.
        const int32_t stride = 5;
        unsigned char data[10] = {};
        data[1] = c.p00;
        data[3] = c.p10;
        data[stride + 1] = c.p01;
        data[stride + 3] = c.p11;
        EXPECT_EQ(BilinearSample(data, stride, 2, 0, 0, 1, c.fx, c.fy), c.expected)
            << int(c.p00) << " " << int(c.p10) << " " << int(c.p01) << " " << int(c.p11) << " at " << c.fx << ","
            << c.fy;
    }
}

TEST(SourcePoint, TruncationPicksThePixelAndTheFloorTheFraction) {
    EXPECT_EQ(TruncateToInt32(-2.25), -2);
    EXPECT_FLOAT_EQ(FractionOf(-2.25), 0.75f);
    EXPECT_EQ(TruncateToInt32(2.25), 2);
    EXPECT_FLOAT_EQ(FractionOf(2.25), 0.25f);
    // Out of range and NaN give the x86 "integer indefinite" value, never UB.
    EXPECT_EQ(TruncateToInt32(3e9), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(-2147483648.5), -2147483647 - 1);
}

TEST(DecisionRule, LastColumnAndRowCopyTheNearestPixelAndStoreNoFractions) {
    // 4 x 3 input of one byte per pixel.
    const unsigned char pixels[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const SourceFrame source{pixels, 4, 1, 4, 3};
    const FractionPair untouched{-7.0f, -7.0f};
    struct {
        int32_t sx, sy;
        uint32_t mode;
        unsigned char expected;
        bool fractionsStored;
    } const cases[] = {
        {1, 1, 1, 65, true},   // (60 + 70) / 2 at fraction 0.5, 0
        {3, 1, 1, 80, false},  // last column
        {1, 2, 1, 100, false}, // last row
        {1, 1, 0, 60, false},  // mode 0 never computes fractions
        {1, 1, 2, 60, true},   // mode 2: fractions kept, nearest copied
        {-1, -1, 1, 0, false}, // no source
    };
    for (const auto& c : cases) {
        // A computing pass through the plain kernels: the geometry gives the
        // offset (0.5, 0) from a centre at (sx, sy), the sampling fills.
        unsigned char out = 0xEE;
        FractionPair kept = untouched;
        PackedSourcePoint point = 0;
        const double cosine = 0.5, sine = 0.0;
        const GeometryContext context{source, InterpolationOf(c.mode), c.sx, c.sy};
        PanoramaPoints_C(context, PanoramaRowTerms{&cosine, &sine, 1.0}, PointRow{&point, &kept, nullptr}, 1);
        SampleRow_C(&out, source, SamplingOfComputingPass(InterpolationOf(c.mode)), &point, &kept, 1);
        EXPECT_EQ(point, PackSourcePoint(c.sx, c.sy));
        EXPECT_EQ(out, c.expected) << c.sx << "," << c.sy << " mode " << c.mode;
        EXPECT_EQ(kept.fractionX != untouched.fractionX, c.fractionsStored) << c.sx << "," << c.sy;
    }
    // A replay of mode 2 blends from the stored fractions.
    unsigned char out = 0;
    const PackedSourcePoint point = PackSourcePoint(1, 1);
    const FractionPair fractions{0.5f, 0.0f};
    SampleRow_C(&out, source, SamplingOfReplay(InterpolationOf(2)), &point, &fractions, 1);
    EXPECT_EQ(out, 65);
}

}  // namespace
