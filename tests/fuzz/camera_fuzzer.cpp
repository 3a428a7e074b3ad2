// libFuzzer harness of the camera layer: configurations of any values (lens,
// circle, mount, tiles anywhere, angles including NaN and infinities, every
// pixel format, thread counts), frames of any geometry and strides, and view
// changes between renders. Invalid configurations and frames must raise
// std::invalid_argument; nothing may read or write outside the buffers, which
// are sized exactly as the frames claim so that ASan sees any overrun.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

// Turns the fuzzer's input into typed values. It borrows the data, and once that is used up U8
// yields 0, so a short input still gives a complete configuration.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Takes two bytes as a number from 0 to 65535 and wraps it into lo..hi, both included. For
    // Int(-1, 160) there are 162 values, so 200 becomes 200 % 162 - 1 = 37. An exhausted input
    // gives lo; hi must not be below lo.
    int Int(int lo, int hi) { return lo + static_cast<int>((U8() | U8() << 8) % static_cast<unsigned>(hi - lo + 1)); }
    // The first byte may select NaN, an infinity or an exact 0; otherwise two more bytes are
    // scaled linearly over lo..hi. For Real(-10, 370), 13107 is a fifth of 65535 and gives 66. The
    // special values ignore the range, so callers can get them whatever bounds they pass.
    double Real(double lo, double hi) {
        const uint8_t kind = U8();
        if (kind == 250) return std::numeric_limits<double>::quiet_NaN();
        if (kind == 251) return std::numeric_limits<double>::infinity();
        if (kind == 252) return -std::numeric_limits<double>::infinity();
        if (kind == 253) return 0;
        return lo + (hi - lo) * ((U8() | U8() << 8) / 65535.0);
    }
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

OwnedFrame MakeFrame(Bytes& in, PixelFormat format, int width, int height) {
    OwnedFrame f;
    f.frame.format = format;
    f.frame.width = width;
    f.frame.height = height;
    const int count = PlaneCount(format);
    f.planes.resize(count);
    for (int p = 0; p < count; ++p) {
        const int64_t row = static_cast<int64_t>(PlaneWidth(format, width, p)) * BytesPerPixel(format, p);
        const int64_t rows = PlaneHeight(format, height, p);
        // The stride can be up to 2 bytes shorter than a row, or padded by up to 5.
        const int64_t stride = row + in.Int(-2, 5);
        // The last row needs no padding: 4 rows of 12 bytes at stride 14 take 14 * 3 + 12 = 54
        // bytes. The size then varies by 2 either way, so buffers slightly too small occur too,
        // and a negative result becomes 0.
        const int64_t size = std::max<int64_t>(0, stride * (rows - 1) + row + in.Int(-2, 2));
        f.planes[p].assign(static_cast<size_t>(size), static_cast<uint8_t>(in.U8()));
        f.frame.planes[p].data = size > 0 ? f.planes[p].data() : nullptr;
        f.frame.planes[p].stride = stride;
        f.frame.planes[p].size = static_cast<size_t>(size);
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    CameraConfig c;
    // The upper bounds of the enum draws are plain numbers; an enumerator numbered above its bound
    // is not reached until the bound is raised.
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
        // Tiles may start left of or above the output and reach past its far edges.
        t.x = in.Int(-2, 96);
        t.y = in.Int(-2, 72);
        t.width = in.Int(-1, 96);
        t.height = in.Int(-1, 72);
        // View and panorama are both filled whatever the kind.
        t.view = {in.Real(-720, 720), in.Real(-100, 100), in.Real(-10, 190)};
        t.panorama = {in.Real(-720, 720), in.Real(-10, 370), in.Real(-100, 100), in.Real(-100, 100),
                      static_cast<Projection>(in.Int(0, 1))};
        if (in.U8() & 1) t.raw = ClassicPtz{in.Real(-720, 720), in.Real(-200, 200), in.Real(-1, 5)};
        c.tiles.push_back(t);
    }
    if (in.U8() & 1) {
        const LayoutKind kind = static_cast<LayoutKind>(in.Int(0, 3));
        try {
            // A layout replaces the tiles drawn above.
            c.tiles = MakeLayout(kind, c.outputWidth, c.outputHeight, {in.Real(-400, 400), in.Real(-90, 90), in.Real(1, 170)},
                                 {in.Real(-400, 400), in.Real(1, 360), in.Real(-89, 0), in.Real(0, 89), Projection::kEquirectangular});
        } catch (const std::invalid_argument&) {
            return 0;
        }
    }
    std::unique_ptr<Camera> camera;
    try {
        // Only std::invalid_argument counts as a refusal; another exception type escapes and
        // libFuzzer reports it as a crash.
        camera.reset(new Camera(c));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // All rounds share one camera, so a view set in one round is in force for the next round's
    // render. More is asked only between rounds; a round that runs out of input finishes on zeros.
    for (int round = 0; round < 4 && in.More(); ++round) {
        // Mostly frames that fit, sometimes of another format or size.
        const bool fit = (in.U8() & 3) != 0;
        // Input and output share the drawn format, even when it is not the configured one.
        const PixelFormat format = fit ? c.format : static_cast<PixelFormat>(in.Int(0, 14));
        OwnedFrame input = MakeFrame(in, format, fit ? c.inputWidth : in.Int(1, 160), fit ? c.inputHeight : in.Int(1, 120));
        OwnedFrame output = MakeFrame(in, format, fit ? c.outputWidth : in.Int(1, 96), fit ? c.outputHeight : in.Int(1, 72));
        try {
            camera->Render(input.frame, output.frame);
        } catch (const FrameError&) {
        }
        try {
            // At most 4 tiles are drawn by hand, so index 4 lies past the end of such a list.
            const size_t tile = static_cast<size_t>(in.Int(0, 4));
            camera->SetView(tile, {in.Real(-720, 720), in.Real(-100, 100), in.Real(-10, 190)});
        } catch (const std::invalid_argument&) {
        }
        double x, y;
        try {
            // The coordinates reach beyond the largest output of 96 by 72. The results in x and y
            // are not read; the call itself is the test.
            camera->SourcePoint(static_cast<size_t>(in.Int(0, 4)), in.Real(-10, 100), in.Real(-10, 80), &x, &y);
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
