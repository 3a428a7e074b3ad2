// Frames of the camera layer kept by a test: tightly packed bytes of one
// format and size, described to the layer as a Frame.
#pragma once

#include <cstdint>
#include <vector>

#include "hemiview_camera.h"

namespace hvtest {

struct CameraBuffer {
    hemiview::PixelFormat format;
    int width, height;
    std::vector<uint8_t> bytes;
    CameraBuffer(hemiview::PixelFormat f, int w, int h, uint8_t fill = 0)
        : format(f), width(w), height(h), bytes(hemiview::PackedFrameBytes(f, w, h), fill) {}
    hemiview::Frame frame() { return hemiview::PackedFrame(format, width, height, bytes.data(), bytes.size()); }
};

}  // namespace hvtest
