// A frame renders without allocating, whatever the layout, format or thread
// count: the pool, the maps and the job list are set up once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "hemiview_camera.h"

namespace {
std::atomic<long> allocations{0};
}

// Every plain form of new and delete is replaced together, so that memory
// always goes back the way it came (sanitizers check the pairing).
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace hemiview;

TEST(Allocation, RendersAllocateNothing) {
    for (PixelFormat f : {PixelFormat::kRGBA, PixelFormat::kNV12}) {
        for (LensModel lens : {LensModel::kEquidistant, LensModel::kClassic}) {
            for (int threads : {1, 3}) {
                CameraConfig c;
                c.inputWidth = 640;
                c.inputHeight = 480;
                c.format = f;
                c.lens.model = lens;
                c.circle = {320, 240, 230};
                c.threads = threads;
                c.outputWidth = 400;
                c.outputHeight = 300;
                c.tiles = MakeLayout(LayoutKind::kQuad, 400, 300, ViewAngles(), PanoramaRange());
                Camera camera(c);
                std::vector<uint8_t> in(PackedFrameBytes(f, 640, 480), 100), out(PackedFrameBytes(f, 400, 300));
                const Frame fi = PackedFrame(f, 640, 480, in.data(), in.size());
                const Frame fo = PackedFrame(f, 400, 300, out.data(), out.size());
                camera.Render(fi, fo);
                const long before = allocations.load();
                camera.Render(fi, fo);                       // replays
                camera.SetView(1, {100, -30, 70});
                camera.Render(fi, fo);                       // one tile computed anew
                EXPECT_EQ(allocations.load() - before, 0)
                    << Name(f) << " " << Name(lens) << " on " << threads << " threads";
            }
        }
    }
}

TEST(Allocation, ShrunkViewsAllocateTheirLevelsOnce) {
    // A view that shrinks the frame about 14 times samples its halved levels:
    // they are made by the first render that needs them, not again.
    CameraConfig c;
    c.inputWidth = c.inputHeight = 1000;
    c.format = PixelFormat::kRGB;
    c.circle = {499.5, 499.5, 400};
    c.outputWidth = c.outputHeight = 64;
    c.tiles = MakeLayout(LayoutKind::kView, 64, 64, {0, -90, 120}, PanoramaRange());
    Camera camera(c);
    std::vector<uint8_t> in(PackedFrameBytes(c.format, 1000, 1000), 100), out(PackedFrameBytes(c.format, 64, 64));
    const Frame fi = PackedFrame(c.format, 1000, 1000, in.data(), in.size());
    const Frame fo = PackedFrame(c.format, 64, 64, out.data(), out.size());
    camera.Render(fi, fo);
    const long before = allocations.load();
    camera.Render(fi, fo);
    camera.SetView(0, {90, -90, 120});  // the same footprints, turned about the lens axis
    camera.Render(fi, fo);
    EXPECT_EQ(allocations.load() - before, 0);
    for (uint8_t b : out) ASSERT_EQ(b, 100);
}

TEST(Allocation, CompactMapsAllocateNothingToReplayOrToSteerToTheSameKindOfView) {
    // A magnified view with a compact map, on one thread and three: replays
    // take nothing, nor does steering to a view whose rows keep no more
    // segments whole than before (here: none).
    for (int threads : {1, 3}) {
        CameraConfig c;
        c.inputWidth = 1280;
        c.inputHeight = 960;
        c.format = PixelFormat::kRGB;
        c.circle = {639.5, 479.5, 470};
        c.compactMap = true;
        c.threads = threads;
        c.outputWidth = 640;
        c.outputHeight = 480;
        c.tiles = MakeLayout(LayoutKind::kView, 640, 480, {30, -50, 60}, PanoramaRange());
        Camera camera(c);
        std::vector<uint8_t> in(PackedFrameBytes(c.format, 1280, 960), 100), out(PackedFrameBytes(c.format, 640, 480));
        const Frame fi = PackedFrame(c.format, 1280, 960, in.data(), in.size());
        const Frame fo = PackedFrame(c.format, 640, 480, out.data(), out.size());
        camera.Render(fi, fo);
        const long before = allocations.load();
        camera.Render(fi, fo);
        camera.SetView(0, {40, -50, 60});
        camera.Render(fi, fo);
        EXPECT_EQ(allocations.load() - before, 0) << threads << " threads";
        EXPECT_LE(camera.MapBytes(), 2u * 640 * 480);
        for (uint8_t b : out) ASSERT_EQ(b, 100);
    }
}
