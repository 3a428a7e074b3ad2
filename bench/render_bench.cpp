// Output megapixels per second of both renderers, on a 1280 x 960 frame of 24
// bits per pixel: computing passes (a view that changes every frame, as while
// the user drags it) and replays of the kept maps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hemiview.h"

namespace {

constexpr int32_t kInputWidth = 1280;
constexpr int32_t kInputHeight = 960;

struct Bench {
    ImageProcessor processor;
    std::vector<unsigned char> frame;

    Bench(int32_t width, int32_t height, uint32_t mode, bool cache, bool panorama) {
        ImageProcessorParams p;
        p.inputWidth = kInputWidth;
        p.inputHeight = kInputHeight;
        p.inputStride = kInputWidth * 3;
        p.inputBitsPerPixel = 24;
        p.centerX = kInputWidth / 2;
        p.centerY = kInputHeight / 2;
        p.radius = 480;
        p.allocateInput = true;
        p.outputWidth = panorama ? 2 : width;
        p.outputHeight = panorama ? 2 : height;
        p.outputStride = p.outputWidth * 3;
        p.allocateOutput = true;
        p.cacheOutputMap = cache;
        p.outputInterpolation = mode;
        p.panoramaWidth = panorama ? width : 2;
        p.panoramaHeight = panorama ? height : 2;
        p.panoramaStride = p.panoramaWidth * 3;
        p.allocatePanorama = true;
        p.cachePanoramaMap = cache;
        p.panoramaInterpolation = mode;
        processor.SetParameters(p);
        frame.resize(static_cast<size_t>(kInputWidth) * kInputHeight * 3);
        uint32_t state = 1;
        for (unsigned char& b : frame) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(state >> 24);
        }
        ImageData record;
        record.width = kInputWidth;
        record.height = kInputHeight;
        record.stride = kInputWidth * 3;
        record.bitsPerPixel = 24;
        record.data = frame.data();
        processor.InputImage(record);
        processor.SetPanTiltZoom(30.0, 40.0, 1.2);
    }
};

void Report(benchmark::State& state, int64_t width, int64_t height) {
    state.counters["Mpix"] =
        benchmark::Counter(static_cast<double>(width * height) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// args: width, height, mode
void ViewCompute(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    Bench b(w, h, static_cast<uint32_t>(state.range(2)), true, false);
    double pan = 30.0;
    for (auto _ : state) {
        pan = pan == 30.0 ? 30.5 : 30.0;  // a new view every frame: every call computes
        b.processor.SetPan(pan);
        b.processor.ProcessImage();
        benchmark::ClobberMemory();
    }
    Report(state, w, h);
}

void ViewReplay(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    Bench b(w, h, static_cast<uint32_t>(state.range(2)), true, false);
    b.processor.ProcessImage();  // fills the map
    for (auto _ : state) {
        b.processor.ProcessImage();
        benchmark::ClobberMemory();
    }
    Report(state, w, h);
}

void PanoramaCompute(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    Bench b(w, h, static_cast<uint32_t>(state.range(2)), false, true);
    for (auto _ : state) {
        b.processor.ProcessPanoramaImage();
        benchmark::ClobberMemory();
    }
    Report(state, w, h);
}

void PanoramaReplay(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    Bench b(w, h, static_cast<uint32_t>(state.range(2)), true, true);
    b.processor.ProcessPanoramaImage();
    for (auto _ : state) {
        b.processor.ProcessPanoramaImage();
        benchmark::ClobberMemory();
    }
    Report(state, w, h);
}

void ViewSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "mode"});
    for (int mode : {0, 1}) {
        b->Args({640, 480, mode});
        b->Args({1280, 960, mode});
    }
    b->Unit(benchmark::kMillisecond);
}

void PanoramaSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "mode"});
    for (int mode : {0, 1}) b->Args({1000, 250, mode});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(ViewCompute)->Apply(ViewSizes);
BENCHMARK(ViewReplay)->Apply(ViewSizes);
BENCHMARK(PanoramaCompute)->Apply(PanoramaSizes);
BENCHMARK(PanoramaReplay)->Apply(PanoramaSizes);

}  // namespace
