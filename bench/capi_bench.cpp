// The 1080p view replay through the C interface (hemiview_c.h) and through
// the C++ layer, the same camera and frames, alternating rounds; prints each
// one's best time per frame, the ratio of the best times and the median of
// the per-round ratios C++ time / C time (1 means the C interface costs
// nothing; the median holds up better on a busy machine). Then the fixed
// cost of a call: a 16x16 view at the same angle per pixel, where a render is a few
// microseconds and what the C interface adds per call shows.
//   hemiview_capi_bench [FRAMES_PER_ROUND] [THREADS] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hemiview_c.h"
#include "hemiview_camera.h"

using namespace hemiview;
using Clock = std::chrono::steady_clock;

namespace {

struct Pair {
    Camera* cxx;
    hv_camera* c;
    Frame cin, cout;
    hv_frame hin, hout;
};

// Times `frames` renders through one side and returns milliseconds per frame.
double Time(const Pair& p, bool viaC, int frames) {
    const auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
        if (viaC) hv_camera_render(p.c, &p.hin, &p.hout);
        else p.cxx->Render(p.cin, p.cout);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

struct Result {
    double bestCxx = 1e30, bestC = 1e30, medianRatio = 0;
};

Result Rounds(const Pair& p, int frames, int rounds) {
    Result r;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double ms[2];
        // Each goes first in every other round.
        for (int side = 0; side < 2; ++side) {
            const bool viaC = (side + round) % 2 == 1;
            ms[viaC] = Time(p, viaC, frames);
        }
        r.bestCxx = std::min(r.bestCxx, ms[0]);
        r.bestC = std::min(r.bestC, ms[1]);
        ratios.push_back(ms[0] / ms[1]);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    r.medianRatio = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    return r;
}

// A camera of each side for a view of `ow` x `oh` of the 1080p input.
bool Make(int threads, int w, int h, int ow, int oh, uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes,
          Pair* p, std::unique_ptr<Camera>* owner) {
    // The same angle per pixel as the 1080p view: 90 degrees over 1920.
    const double fov = 90.0 * ow / w;
    CameraDescription d;
    d.view = {30, -40, fov};
    d.size = Size{ow, oh};
    d.centerX = 960;
    d.centerY = 540;
    d.radius = 530;
    d.threads = threads;
    *owner = std::make_unique<Camera>(ResolveConfig(d, ResolveCircle(d, std::nullopt, w, h), w, h, PixelFormat::kRGB));
    p->cxx = owner->get();
    p->cin = PackedFrame(PixelFormat::kRGB, w, h, in, inBytes);
    p->cout = PackedFrame(PixelFormat::kRGB, ow, oh, out, outBytes);

    hv_description cd;
    cd.size = HV_DESCRIPTION_SIZE;
    hv_description_init(&cd);
    cd.pan = 30, cd.tilt = -40, cd.fov = fov;
    cd.width = ow, cd.height = oh;
    cd.center_x = 960, cd.center_y = 540, cd.radius = 530;
    cd.given = HV_GIVEN_SIZE | HV_GIVEN_CENTER | HV_GIVEN_RADIUS;
    cd.threads = threads;
    p->c = nullptr;
    p->hin.size = p->hout.size = HV_FRAME_SIZE;
    if (hv_camera_create(&cd, HV_FORMAT_RGB, w, h, nullptr, &p->c) != HV_OK ||
        hv_frame_packed(HV_FORMAT_RGB, w, h, in, inBytes, &p->hin) != HV_OK ||
        hv_frame_packed(HV_FORMAT_RGB, ow, oh, out, outBytes, &p->hout) != HV_OK) {
        std::fprintf(stderr, "hemiview_capi_bench: %s\n", hv_last_error());
        return false;
    }
    // The maps are computed by the first render of each; replays follow.
    p->cxx->Render(p->cin, p->cout);
    hv_camera_render(p->c, &p->hin, &p->hout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    const int w = 1920, h = 1080;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    std::vector<uint8_t> out(in.size());

    Pair big, small;
    std::unique_ptr<Camera> bigOwner, smallOwner;
    if (!Make(threads, w, h, w, h, in.data(), in.size(), out.data(), out.size(), &big, &bigOwner) ||
        !Make(threads, w, h, 16, 16, in.data(), in.size(), out.data(), out.size(), &small, &smallOwner))
        return 1;
    const Result r = Rounds(big, frames, rounds);
    std::printf("1080p RGB view replay, bilinear, %d thread(s), %d rounds of %d frames: C++ %.3f ms/frame, "
                "C interface %.3f ms/frame, ratio of the best (C++ / C) %.3f, median of the rounds' ratios %.3f\n",
                threads, rounds, frames, r.bestCxx, r.bestC, r.bestCxx / r.bestC, r.medianRatio);
    const Result s = Rounds(small, 20000, rounds);
    std::printf("16x16 view at the same scale, %d thread(s): C++ %.2f us/call, C interface %.2f us/call "
                "(the C interface adds %.2f us a call)\n",
                threads, s.bestCxx * 1000, s.bestC * 1000, (s.bestC - s.bestCxx) * 1000);
    hv_camera_destroy(big.c);
    hv_camera_destroy(small.c);
    return 0;
}
