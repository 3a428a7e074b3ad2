/*
 * Checks the steps that turn a frame into a JPEG: shrinking by block means, converting YUV to RGB,
 * and encoding. Gray and RGB-like frames go straight to EncodeJpeg, which refuses NV12; YuvToRgb
 * in turn refuses RGB. EncodeAnyJpeg takes an NV12 frame as it is. Each test builds its frames
 * from local byte vectors through FrameOf, so the tests share no state.
 */
#include "jpeg_encoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvserve {
namespace {

// The frame is built from the vector's pointer and size, so keep the vector alive and its size
// unchanged while the frame is in use.
hemiview::Frame FrameOf(std::vector<uint8_t>* bytes, hemiview::PixelFormat format, int width, int height) {
    return hemiview::PackedFrame(format, width, height, bytes->data(), bytes->size());
}

TEST(EncodeJpeg, EveryPackedFormatAndNoOther) {
    for (hemiview::PixelFormat format :
         {hemiview::PixelFormat::kGray8, hemiview::PixelFormat::kRGB, hemiview::PixelFormat::kBGR,
          hemiview::PixelFormat::kRGBA, hemiview::PixelFormat::kxBGR}) {
        // Neither 17 nor 9 is a multiple of the 8-pixel JPEG block, so partial blocks at the edges
        // are covered.
        std::vector<uint8_t> bytes(hemiview::PackedFrameBytes(format, 17, 9), 128);
        std::string jpeg = EncodeJpeg(FrameOf(&bytes, format, 17, 9), 80);
        // An assertion, because the indexing below needs the bytes to exist.
        ASSERT_GT(jpeg.size(), 4u) << hemiview::Name(format);
        // A JPEG starts with ff d8 and ends with ff d9, so these four checks show a complete
        // stream, not correct pixels. The casts matter where char is signed and 0xff would read as
        // -1.
        EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xff);
        EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xd8);
        EXPECT_EQ(static_cast<uint8_t>(jpeg[jpeg.size() - 2]), 0xff);
        EXPECT_EQ(static_cast<uint8_t>(jpeg[jpeg.size() - 1]), 0xd9);
    }
    EXPECT_FALSE(JpegEncodable(hemiview::PixelFormat::kI420));
    std::vector<uint8_t> yuv(hemiview::PackedFrameBytes(hemiview::PixelFormat::kNV12, 8, 8));
    EXPECT_THROW(EncodeJpeg(FrameOf(&yuv, hemiview::PixelFormat::kNV12, 8, 8), 80), std::runtime_error);
    std::vector<uint8_t> rgb(hemiview::PackedFrameBytes(hemiview::PixelFormat::kRGB, 8, 8));
    EXPECT_THROW(YuvToRgb(FrameOf(&rgb, hemiview::PixelFormat::kRGB, 8, 8)), std::runtime_error);
}

TEST(Shrink, MeansOfBlocksWithPartialEdges) {
    // 3x3 gray, factor 2: blocks of 4, 2, 2 and 1 pixels.
    std::vector<uint8_t> bytes = {10, 20, 30,  //
                                  40, 51, 60,  //
                                  70, 80, 91};
    PackedImage small = Shrink(FrameOf(&bytes, hemiview::PixelFormat::kGray8, 3, 3), 2);
    ASSERT_EQ(small.width, 2);
    ASSERT_EQ(small.height, 2);
    // Each sum is divided by the pixels really in its block, after adding half of that count to
    // round. Dividing the corner by 4 would give (91 + 2) / 4 = 23 instead of 91.
    const std::vector<uint8_t> expected = {30, 45, 75, 91};  // (121+2)/4, (90+1)/2, (150+1)/2, 91
    EXPECT_EQ(std::vector<uint8_t>(small.bytes.begin(), small.bytes.end()), expected);
    // RGB keeps its channels apart; factor 1 copies.
    std::vector<uint8_t> rgb = {1, 2, 3, 5, 6, 7};
    PackedImage same = Shrink(FrameOf(&rgb, hemiview::PixelFormat::kRGB, 2, 1), 1);
    EXPECT_EQ(std::vector<uint8_t>(same.bytes.begin(), same.bytes.end()), rgb);
    // One block holds both pixels, averaged per channel: (1 + 5) / 2, (2 + 6) / 2, (3 + 7) / 2.
    PackedImage one = Shrink(FrameOf(&rgb, hemiview::PixelFormat::kRGB, 2, 1), 2);
    EXPECT_EQ(std::vector<uint8_t>(one.bytes.begin(), one.bytes.end()), (std::vector<uint8_t>{3, 4, 5}));
}

TEST(YuvToRgb, VideoRangeBlackWhiteAndRed) {
    // 2x2 frames: one luma block, one chroma sample.
    struct Case {
        // The last two cases lie outside the video range and show that results are clamped, not
        // inputs. For 0, 0, 0 green is about 1.164 * -16 + 0.392 * 128 + 0.813 * 128 = 135, while
        // red and blue fall below zero and become 0.
        uint8_t y, u, v;
        int r, g, b;
    } cases[] = {{16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
                 {0, 0, 0, 0, 135, 0}, {255, 255, 255, 255, 125, 255}};
    for (const Case& c : cases) {
        for (hemiview::PixelFormat format : {hemiview::PixelFormat::kI420, hemiview::PixelFormat::kYV12,
                                             hemiview::PixelFormat::kNV12, hemiview::PixelFormat::kNV21}) {
            // Four luma bytes and one sample each of U and V. At this size planar and interleaved
            // layouts differ only in which chroma byte comes first, so one buffer serves all four
            // formats.
            std::vector<uint8_t> bytes = {c.y, c.y, c.y, c.y, 0, 0};
            const bool vFirst = format == hemiview::PixelFormat::kYV12 || format == hemiview::PixelFormat::kNV21;
            bytes[4] = vFirst ? c.v : c.u;
            bytes[5] = vFirst ? c.u : c.v;
            PackedImage rgb = YuvToRgb(FrameOf(&bytes, format, 2, 2));
            ASSERT_EQ(rgb.bytes.size(), 12u);
            for (int p = 0; p < 4; ++p) {
                // A tolerance of one leaves room for rounding in the conversion.
                EXPECT_NEAR(static_cast<uint8_t>(rgb.bytes[3 * p]), c.r, 1) << hemiview::Name(format);
                EXPECT_NEAR(static_cast<uint8_t>(rgb.bytes[3 * p + 1]), c.g, 1) << hemiview::Name(format);
                EXPECT_NEAR(static_cast<uint8_t>(rgb.bytes[3 * p + 2]), c.b, 1) << hemiview::Name(format);
            }
        }
    }
    // Odd sides leave chroma samples at the right and bottom edges that cover fewer than four
    // pixels.
    std::vector<uint8_t> nv12(hemiview::PackedFrameBytes(hemiview::PixelFormat::kNV12, 5, 3), 128);
    EXPECT_GT(EncodeAnyJpeg(FrameOf(&nv12, hemiview::PixelFormat::kNV12, 5, 3), 80).size(), 4u);
}

}  // namespace
}  // namespace hvserve
