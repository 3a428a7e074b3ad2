/* Uses the flat face of an installed hemiview from C: the same renders as
 * consumer.cpp, so both print the same checksums. */
#include <hemiview.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Hashes whole rows, stride times height, so padding would count too. The strides used here are
   exactly three bytes per pixel (80 * 3 = 240, 160 * 3 = 480), which leaves none. */
static uint32_t Fnv1a(const ImageData* image) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < image->stride * image->height; ++i) h = (h ^ image->data[i]) * 16777619u;
    return h;
}

int main(void) {
    ImageProcessorParams params;
    /* Members not assigned below stay zero or false. */
    memset(&params, 0, sizeof params);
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

    ImageProcessor* processor = ImageProcessor_Create();
    ImageProcessor_SetParameters(processor, &params);
    ImageData* input = ImageProcessor_GetInputImageDirect(processor);
    /* i / 600 is the row number, which shifts the pattern by one more in each row: byte 600 is
       4200 + 1, stored as 105. The formula must stay equal to the one in consumer.cpp or the
       checksums part. */
    for (int i = 0; i < input->stride * input->height; ++i) input->data[i] = (unsigned char)(i * 7 + i / 600);
    ImageProcessor_SetPanTiltZoom(processor, 30.0, 40.0, 0.8);
    ImageProcessor_ProcessImage(processor);
    ImageProcessor_ProcessPanoramaImage(processor);
    double pan = 0, tilt = 0, zoom = 0;
    ImageProcessor_GetPanTiltZoom(processor, &pan, &tilt, &zoom);
    /* Compared exactly, since the values must come back as given, even after both renders. */
    if (pan != 30.0 || tilt != 40.0 || zoom != 0.8) {
        fprintf(stderr, "consumer: view direction not kept\n");
        return 1;
    }
    /* Both records are reached through the processor, so they are hashed before it is destroyed. */
    printf("view %08x panorama %08x\n", (unsigned)Fnv1a(ImageProcessor_GetOutputImageDirect(processor)),
           (unsigned)Fnv1a(ImageProcessor_GetOutputPanoramaImageDirect(processor)));
    ImageProcessor_Destroy(processor);
    return 0;
}
