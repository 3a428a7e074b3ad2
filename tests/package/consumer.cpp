// Uses the class face of an installed hemiview: renders a view and a panorama
// of a generated frame and prints a checksum of each.
#include <hemiview.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// Must hash the same bytes in the same order as the C version, because the two programs are
// expected to print equal checksums.
static uint32_t Fnv1a(const ImageData& image) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < image.stride * image.height; ++i) h = (h ^ image.data[i]) * 16777619u;
    return h;
}

// Stops at the first byte that is not zero. A record with no bytes gives false and so counts as
// not rendered.
static bool AnyNonZero(const ImageData& image) {
    for (int i = 0; i < image.stride * image.height; ++i)
        if (image.data[i] != 0) return true;
    return false;
}

int main() {
    ImageProcessorParams params;
    params.inputWidth = 200;
    params.inputHeight = 150;
    params.inputStride = 600;
    params.inputBitsPerPixel = 24;
    params.centerX = 100;
    params.centerY = 75;
    params.radius = 70;
    params.allocateInput = true;
    params.outputWidth = 80;
    params.outputHeight = 60;
    params.outputStride = 240;
    params.allocateOutput = true;
    params.outputInterpolation = 1;
    params.panoramaWidth = 160;
    params.panoramaHeight = 30;
    params.panoramaStride = 480;
    params.allocatePanorama = true;

    ImageProcessor processor;
    processor.SetParameters(params);
    ImageData& input = processor.GetInputImageDirect();
    // Writes straight into the processor's input record, so no InputImage call is needed before
    // rendering.
    for (int i = 0; i < input.stride * input.height; ++i) input.data[i] = static_cast<unsigned char>(i * 7 + i / 600);
    processor.SetPanTiltZoom(30.0, 40.0, 0.8);
    processor.ProcessImage();
    processor.ProcessPanoramaImage();

    ImageData view;
    // The view is fetched into a record of the host while the panorama is read in place. The C
    // program reads both in place, so equal checksums also show that the two ways agree.
    processor.OutputImage(view);
    const ImageData& panorama = processor.GetOutputPanoramaImageDirect();
    // A blank image would still hash to a steady value, so the checksum alone would not reveal it.
    if (!AnyNonZero(view) || !AnyNonZero(panorama)) {
        std::fprintf(stderr, "consumer: nothing was rendered\n");
        return 1;
    }
    std::printf("view %08x panorama %08x\n", static_cast<unsigned>(Fnv1a(view)), static_cast<unsigned>(Fnv1a(panorama)));
    return 0;
}
