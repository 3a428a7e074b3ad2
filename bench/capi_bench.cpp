// The 1080p view replay through the C interface (hemiview_c.h) and through
// the C++ layer, the same camera and frames, alternating rounds; prints each
// one's best time per frame and the ratio C++ time / C time (1 means the C
// interface costs nothing).
//   hemiview_capi_bench [FRAMES_PER_ROUND] [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hemiview_c.h"
#include "hemiview_camera.h"

using namespace hemiview;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int w = 1920, h = 1080;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    std::vector<uint8_t> out(in.size());

    CameraDescription d;
    d.view = {30, -40, 90};
    d.size = Size{w, h};
    d.centerX = 960;
    d.centerY = 540;
    d.radius = 530;
    d.threads = threads;
    Camera cxx(ResolveConfig(d, ResolveCircle(d, std::nullopt, w, h), w, h, PixelFormat::kRGB));
    const Frame cin = PackedFrame(PixelFormat::kRGB, w, h, in.data(), in.size());
    const Frame cout_ = PackedFrame(PixelFormat::kRGB, w, h, out.data(), out.size());

    hv_description cd;
    cd.size = HV_DESCRIPTION_SIZE;
    hv_description_init(&cd);
    cd.pan = 30, cd.tilt = -40, cd.fov = 90;
    cd.width = w, cd.height = h;
    cd.center_x = 960, cd.center_y = 540, cd.radius = 530;
    cd.given = HV_GIVEN_SIZE | HV_GIVEN_CENTER | HV_GIVEN_RADIUS;
    cd.threads = threads;
    hv_camera* c = nullptr;
    hv_frame hin, hout;
    hin.size = hout.size = HV_FRAME_SIZE;
    if (hv_camera_create(&cd, HV_FORMAT_RGB, w, h, nullptr, &c) != HV_OK ||
        hv_frame_packed(HV_FORMAT_RGB, w, h, in.data(), in.size(), &hin) != HV_OK ||
        hv_frame_packed(HV_FORMAT_RGB, w, h, out.data(), out.size(), &hout) != HV_OK) {
        std::fprintf(stderr, "hemiview_capi_bench: %s\n", hv_last_error());
        return 1;
    }
    // The maps are computed by the first render of each; replays follow.
    cxx.Render(cin, cout_);
    hv_camera_render(c, &hin, &hout);
    double bestCxx = 1e30, bestC = 1e30;
    for (int round = 0; round < 8; ++round) {
        // Each goes first in every other round.
        for (int side = 0; side < 2; ++side) {
            const bool viaC = (side + round) % 2 == 1;
            const auto t0 = Clock::now();
            for (int f = 0; f < frames; ++f) {
                if (viaC) hv_camera_render(c, &hin, &hout);
                else cxx.Render(cin, cout_);
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
            double& best = viaC ? bestC : bestCxx;
            best = std::min(best, ms);
        }
    }
    hv_camera_destroy(c);
    std::printf("1080p RGB view replay, bilinear, %d thread(s): C++ %.3f ms/frame, C interface %.3f ms/frame, "
                "ratio (C++ / C) %.3f\n", threads, bestCxx, bestC, bestCxx / bestC);
    return 0;
}
