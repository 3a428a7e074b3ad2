#include "render.h"

#include <hemiview.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvtool {

namespace {

constexpr double kPi = 3.141592653589793;
// The panorama's column step is truncate(radius * kPanoramaTurn) / width
// whole pixels of arc on the ring of 0.665 radius.
constexpr double kPanoramaTurn = 4.178318229274425;
// Source rows are kept in 16 signed bits in the maps.
constexpr int kMaxInputSide = 32767;

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

Size DefaultViewSize(int inputWidth, int inputHeight) {
    Size size;
    size.width = std::max(2, inputWidth / 2);
    size.height = std::max(2, inputHeight / 2);
    return size;
}

int MaxPanoramaWidth(int radius) { return static_cast<int>(radius * kPanoramaTurn); }

Size DefaultPanoramaSize(int radius) {
    Size size;
    size.width = std::max(1, MaxPanoramaWidth(radius));
    size.height = std::max(1, radius);
    return size;
}

double ZoomForFieldOfView(double fovDegrees, int viewWidth, int inputWidth, int radius) {
    if (!(fovDegrees > 0 && fovDegrees < 180)) throw UsageError("--fov must lie between 0 and 180 degrees");
    int halfWidth = viewWidth / 2;
    int ratio = viewWidth > 0 ? inputWidth / viewWidth : 0;
    double span = static_cast<double>(halfWidth) * ratio;
    return span / (radius * std::tan(fovDegrees / 2 / 180 * kPi));
}

void CheckGeometry(const RenderSettings& settings, int inputWidth, int inputHeight, const Circle& circle) {
    if (inputWidth > kMaxInputSide || inputHeight > kMaxInputSide)
        throw UsageError("the input " + SizeText(inputWidth, inputHeight) + " is too large (at most " +
                         std::to_string(kMaxInputSide) + " pixels a side)");
    if (circle.radius < 1) throw UsageError("--radius must be at least 1");
    const Size& size = settings.size;
    if (settings.output == Output::kView) {
        if (size.width > inputWidth || size.height > inputHeight)
            throw UsageError("--size " + SizeText(size.width, size.height) + " is larger than the input " +
                             SizeText(inputWidth, inputHeight) + ": a view can be at most the input's size");
        if (size.width < 2 || size.height < 2)
            throw UsageError("--size " + SizeText(size.width, size.height) + " is too small: at least 2x2");
    } else {
        int maxWidth = MaxPanoramaWidth(circle.radius);
        if (size.width > maxWidth)
            throw UsageError("--size " + SizeText(size.width, size.height) + ": a panorama of radius " +
                             std::to_string(circle.radius) + " can be at most " + std::to_string(maxWidth) +
                             " wide");
        if (size.height > circle.radius)
            throw UsageError("--size " + SizeText(size.width, size.height) + ": a panorama of radius " +
                             std::to_string(circle.radius) + " can be at most " + std::to_string(circle.radius) +
                             " high");
    }
}

Dewarper::Dewarper(int inputWidth, int inputHeight, int channels, const Circle& circle,
                   const RenderSettings& settings, bool cacheMaps)
    : settings_(settings),
      channels_(channels),
      processor_(new ImageProcessor) {
    ImageProcessorParams params;
    params.inputWidth = inputWidth;
    params.inputHeight = inputHeight;
    params.inputStride = inputWidth * channels;
    params.inputBitsPerPixel = 8 * channels;
    params.centerX = circle.centerX;
    params.centerY = circle.centerY;
    params.radius = circle.radius;
    params.allocateInput = false;
    bool view = settings.output == Output::kView;
    const Size& size = settings.size;
    params.outputWidth = view ? size.width : 0;
    params.outputHeight = view ? size.height : 0;
    params.outputStride = view ? size.width * channels : 0;
    params.allocateOutput = false;
    params.cacheOutputMap = view && cacheMaps;
    params.outputInterpolation = static_cast<uint32_t>(settings.interpolation);
    params.panoramaWidth = view ? 0 : size.width;
    params.panoramaHeight = view ? 0 : size.height;
    params.panoramaStride = view ? 0 : size.width * channels;
    params.allocatePanorama = false;
    params.cachePanoramaMap = !view && cacheMaps;
    params.panoramaInterpolation = static_cast<uint32_t>(settings.interpolation);
    processor_->SetParameters(params);
}

Dewarper::~Dewarper() {
    // The records borrow the caller's memory: let them forget it.
    processor_->GetInputImageDirect().data = nullptr;
    processor_->GetOutputImageDirect().data = nullptr;
    processor_->GetOutputPanoramaImageDirect().data = nullptr;
}

size_t Dewarper::outputBytes() const {
    return static_cast<size_t>(settings_.size.width) * settings_.size.height * channels_;
}

void Dewarper::Render(const uint8_t* frame, const ViewDirection& view, uint8_t* target) {
    ImageData& input = processor_->GetInputImageDirect();
    input.data = const_cast<uint8_t*>(frame);
    input.ownsData = false;
    if (settings_.output == Output::kView) {
        ImageData& output = processor_->GetOutputImageDirect();
        output.data = target;
        output.ownsData = false;
        processor_->SetPanTiltZoom(view.pan, view.tilt, view.zoom);
        processor_->ProcessImage();
    } else {
        ImageData& output = processor_->GetOutputPanoramaImageDirect();
        output.data = target;
        output.ownsData = false;
        processor_->ProcessPanoramaImage();
    }
}

Image Render(const Image& input, const Circle& circle, const RenderSettings& settings, const ViewDirection& view) {
    Dewarper dewarper(input.width, input.height, input.channels, circle, settings, false);
    Image result(settings.size.width, settings.size.height, input.channels);
    dewarper.Render(input.pixels.data(), view, result.pixels.data());
    return result;
}

}  // namespace hvtool
