// Renders a fixed set of views and panoramas through the public interface on
// generated frames and prints one checksum per render, followed by the sines
// and cosines of every angle the render used, as IEEE bit patterns. Built
// natively and for Win32 (run under Wine), the two outputs are compared by
// scripts/test-win32.sh: the renders must agree byte for byte unless the two
// platforms' sin or cos disagree on one of the listed angles.
//
// It uses the flat face, the one that a GCC-built Windows program can reach:
// on Windows it loads hemiview.dll (32-bit or 64-bit) and resolves the
// exported names, natively it calls the functions directly.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hemiview.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct Flat {
    ImageProcessor*(HEMIVIEW_STDCALL* Create)();
    void(HEMIVIEW_STDCALL* Destroy)(ImageProcessor*);
    void(HEMIVIEW_STDCALL* SetParameters)(ImageProcessor*, const ImageProcessorParams*);
    void(HEMIVIEW_STDCALL* SetPanTiltZoom)(ImageProcessor*, double, double, double);
    ImageData*(HEMIVIEW_STDCALL* GetInputImageDirect)(ImageProcessor*);
    ImageData*(HEMIVIEW_STDCALL* GetOutputImageDirect)(ImageProcessor*);
    ImageData*(HEMIVIEW_STDCALL* GetOutputPanoramaImageDirect)(ImageProcessor*);
    void(HEMIVIEW_STDCALL* ProcessImage)(ImageProcessor*);
    void(HEMIVIEW_STDCALL* ProcessPanoramaImage)(ImageProcessor*);
};

Flat flat;

#ifdef _WIN32
// The exported names: decorated __stdcall names in the 32-bit DLL, plain
// names in the 64-bit one.
#ifdef _WIN64
#define FLAT_NAME(name, bytes) "ImageProcessor_" #name
#else
#define FLAT_NAME(name, bytes) "_ImageProcessor_" #name "@" #bytes
#endif

template <typename T>
bool Resolve(HMODULE dll, T& slot, const char* name) {
    FARPROC f = GetProcAddress(dll, name);
    if (!f) std::fprintf(stderr, "hemiview.dll does not export %s\n", name);
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(f));
    return f != nullptr;
}

bool Load() {
    HMODULE dll = LoadLibraryA("hemiview.dll");
    if (!dll) {
        std::fprintf(stderr, "cannot load hemiview.dll\n");
        return false;
    }
    return Resolve(dll, flat.Create, FLAT_NAME(Create, 0)) &&
           Resolve(dll, flat.Destroy, FLAT_NAME(Destroy, 4)) &&
           Resolve(dll, flat.SetParameters, FLAT_NAME(SetParameters, 8)) &&
           Resolve(dll, flat.SetPanTiltZoom, FLAT_NAME(SetPanTiltZoom, 28)) &&
           Resolve(dll, flat.GetInputImageDirect, FLAT_NAME(GetInputImageDirect, 4)) &&
           Resolve(dll, flat.GetOutputImageDirect, FLAT_NAME(GetOutputImageDirect, 4)) &&
           Resolve(dll, flat.GetOutputPanoramaImageDirect, FLAT_NAME(GetOutputPanoramaImageDirect, 4)) &&
           Resolve(dll, flat.ProcessImage, FLAT_NAME(ProcessImage, 4)) &&
           Resolve(dll, flat.ProcessPanoramaImage, FLAT_NAME(ProcessPanoramaImage, 4));
}
#else
bool Load() {
    flat = Flat{ImageProcessor_Create,         ImageProcessor_Destroy,
                ImageProcessor_SetParameters,  ImageProcessor_SetPanTiltZoom,
                ImageProcessor_GetInputImageDirect, ImageProcessor_GetOutputImageDirect,
                ImageProcessor_GetOutputPanoramaImageDirect, ImageProcessor_ProcessImage,
                ImageProcessor_ProcessPanoramaImage};
    return true;
}
#endif

struct Scene {
    const char* name;
    int width, height, stride, bitsPerPixel;
    int centerX, centerY, radius;
    int viewWidth, viewHeight;
    unsigned viewInterpolation;
    int panoramaWidth, panoramaHeight;
    unsigned panoramaInterpolation;
};

struct View {
    double pan, tilt, zoom;
};

const Scene kScenes[] = {
    {"rgb320", 320, 240, 964, 24, 160, 120, 110, 64, 48, 1, 128, 24, 0},
    {"rgb320n", 320, 240, 960, 24, 158, 123, 112, 33, 17, 0, 200, 40, 1},
    {"gray100", 100, 80, 100, 8, 50, 40, 38, 40, 30, 1, 97, 13, 1},
    {"rgba96", 96, 96, 384, 32, 47, 49, 45, 31, 31, 1, 64, 16, 0},
};

const View kViews[] = {
    {0.0, 0.0, 1.0},    {35.0, 40.0, 0.8},  {123.4, -30.0, 1.7}, {270.0, 90.0, 0.5},
    {-45.0, 60.0, 2.5}, {10.0, 20.0, 2.0},  {359.9, 15.0, 0.3},  {180.0, 45.0, 1.0},
};

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint64_t Fnv1a64(const ImageData& image) {
    uint64_t h = 14695981039346656037ull;
    const size_t n = static_cast<size_t>(image.stride) * static_cast<size_t>(image.height);
    for (size_t i = 0; i < n; ++i) h = (h ^ image.data[i]) * 1099511628211ull;
    return h;
}

void PrintTrig(const char* render, const char* what, double angle, bool withCos) {
    std::printf("trig %s %s %016" PRIx64 " sin %016" PRIx64 " %.17g", render, what, Bits(angle), Bits(std::sin(angle)),
                std::sin(angle));
    if (withCos) std::printf(" cos %016" PRIx64 " %.17g", Bits(std::cos(angle)), std::cos(angle));
    std::printf("\n");
}

// The angles of a view, as the view renderer forms them.
void PrintViewTrig(const char* render, const View& v) {
    const double pi = 3.141592653589793;
    double t = v.tilt / 90.0;
    t = t * 30.0;
    t = t / 180.0;
    t = t * pi;
    PrintTrig(render, "tilt", t, true);
    PrintTrig(render, "pan", v.pan / 180.0 * pi, true);
}

// The ring angle of every row and the direction of every column of a panorama.
void PrintPanoramaTrig(const char* render, const Scene& s) {
    const double r = s.radius;
    const int columnStep = static_cast<int>(s.radius * 4.178318229274425) / s.panoramaWidth;
    const int rowStep = s.radius / s.panoramaHeight;
    char what[32];
    for (int row = 0; row < s.panoramaHeight; ++row) {
        double a = (r - static_cast<double>(row * rowStep)) / r;
        a = a * 0.75;
        a = a + 0.1;
        a = a * 3.141592653589793;
        a = a / 2.0;
        std::snprintf(what, sizeof what, "row%d", row);
        PrintTrig(render, what, a, false);
    }
    for (int c = 0; c < s.panoramaWidth; ++c) {
        const double angle = 1.5037593984962405 * static_cast<double>(c * columnStep) / r;
        std::snprintf(what, sizeof what, "col%d", c);
        PrintTrig(render, what, angle, true);
    }
}

void FillFrame(std::vector<unsigned char>& frame, const Scene& s) {
    frame.resize(static_cast<size_t>(s.stride) * s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.stride; ++x)
            frame[static_cast<size_t>(y) * s.stride + x] =
                static_cast<unsigned char>((x * 31 + y * 17 + ((x * y) >> 3)) & 255);
}

void RenderScene(const Scene& s) {
    // The record is zeroed and filled field by field, as a C host does: the
    // flat face needs none of the class members, which the DLL exports only
    // under their Microsoft names.
    alignas(ImageProcessorParams) unsigned char storage[sizeof(ImageProcessorParams)] = {};
    ImageProcessorParams& p = *reinterpret_cast<ImageProcessorParams*>(storage);
    p.inputWidth = s.width;
    p.inputHeight = s.height;
    p.inputStride = s.stride;
    p.inputBitsPerPixel = s.bitsPerPixel;
    p.centerX = s.centerX;
    p.centerY = s.centerY;
    p.radius = s.radius;
    p.allocateInput = true;
    const int bytesPerPixel = s.bitsPerPixel / 8;
    p.outputWidth = s.viewWidth;
    p.outputHeight = s.viewHeight;
    p.outputStride = s.viewWidth * bytesPerPixel;
    p.allocateOutput = true;
    p.cacheOutputMap = true;
    p.outputInterpolation = s.viewInterpolation;
    p.panoramaWidth = s.panoramaWidth;
    p.panoramaHeight = s.panoramaHeight;
    p.panoramaStride = s.panoramaWidth * bytesPerPixel + 2;
    p.allocatePanorama = true;
    p.cachePanoramaMap = true;
    p.panoramaInterpolation = s.panoramaInterpolation;

    std::vector<unsigned char> frame;
    FillFrame(frame, s);
    ImageProcessor* processor = flat.Create();
    flat.SetParameters(processor, &p);
    ImageData& input = *flat.GetInputImageDirect(processor);
    std::memcpy(input.data, frame.data(), frame.size());
    ImageData& view = *flat.GetOutputImageDirect(processor);
    ImageData& panorama = *flat.GetOutputPanoramaImageDirect(processor);
    std::memset(view.data, 0x5A, static_cast<size_t>(view.stride) * view.height);
    std::memset(panorama.data, 0x5A, static_cast<size_t>(panorama.stride) * panorama.height);

    char name[96];
    int index = 0;
    for (const View& v : kViews) {
        flat.SetPanTiltZoom(processor, v.pan, v.tilt, v.zoom);
        // The first pass computes and keeps the map, the second replays it.
        for (const char* pass : {"compute", "replay"}) {
            flat.ProcessImage(processor);
            std::snprintf(name, sizeof name, "%s/view%d/%s", s.name, index, pass);
            std::printf("render %s %016" PRIx64 "\n", name, Fnv1a64(view));
            PrintViewTrig(name, v);
        }
        ++index;
    }
    for (const char* pass : {"compute", "replay"}) {
        flat.ProcessPanoramaImage(processor);
        std::snprintf(name, sizeof name, "%s/panorama/%s", s.name, pass);
        std::printf("render %s %016" PRIx64 "\n", name, Fnv1a64(panorama));
        PrintPanoramaTrig(name, s);
    }
    flat.Destroy(processor);
}

}  // namespace

int main() {
    if (!Load()) return 1;
    for (const Scene& s : kScenes) RenderScene(s);
    return 0;
}
