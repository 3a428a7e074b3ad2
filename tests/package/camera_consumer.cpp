// Uses the camera layer of an installed hemiview: renders a quad layout of a
// generated frame and prints a checksum of it.
#include <hemiview_camera.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

int main() {
    using namespace hemiview;
    const int width = 320, height = 240;
    std::vector<uint8_t> in(PackedFrameBytes(PixelFormat::kI420, width, height));
    // Seven is odd, so i * 7 runs through all 256 byte values before repeating; i >> 9 moves the
    // pattern on by one every 512 bytes. Byte 512 is therefore 1 where byte 0 is 0.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    CameraConfig config;
    config.inputWidth = width;
    config.inputHeight = height;
    config.format = PixelFormat::kI420;
    config.circle = {160, 120, 115};
    config.outputWidth = 200;
    config.outputHeight = 150;
    config.threads = 2;
    config.tiles = MakeLayout(LayoutKind::kQuad, 200, 150, ViewAngles(), PanoramaRange());
    Camera camera(config);
    std::vector<uint8_t> out(PackedFrameBytes(PixelFormat::kI420, 200, 150));
    camera.Render(PackedFrame(PixelFormat::kI420, width, height, in.data(), in.size()),
                  PackedFrame(PixelFormat::kI420, 200, 150, out.data(), out.size()));
    // FNV-1a over the output bytes; the unsigned product wraps modulo 2^32.
    uint32_t h = 2166136261u;
    for (uint8_t b : out) h = (h ^ b) * 16777619u;
    try {
        // Only the lens differs from the configuration that just rendered, so the throw must come
        // from the zero field of view.
        config.lens.fov = 0;
        Camera bad(config);
        return 1;
    } catch (const std::invalid_argument&) {
    }
    std::printf("camera %08x\n", h);
    return 0;
}
