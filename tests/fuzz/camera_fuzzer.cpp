// libFuzzer harness of the camera layer: configurations of any values (lens,
// circle, mount, tiles anywhere, angles including NaN and infinities, every
// pixel format, thread counts), frames of any geometry and strides, and view
// changes between renders; frames whose strides and sizes come from the whole
// 64-bit range, their buffers as large as a careless host would compute (the
// product wrapping round) so that a check that wraps too lets ASan see the
// overrun; circle detection on the same frames; the default-size functions
// with every double, NaN and infinities among them. Invalid configurations
// and frames must raise std::invalid_argument; nothing may read or write
// outside the buffers, which are sized exactly as the frames claim.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    int Int(int lo, int hi) { return lo + static_cast<int>((U8() | U8() << 8) % static_cast<unsigned>(hi - lo + 1)); }
    double Real(double lo, double hi) {
        const uint8_t kind = U8();
        if (kind == 250) return std::numeric_limits<double>::quiet_NaN();
        if (kind == 251) return std::numeric_limits<double>::infinity();
        if (kind == 252) return -std::numeric_limits<double>::infinity();
        if (kind == 253) return 0;
        return lo + (hi - lo) * ((U8() | U8() << 8) / 65535.0);
    }
    uint64_t U64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | U8();
        return v;
    }
    // Any double: every bit pattern, NaNs, infinities and subnormals among them.
    double AnyReal() {
        const uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    int AnyInt() { return static_cast<int>(static_cast<uint32_t>(U64())); }
    bool More() const { return pos_ < size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// One plane buffer per plane, exactly as large as the frame says.
struct OwnedFrame {
    // Its plane pointers refer to the buffers in planes. Moving the struct keeps them valid, while
    // a copy would still point into the original's buffers.
    Frame frame;
    std::vector<std::vector<uint8_t>> planes;
};

// The largest buffer a plane gets; a frame that claims more gets a small
// buffer and the true, small size, so the camera must refuse it.
constexpr uint64_t kMaxPlaneBytes = uint64_t{1} << 22;

OwnedFrame MakeFrame(Bytes& in, PixelFormat format, int width, int height) {
    OwnedFrame f;
    f.frame.format = format;
    f.frame.width = width;
    f.frame.height = height;
    const int count = PlaneCount(format);
    f.planes.resize(count);
    const bool wild = (in.U8() & 7) == 0;
    for (int p = 0; p < count; ++p) {
        // Sizes as a host computes them in wrapping 64-bit arithmetic.
        const uint64_t row = static_cast<uint64_t>(static_cast<int64_t>(PlaneWidth(format, width, p)) *
                                                   BytesPerPixel(format, p));
        const uint64_t rows = static_cast<uint64_t>(static_cast<int64_t>(PlaneHeight(format, height, p)));
        const uint64_t stride = wild ? in.U64() >> (in.U8() & 63) : row + in.Int(-2, 5);
        uint64_t size = stride * (rows - 1) + row + in.Int(-2, 2);
        if (static_cast<int64_t>(size) < 0) size = 0;
        if (size > kMaxPlaneBytes) size = in.U8();
        f.planes[p].assign(static_cast<size_t>(size), static_cast<uint8_t>(in.U8()));
        f.frame.planes[p].data = size > 0 ? f.planes[p].data() : nullptr;
        f.frame.planes[p].stride = static_cast<int64_t>(stride);
        f.frame.planes[p].size = static_cast<size_t>(size);
    }
    return f;
}

// The default sizes and ranges must answer or raise std::invalid_argument,
// whatever the doubles and sizes.
void DefaultSizes(Bytes& in) {
    Lens lens;
    lens.model = static_cast<LensModel>(in.Int(0, 5));
    lens.fov = in.U8() & 1 ? in.AnyReal() : in.Real(-10, 370);
    lens.focal = in.AnyReal();
    for (double& k : lens.k) k = in.U8() & 1 ? in.AnyReal() : in.Real(-0.5, 0.5);
    const Circle circle = {in.AnyReal(), in.AnyReal(), in.U8() & 1 ? in.AnyReal() : in.Real(-5, 1e10)};
    const Mount mount = static_cast<Mount>(in.Int(0, 2));
    PanoramaRange range;
    try {
        range = DefaultPanoramaRange(lens, mount);
    } catch (const std::invalid_argument&) {
    }
    if (in.U8() & 1) range = {in.AnyReal(), in.AnyReal(), in.AnyReal(), in.AnyReal(), Projection::kEquirectangular};
    try {
        ClassicPanoramaSize(circle);
    } catch (const std::invalid_argument&) {
    }
    try {
        DefaultPanoramaSize(lens, circle, mount, range);
    } catch (const std::invalid_argument&) {
    }
    try {
        DefaultLayoutSize(static_cast<LayoutKind>(in.Int(0, 3)), lens, circle, mount, range, in.AnyInt(), in.AnyInt());
    } catch (const std::invalid_argument&) {
    }
    try {
        PackedFrameBytes(static_cast<PixelFormat>(in.Int(0, 14)), in.AnyInt(), in.AnyInt());
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    if (in.U8() == 0) {
        DefaultSizes(in);
        return 0;
    }
    CameraConfig c;
    c.format = static_cast<PixelFormat>(in.Int(0, 14));
    c.inputWidth = in.Int(-1, 160);
    c.inputHeight = in.Int(-1, 120);
    c.circle = {in.Real(-50, 200), in.Real(-50, 150), in.Real(-5, 150)};
    c.lens.model = static_cast<LensModel>(in.Int(0, 5));
    c.lens.fov = in.Real(-10, 370);
    c.lens.focal = in.Real(-10, 200);
    for (double& k : c.lens.k) k = in.Real(-0.5, 0.5);
    c.mount = static_cast<Mount>(in.Int(0, 2));
    c.interpolation = static_cast<Interpolation>(in.Int(0, 1));
    c.range = static_cast<ColorRange>(in.Int(0, 1));
    c.threads = in.Int(-1, 4);
    c.outputWidth = in.Int(-1, 96);
    c.outputHeight = in.Int(-1, 72);
    const int tiles = in.Int(0, 4);
    for (int i = 0; i < tiles; ++i) {
        Tile t;
        t.kind = in.U8() & 1 ? Tile::Kind::kPanorama : Tile::Kind::kView;
        t.x = in.Int(-2, 96);
        t.y = in.Int(-2, 72);
        t.width = in.Int(-1, 96);
        t.height = in.Int(-1, 72);
        t.view = {in.Real(-720, 720), in.Real(-100, 100), in.Real(-10, 190)};
        t.panorama = {in.Real(-720, 720), in.Real(-10, 370), in.Real(-100, 100), in.Real(-100, 100),
                      static_cast<Projection>(in.Int(0, 1))};
        if (in.U8() & 1) t.raw = ClassicPtz{in.Real(-720, 720), in.Real(-200, 200), in.Real(-1, 5)};
        c.tiles.push_back(t);
    }
    if (in.U8() & 1) {
        const LayoutKind kind = static_cast<LayoutKind>(in.Int(0, 3));
        try {
            c.tiles = MakeLayout(kind, c.outputWidth, c.outputHeight, {in.Real(-400, 400), in.Real(-90, 90), in.Real(1, 170)},
                                 {in.Real(-400, 400), in.Real(1, 360), in.Real(-89, 0), in.Real(0, 89), Projection::kEquirectangular});
        } catch (const std::invalid_argument&) {
            return 0;
        }
    }
    std::unique_ptr<Camera> camera;
    try {
        camera.reset(new Camera(c));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    for (int round = 0; round < 4 && in.More(); ++round) {
        // Mostly frames that fit, sometimes of another format or size.
        const bool fit = (in.U8() & 3) != 0;
        const PixelFormat format = fit ? c.format : static_cast<PixelFormat>(in.Int(0, 14));
        // Frames that do not fit may claim any size at all.
        const bool any = !fit && (in.U8() & 1);
        OwnedFrame input = MakeFrame(in, format, fit ? c.inputWidth : any ? in.AnyInt() : in.Int(1, 160),
                                     fit ? c.inputHeight : any ? in.AnyInt() : in.Int(1, 120));
        OwnedFrame output = MakeFrame(in, format, fit ? c.outputWidth : in.Int(1, 96), fit ? c.outputHeight : in.Int(1, 72));
        try {
            camera->Render(input.frame, output.frame);
        } catch (const FrameError&) {
        }
        if (round == 0) {
            try {
                DetectCircle(input.frame);
            } catch (const FrameError&) {
            }
        }
        try {
            const size_t tile = static_cast<size_t>(in.Int(0, 4));
            camera->SetView(tile, {in.Real(-720, 720), in.Real(-100, 100), in.Real(-10, 190)});
        } catch (const std::invalid_argument&) {
        }
        double x, y;
        try {
            camera->SourcePoint(static_cast<size_t>(in.Int(0, 4)), in.Real(-10, 100), in.Real(-10, 80), &x, &y);
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
