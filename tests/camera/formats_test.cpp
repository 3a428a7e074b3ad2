// Every pixel format through the layer: frames whose samples encode their own
// position come out where the geometry says, black is the format's own,
// chroma lines up with luma, and the planar and semi-planar layouts of the
// same frame give the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

const PixelFormat kAll[] = {PixelFormat::kGray8, PixelFormat::kRGB,  PixelFormat::kBGR,  PixelFormat::kRGBA,
                            PixelFormat::kBGRA,  PixelFormat::kARGB, PixelFormat::kABGR, PixelFormat::kRGBx,
                            PixelFormat::kBGRx,  PixelFormat::kxRGB, PixelFormat::kxBGR, PixelFormat::kI420,
                            PixelFormat::kYV12,  PixelFormat::kNV12, PixelFormat::kNV21};

// Sample k of plane pixel (x, y): distinct for neighbouring positions.
uint8_t Code(int plane, int x, int y, int k) {
    // Neighbours in x differ by 7 to 15 and neighbours in y by a little more, both far below 251,
    // so adjacent samples always differ. For plane 1, position (2, 3), byte 0 the code is 2 * 8 +
    // 3 * 18 = 70.
    return static_cast<uint8_t>((x * (7 + 2 * k + plane) + y * (13 + 3 * k + 5 * plane)) % 251);
}

// Fills each plane through the strides and plane sizes that the library reports, so one loop
// serves gray, interleaved, planar and semi-planar formats. k runs over the bytes of a pixel,
// which are U and V for the second plane of NV12.
std::vector<uint8_t> Encoded(PixelFormat f, int w, int h) {
    std::vector<uint8_t> bytes(PackedFrameBytes(f, w, h));
    Frame frame = PackedFrame(f, w, h, bytes.data(), bytes.size());
    for (int p = 0; p < PlaneCount(f); ++p) {
        const int bpp = BytesPerPixel(f, p);
        for (int y = 0; y < PlaneHeight(f, h, p); ++y)
            for (int x = 0; x < PlaneWidth(f, w, p); ++x)
                for (int k = 0; k < bpp; ++k) frame.planes[p].data[y * frame.planes[p].stride + x * bpp + k] = Code(p, x, y, k);
    }
    return bytes;
}

// Relies on the YUV formats being the enumerators from kI420 onwards; a new RGB format added after
// it would be taken for YUV.
bool Yuv(PixelFormat f) { return f >= PixelFormat::kI420; }

// The black sample of a plane as the formats define it.
std::vector<uint8_t> Black(PixelFormat f, int plane, ColorRange range) {
    // Luma black is 16 in limited range and 0 in full range, while chroma is neutral at 128 in
    // both. A semi-planar chroma pixel gets 128 in each of its two bytes.
    if (Yuv(f)) return std::vector<uint8_t>(BytesPerPixel(f, plane), plane == 0 ? (range == ColorRange::kLimited ? 16 : 0) : 128);
    std::vector<uint8_t> b(BytesPerPixel(f, 0), 0);
    switch (f) {
        // The fourth byte is alpha or padding, and both are expected at 255. Gray and three-byte
        // formats take the default and stay all zero.
        case PixelFormat::kRGBA: case PixelFormat::kBGRA: case PixelFormat::kRGBx: case PixelFormat::kBGRx: b[3] = 255; break;
        case PixelFormat::kARGB: case PixelFormat::kABGR: case PixelFormat::kxRGB: case PixelFormat::kxBGR: b[0] = 255; break;
        default: break;
    }
    return b;
}

}  // namespace

TEST(Formats, EveryFormatSamplesWhereTheGeometrySays) {
    // Odd sizes: chroma planes round up.
    const int inW = 641, inH = 481, outW = 161, outH = 121;
    for (PixelFormat f : kAll) {
        for (ColorRange range : {ColorRange::kLimited, ColorRange::kFull}) {
            SCOPED_TRACE(Name(f));
            std::vector<uint8_t> in = Encoded(f, inW, inH);
            CameraConfig c;
            c.inputWidth = inW;
            c.inputHeight = inH;
            c.format = f;
            c.range = range;
            // With its centre at 240.6 and a radius of 250 the circle runs past the top and bottom
            // of 481 rows, so black can come from the frame's edge as well as from the lens's rim.
            // The fractional centre keeps positions off whole pixels.
            c.circle = {320.3, 240.6, 250};
            c.interpolation = Interpolation::kNearest;
            c.outputWidth = outW;
            c.outputHeight = outH;
            c.tiles = MakeLayout(LayoutKind::kView, outW, outH, {75, -10, 120}, PanoramaRange());
            Camera camera(c);
            std::vector<uint8_t> out(PackedFrameBytes(f, outW, outH), 0x33);
            Frame fo = PackedFrame(f, outW, outH, out.data(), out.size());
            camera.Render(PackedFrame(f, inW, inH, in.data(), in.size()), fo);
            int black = 0, sourced = 0;
            for (int p = 0; p < PlaneCount(f); ++p) {
                // A chroma pixel covers two luma pixels each way, so chroma column i has its
                // centre at luma 2i + 0.5. Output column 10 asks for luma 20.5, and a source at
                // luma 300.5 is chroma column (300.5 - 0.5) / 2 = 150.
                const int s = Yuv(f) && p > 0 ? 2 : 1;
                const double offset = (s - 1) / 2.0;
                const int bpp = BytesPerPixel(f, p);
                const int pw = PlaneWidth(f, inW, p), ph = PlaneHeight(f, inH, p);
                const std::vector<uint8_t> dark = Black(f, p, range);
                for (int j = 0; j < PlaneHeight(f, outH, p); ++j)
                    for (int i = 0; i < PlaneWidth(f, outW, p); ++i) {
                        const uint8_t* px = fo.planes[p].data + j * fo.planes[p].stride + i * bpp;
                        double x, y;
                        bool inside = camera.SourcePoint(0, s * i + offset, s * j + offset, &x, &y);
                        x = (x - offset) / s;
                        y = (y - offset) / s;
                        // The limits are those of the plane itself, half a pixel beyond its
                        // outermost centres: 641 luma columns have 321 chroma columns, so chroma x
                        // must stay below 320.5.
                        inside = inside && x >= -0.5 && y >= -0.5 && x < pw - 0.5 && y < ph - 0.5;
                        for (int k = 0; k < bpp; ++k) {
                            const int expect = inside ? Code(p, static_cast<int>(std::floor(x + 0.5)),
                                                             static_cast<int>(std::floor(y + 0.5)), k)
                                                      : dark[k];
                            ASSERT_EQ(px[k], expect) << "plane " << p << " pixel " << i << "," << j << " byte " << k;
                        }
                        ++(inside ? sourced : black);
                    }
            }
            // Both kinds of pixel have to occur in number, or one half of the check above would
            // prove nothing.
            EXPECT_GT(black, 100);
            EXPECT_GT(sourced, 1000);
        }
    }
}

TEST(Formats, ChromaLinesUpWithLumaWithinAQuarterChromaPixel) {
    // A sharp vertical edge at luma x = 700: bright luma and high U left of it.
    const int w = 1280, h = 960;
    std::vector<uint8_t> in(PackedFrameBytes(PixelFormat::kI420, w, h));
    Frame fi = PackedFrame(PixelFormat::kI420, w, h, in.data(), in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fi.planes[0].data[y * fi.planes[0].stride + x] = x < 700 ? 235 : 16;
    // Chroma columns up to 349 have their centre left of 700. The chroma edge is then at 349.5,
    // which is luma 2 * 349.5 + 0.5 = 699.5, exactly where the luma edge between columns 699 and
    // 700 lies.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                fi.planes[p].data[y * fi.planes[p].stride + x] = 2 * x + 0.5 < 700 ? 200 : 60;
    // Half a turn swaps the bright and dark sides in the view, so a shift between the planes is
    // tested in both directions.
    for (double pan : {0.0, 180.0}) {
        CameraConfig c;
        c.inputWidth = w;
        c.inputHeight = h;
        c.format = PixelFormat::kI420;
        c.circle = {640, 480, 480};
        c.outputWidth = 640;
        c.outputHeight = 480;
        c.tiles = MakeLayout(LayoutKind::kView, 640, 480, {pan, -75, 60}, PanoramaRange());
        Camera camera(c);
        std::vector<uint8_t> out(PackedFrameBytes(PixelFormat::kI420, 640, 480));
        Frame fo = PackedFrame(PixelFormat::kI420, 640, 480, out.data(), out.size());
        camera.Render(fi, fo);
        // Finds where a row passes the level, by linear interpolation between two samples: 235 at
        // column 10 and 16 at column 11 cross 125.5 at 10.5. The sign of the product accepts
        // rising and falling edges alike. A row with no crossing or several is refused, as its
        // position would be ambiguous.
        auto crossing = [](const uint8_t* row, int n, double level, double* at) {
            int found = 0;
            for (int i = 0; i + 1 < n; ++i) {
                const double a = row[i], b = row[i + 1];
                if ((a - level) * (b - level) < 0) {
                    *at = i + (level - a) / (b - a);
                    ++found;
                }
            }
            return found == 1;
        };
        int rows = 0;
        double worst = 0;
        for (int j = 0; j < 240; ++j) {
            // Chroma row j sits between luma rows 2j and 2j + 1.
            double lumaA, lumaB, chroma;
            if (!crossing(fo.planes[0].data + 2 * j * fo.planes[0].stride, 640, 125.5, &lumaA) ||
                !crossing(fo.planes[0].data + (2 * j + 1) * fo.planes[0].stride, 640, 125.5, &lumaB) ||
                !crossing(fo.planes[1].data + j * fo.planes[1].stride, 320, 130, &chroma))
                continue;
            // The mean of the two luma rows gives the edge at the height of the chroma row, even
            // where the edge is slanted. Subtracting 0.5 and halving then turns it into chroma
            // columns: luma 101.5 becomes 50.5.
            const double luma = (lumaA + lumaB) / 2;
            worst = std::max(worst, std::fabs((luma - 0.5) / 2 - chroma));
            ++rows;
        }
        // worst starts at 0, so without this count a view in which every row was skipped would
        // pass.
        EXPECT_GT(rows, 100) << "pan " << pan;
        EXPECT_LE(worst, 0.25) << "pan " << pan;
    }
}

TEST(Formats, PlanarAndSemiPlanarLayoutsOfOneFrameAgree) {
    const int w = 400, h = 300;
    std::vector<uint8_t> i420 = Encoded(PixelFormat::kI420, w, h);
    // Both sides are even, so each chroma plane is exactly 200 x 150 and these sizes serve as
    // offsets: U starts at luma, and V at luma + chroma.
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
    // The same samples as YV12 (V before U), NV12 (UV pairs) and NV21 (VU pairs).
    std::vector<uint8_t> yv12(i420.size()), nv12(i420.size()), nv21(i420.size());
    std::memcpy(yv12.data(), i420.data(), luma);
    std::memcpy(nv12.data(), i420.data(), luma);
    std::memcpy(nv21.data(), i420.data(), luma);
    std::memcpy(&yv12[luma], &i420[luma + chroma], chroma);
    std::memcpy(&yv12[luma + chroma], &i420[luma], chroma);
    for (size_t i = 0; i < chroma; ++i) {
        // Each U sample goes to the first byte of an NV12 pair and the second byte of an NV21
        // pair; the V samples on the next line go the other way round.
        nv12[luma + 2 * i] = nv21[luma + 2 * i + 1] = i420[luma + i];
        nv12[luma + 2 * i + 1] = nv21[luma + 2 * i] = i420[luma + chroma + i];
    }
    // The format is the only setting that changes between calls, so any difference in the samples
    // comes from how the planes are laid out.
    auto render = [&](PixelFormat f, std::vector<uint8_t>& in) {
        CameraConfig c;
        c.inputWidth = w;
        c.inputHeight = h;
        c.format = f;
        c.circle = {200, 150, 140};
        c.outputWidth = 300;
        c.outputHeight = 200;
        c.tiles = MakeLayout(LayoutKind::kQuad, 300, 200, {0, -30, 80}, PanoramaRange());
        Camera camera(c);
        std::vector<uint8_t> out(PackedFrameBytes(f, 300, 200));
        camera.Render(PackedFrame(f, w, h, in.data(), in.size()), PackedFrame(f, 300, 200, out.data(), out.size()));
        return out;
    };
    const std::vector<uint8_t> a = render(PixelFormat::kI420, i420), b = render(PixelFormat::kYV12, yv12),
                               n = render(PixelFormat::kNV12, nv12), m = render(PixelFormat::kNV21, nv21);
    const size_t ol = 300 * 200, oc = 150 * 100;
    EXPECT_EQ(0, std::memcmp(a.data(), n.data(), ol));
    EXPECT_EQ(0, std::memcmp(a.data(), m.data(), ol));
    // YV12 stores V first, so its U plane begins one chroma plane later than in I420.
    EXPECT_EQ(0, std::memcmp(&a[ol], &b[ol + oc], oc));
    for (size_t i = 0; i < oc; ++i) {
        ASSERT_EQ(a[ol + i], n[ol + 2 * i]);
        ASSERT_EQ(a[ol + oc + i], n[ol + 2 * i + 1]);
        ASSERT_EQ(a[ol + i], m[ol + 2 * i + 1]);
    }
}

TEST(Formats, CallersStridesPerPlaneAreHonoured) {
    const int w = 321, h = 241;
    std::vector<uint8_t> packed = Encoded(PixelFormat::kNV12, w, h);
    Frame tight = PackedFrame(PixelFormat::kNV12, w, h, packed.data(), packed.size());
    // The same frame with padded rows, planes apart in one buffer.
    const int64_t strides[2] = {w + 13, 2 * ((w + 1) / 2) + 7};
    const int rows[2] = {h, (h + 1) / 2};
    // The extra 64 bytes hold a gap of 32 after each plane. Padding and gaps stay 0xEE, so a
    // reader that assumed packed rows or adjoining planes would pick up wrong samples.
    std::vector<uint8_t> padded(static_cast<size_t>(strides[0] * rows[0] + strides[1] * rows[1] + 64), 0xEE);
    // Keeps the format and size of the packed frame; the loop then replaces only where each plane
    // lies.
    Frame loose = tight;
    size_t offset = 0;
    for (int p = 0; p < 2; ++p) {
        loose.planes[p] = {padded.data() + offset, strides[p], static_cast<size_t>(strides[p] * rows[p])};
        for (int y = 0; y < rows[p]; ++y)
            std::memcpy(loose.planes[p].data + y * strides[p], tight.planes[p].data + y * tight.planes[p].stride,
                        tight.planes[p].stride);
        offset += static_cast<size_t>(strides[p] * rows[p]) + 32;
    }
    CameraConfig c;
    c.inputWidth = w;
    c.inputHeight = h;
    c.format = PixelFormat::kNV12;
    c.circle = {160, 120, 118};
    c.outputWidth = 200;
    c.outputHeight = 100;
    c.tiles = MakeLayout(LayoutKind::kDoublePanorama, 200, 100, ViewAngles(), PanoramaRange());
    Camera camera(c);
    std::vector<uint8_t> a(PackedFrameBytes(PixelFormat::kNV12, 200, 100)), b(a.size());
    camera.Render(tight, PackedFrame(PixelFormat::kNV12, 200, 100, a.data(), a.size()));
    // The same camera renders both frames, so the geometry is identical and only the way of
    // addressing the input differs.
    camera.Render(loose, PackedFrame(PixelFormat::kNV12, 200, 100, b.data(), b.size()));
    EXPECT_EQ(a, b);
}
