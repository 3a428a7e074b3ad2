/*
 * Describes how pixel formats lie in memory and builds frames over a caller's buffer. Questions
 * about a format pass through InfoOf, which rejects unknown values and returns a shared constant
 * layout that drives the size and plane code. PackedFrame first has PackedFrameBytes prove that
 * the total fits in size_t, then lays the planes end to end. PlaneFault instead judges a plane
 * that already has a buffer and a stride, and reports by message rather than by throwing.
 */
#include "camera/formats.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace hemiview {
namespace {

// The fields are the plane count, then bytes per pixel and shift for three plane slots, then yuv.
// Slots past the plane count are zero fillers. Grey uses this layout with yuv false, so its black
// is 0 in either colour range.
const FormatInfo kPacked1 = {1, {{1, 0}, {0, 0}, {0, 0}}, false};
const FormatInfo kPacked3 = {1, {{3, 0}, {0, 0}, {0, 0}}, false};
const FormatInfo kPacked4 = {1, {{4, 0}, {0, 0}, {0, 0}}, false};
const FormatInfo kPlanar = {3, {{1, 0}, {1, 1}, {1, 1}}, true};
// Chroma is one half-size plane with U and V side by side, hence two bytes per pixel there.
const FormatInfo kSemiPlanar = {2, {{1, 0}, {2, 1}, {0, 0}}, true};

// Where alpha or padding sits in a four-byte pixel, or -1.
int AlphaIndex(PixelFormat format) {
    switch (format) {
        case PixelFormat::kRGBA: case PixelFormat::kBGRA: case PixelFormat::kRGBx: case PixelFormat::kBGRx:
            return 3;
        case PixelFormat::kARGB: case PixelFormat::kABGR: case PixelFormat::kxRGB: case PixelFormat::kxBGR:
            return 0;
        default:
            return -1;
    }
}

void CheckFormat(PixelFormat format) {
    // The unsigned cast turns a negative value into a huge one, so a single comparison rejects
    // both ends.
    if (static_cast<unsigned>(format) > static_cast<unsigned>(PixelFormat::kNV21))
        throw std::invalid_argument("unknown pixel format " + std::to_string(static_cast<int>(format)));
}

}  // namespace

const FormatInfo& InfoOf(PixelFormat format) {
    CheckFormat(format);
    switch (format) {
        case PixelFormat::kGray8: return kPacked1;
        case PixelFormat::kRGB: case PixelFormat::kBGR: return kPacked3;
        case PixelFormat::kI420: case PixelFormat::kYV12: return kPlanar;
        case PixelFormat::kNV12: case PixelFormat::kNV21: return kSemiPlanar;
        // A value that passes CheckFormat and has no case above is taken as four-byte packed, so a
        // new format of another layout needs its own case.
        default: return kPacked4;
    }
}

void BlackSample(PixelFormat format, ColorRange range, int plane, uint8_t black[4]) {
    const FormatInfo& info = InfoOf(format);
    // Four bytes are written whatever the pixel size, because BlackIsZero reads all four.
    for (int k = 0; k < 4; ++k) black[k] = 0;
    if (info.yuv) {
        const uint8_t value = plane == 0 ? (range == ColorRange::kLimited ? 16 : 0) : 128;
        for (int k = 0; k < 4; ++k) black[k] = value;
        return;
    }
    const int alpha = AlphaIndex(format);
    if (alpha >= 0) black[alpha] = 255;
}

bool BlackIsZero(PixelFormat format, ColorRange range, int plane) {
    uint8_t black[4];
    BlackSample(format, range, plane, black);
    return black[0] == 0 && black[1] == 0 && black[2] == 0 && black[3] == 0;
}

int PlaneCount(PixelFormat format) { return InfoOf(format).planes; }

int BytesPerPixel(PixelFormat format, int plane) {
    const FormatInfo& info = InfoOf(format);
    if (plane < 0 || plane >= info.planes) throw std::invalid_argument("no such plane");
    return info.plane[plane].bytesPerPixel;
}

int PlaneWidth(PixelFormat format, int width, int plane) {
    const FormatInfo& info = InfoOf(format);
    if (plane < 0 || plane >= info.planes) throw std::invalid_argument("no such plane");
    const int shift = info.plane[plane].shift;
    // Rounds up so that an odd last column keeps its chroma sample: width 5 at shift 1 gives (5 +
    // 1) >> 1 = 3. The 64-bit sum keeps the largest int from overflowing.
    return static_cast<int>((static_cast<int64_t>(width) + (1 << shift) - 1) >> shift);
}

int PlaneHeight(PixelFormat format, int height, int plane) { return PlaneWidth(format, height, plane); }

std::string PlaneFault(const Plane& plane, int64_t rowBytes, int64_t rows) {
    if (plane.data == nullptr) return "has no data";
    // As rowBytes is at least 1, this also turns away negative strides, which the unsigned cast
    // below would make huge.
    if (plane.stride < rowBytes)
        return "has a stride of " + std::to_string(plane.stride) + " bytes, shorter than its row of " +
               std::to_string(rowBytes);
    uint64_t need = 0;
    uintptr_t end = 0;
    // The last row counts without its padding: 3 rows of 5 bytes at a stride of 8 need 8 * 2 + 5 =
    // 21. The SIZE_MAX test matters where size_t is narrower than 64 bits.
    if (!CheckedMul<uint64_t>(static_cast<uint64_t>(plane.stride), static_cast<uint64_t>(rows - 1), &need) ||
        !CheckedAdd<uint64_t>(need, static_cast<uint64_t>(rowBytes), &need) || need > SIZE_MAX ||
        !CheckedAdd<uintptr_t>(reinterpret_cast<uintptr_t>(plane.data), static_cast<uintptr_t>(need), &end))
        return "has a stride of " + std::to_string(plane.stride) + " bytes: its " + std::to_string(rows) +
               " rows would span more bytes than memory has";
    if (plane.size < need)
        return "holds " + std::to_string(plane.size) + " bytes, its " + std::to_string(rows) + " rows at a stride of " +
               std::to_string(plane.stride) + " bytes need " + std::to_string(need);
    return std::string();
}

// Sums the planes without row padding. A 5x3 I420 frame takes 15 + 6 + 6 = 27 bytes, its chroma
// planes being 3x2.
size_t PackedFrameBytes(PixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("frame sizes must be positive");
    const FormatInfo& info = InfoOf(format);
    size_t total = 0;
    for (int p = 0; p < info.planes; ++p) {
        size_t bytes = 0;
        if (!CheckedMul<size_t>(static_cast<size_t>(PlaneWidth(format, width, p)),
                                static_cast<size_t>(info.plane[p].bytesPerPixel), &bytes) ||
            !CheckedMul<size_t>(bytes, static_cast<size_t>(PlaneHeight(format, height, p)), &bytes) ||
            !CheckedAdd<size_t>(total, bytes, &total))
            throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " " +
                                        Name(format) + " frame has more bytes than memory has");
    }
    return total;
}

Frame PackedFrame(PixelFormat format, int width, int height, uint8_t* data, size_t size) {
    const size_t need = PackedFrameBytes(format, width, height);
    // A null pointer counts as an empty buffer. A buffer larger than needed is accepted and its
    // tail left out of the planes.
    if (data == nullptr || size < need)
        throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " " +
                                    Name(format) + " frame needs " + std::to_string(need) + " bytes, the buffer has " +
                                    std::to_string(data == nullptr ? 0 : size));
    const FormatInfo& info = InfoOf(format);
    Frame frame;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    size_t offset = 0;
    for (int p = 0; p < info.planes; ++p) {
        // Each product is a part of `need`, which PackedFrameBytes computed checked.
        const int64_t stride = static_cast<int64_t>(PlaneWidth(format, width, p)) * info.plane[p].bytesPerPixel;
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(PlaneHeight(format, height, p));
        // The planes point into the caller's buffer and no pixels are copied, so the buffer must
        // outlive the frame's use. For 5x3 I420 the offsets are 0, 15 and 21.
        frame.planes[p].data = data + offset;
        frame.planes[p].stride = stride;
        frame.planes[p].size = bytes;
        offset += bytes;
    }
    return frame;
}

}  // namespace hemiview
