// Sampling quality against ground truth, and its cost, beside OpenCV.
//
// The scene is analytic: a colour for every direction of the sphere, each
// channel a sum of sine gratings of 30 to 1100 cycles per radian in assorted
// directions (fine colour gratings at every scale a fisheye frame resolves,
// and beyond). It is rendered
//   (a) into a fisheye frame through the equidistant 180-degree lens of a
//       ceiling camera (CAMERA.md), --fisheye-rays x --fisheye-rays rays per
//       pixel (default 4 x 4), averaged; and
//   (b) straight into each output projection (the views' and panoramas'
//       formulas of CAMERA.md), --rays x --rays rays per pixel (default
//       8 x 8), as the ground truth.
// Each sampler then renders the output from the fisheye frame: hemiview's
// modes (antialiased, the default, and not), and cv::remap with INTER_LINEAR,
// INTER_CUBIC and INTER_LANCZOS4 on hemiview's own source points
// (Camera::SourceMap, converted to OpenCV's fixed-point maps), so that only
// the sampling differs. The table gives the PSNR in dB of each against the
// ground truth (RGB, every pixel), the median time of one frame on one
// thread (hemiview replaying its map; cv::remap with its maps made), and
// that time over cv::remap INTER_LINEAR's.
//
// Cases: magnification (a 35-degree view of a 1280x960 fisheye into
// 1280x720), about 1:1 (a 90-degree view at the circle's resolution at its
// centre), minification (a 140-degree view of a 2880x2880 fisheye into
// 640x360) and a 360-degree panorama of a 3840x2160 frame into 1024x256.
//
// Flags: --rays=N, --fisheye-rays=N, --rounds=N (timing rounds, default 7),
// --quick (2 x 2 rays and 3 rounds: a check that the program runs).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hemiview_camera.h"

#ifdef HEMIVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace hemiview;

namespace {

constexpr double kPi = 3.14159265358979323846;

int rays = 8;
int fisheyeRays = 4;
int rounds = 7;

struct Dir {
    double e, n, u;
};

// Four gratings per channel: wave vectors (cycles per radian times 2 pi)
// of several lengths in assorted directions, amplitudes summing to 0.48.
struct Grating {
    double k[3];
    double phase, amplitude;
};

std::vector<Grating> MakeGratings() {
    std::vector<Grating> g;
    const double lengths[4] = {30, 140, 450, 1100};
    const double amplitudes[4] = {0.16, 0.12, 0.11, 0.09};
    uint32_t s = 12345;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0;
    };
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i) {
            // A direction uniform on the sphere.
            const double z = 2 * next() - 1, a = 2 * kPi * next();
            const double r = std::sqrt(1 - z * z);
            Grating q;
            q.k[0] = lengths[i] * r * std::cos(a);
            q.k[1] = lengths[i] * r * std::sin(a);
            q.k[2] = lengths[i] * z;
            q.phase = 2 * kPi * next();
            q.amplitude = amplitudes[i];
            g.push_back(q);
        }
    }
    return g;
}

const std::vector<Grating> kGratings = MakeGratings();

// The scene's colour (0 to 255 per channel) of a unit direction.
void Scene(const Dir& d, double* rgb) {
    for (int c = 0; c < 3; ++c) {
        double v = 0.5;
        for (int i = 0; i < 4; ++i) {
            const Grating& q = kGratings[c * 4 + i];
            v += q.amplitude * std::sin(q.k[0] * d.e + q.k[1] * d.n + q.k[2] * d.u + q.phase);
        }
        rgb[c] = 255 * std::min(1.0, std::max(0.0, v));
    }
}

// Rows [0, height) split over the machine's cores.
void ParallelRows(int height, const std::function<void(int)>& row) {
    const int n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            for (int y = t; y < height; y += n) row(y);
        });
    for (std::thread& t : threads) t.join();
}

struct Fisheye {
    int width, height;
    double cx, cy, radius;  // the equidistant 180-degree lens's circle
};

// The direction a ceiling camera's fisheye point sees (CAMERA.md: camera x =
// image right = E, image top = N, lens axis = down); false beyond the rim.
bool FisheyeDirection(const Fisheye& f, double x, double y, Dir* d) {
    const double dx = x - f.cx, dy = y - f.cy;
    const double r = std::hypot(dx, dy);
    const double theta = r / f.radius * (kPi / 2);
    if (theta > kPi / 2) return false;
    const double phi = std::atan2(dy, dx);
    const double cx = std::sin(theta) * std::cos(phi), cy = std::sin(theta) * std::sin(phi), cz = std::cos(theta);
    *d = {cx, -cy, -cz};
    return true;
}

std::vector<uint8_t> RenderFisheye(const Fisheye& f) {
    std::vector<uint8_t> out(static_cast<size_t>(f.width) * f.height * 3);
    const int s = fisheyeRays;
    ParallelRows(f.height, [&](int y) {
        for (int x = 0; x < f.width; ++x) {
            double sum[3] = {0, 0, 0};
            for (int b = 0; b < s; ++b)
                for (int a = 0; a < s; ++a) {
                    Dir d;
                    if (!FisheyeDirection(f, x + (a + 0.5) / s - 0.5, y + (b + 0.5) / s - 0.5, &d)) continue;
                    double rgb[3];
                    Scene(d, rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * f.width + x) * 3 + c] = static_cast<uint8_t>(sum[c] / (s * s) + 0.5);
        }
    });
    return out;
}

struct Case {
    const char* name;
    Fisheye fisheye;
    bool view;
    ViewAngles angles;
    PanoramaRange range;
    int width, height;
};

// The ray of tile coordinates (u, v), CAMERA.md's formulas.
Dir Ray(const Case& c, double u, double v) {
    if (c.view) {
        const double p = c.angles.pan * kPi / 180, t = c.angles.tilt * kPi / 180;
        const Dir fw{std::sin(p) * std::cos(t), std::cos(p) * std::cos(t), std::sin(t)};
        const Dir rt{std::cos(p), -std::sin(p), 0};
        const Dir up{rt.n * fw.u - rt.u * fw.n, rt.u * fw.e - rt.e * fw.u, rt.e * fw.n - rt.n * fw.e};
        const double f = (c.width / 2.0) / std::tan(c.angles.fov * kPi / 360);
        const double a = (u - (c.width - 1) / 2.0) / f, b = (v - (c.height - 1) / 2.0) / f;
        Dir r{fw.e + a * rt.e - b * up.e, fw.n + a * rt.n - b * up.n, fw.u + a * rt.u - b * up.u};
        const double l = std::sqrt(r.e * r.e + r.n * r.n + r.u * r.u);
        return {r.e / l, r.n / l, r.u / l};
    }
    const double az = (c.range.start + c.range.span * (u + 0.5) / c.width) * kPi / 180;
    const double el = (c.range.high - (c.range.high - c.range.low) * (v + 0.5) / c.height) * kPi / 180;
    return {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
}

std::vector<uint8_t> RenderTruth(const Case& c) {
    std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 3);
    const int s = rays;
    ParallelRows(c.height, [&](int y) {
        for (int x = 0; x < c.width; ++x) {
            double sum[3] = {0, 0, 0};
            for (int b = 0; b < s; ++b)
                for (int a = 0; a < s; ++a) {
                    const Dir d = Ray(c, x + (a + 0.5) / s - 0.5, y + (b + 0.5) / s - 0.5);
                    if (d.u > 0) continue;  // above the horizon: the lens does not see it
                    double rgb[3];
                    Scene(d, rgb);
                    for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
                }
            for (int k = 0; k < 3; ++k)
                out[(static_cast<size_t>(y) * c.width + x) * 3 + k] = static_cast<uint8_t>(sum[k] / (s * s) + 0.5);
        }
    });
    return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    const double mse = se / a.size();
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double MedianMs(const std::function<void()>& run) {
    run();  // warm
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        // Repeat short renders up to about 50 ms per sample.
        int n = 0;
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            run();
            ++n;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 0.05);
        t.push_back(1000 * elapsed / n);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

CameraConfig ConfigOf(const Case& c, Interpolation mode, bool antialias, bool compact = false) {
    CameraConfig config;
    config.compactMap = compact;
    config.inputWidth = c.fisheye.width;
    config.inputHeight = c.fisheye.height;
    config.format = PixelFormat::kRGB;
    config.circle = {c.fisheye.cx, c.fisheye.cy, c.fisheye.radius};
    config.interpolation = mode;
    config.antialias = antialias;
    config.threads = 1;
    config.outputWidth = c.width;
    config.outputHeight = c.height;
    config.tiles = MakeLayout(c.view ? LayoutKind::kView : LayoutKind::kPanorama, c.width, c.height, c.angles, c.range);
    return config;
}

struct Row {
    std::string method;
    double psnr, ms;
};

void RunCase(const Case& c) {
    std::fprintf(stderr, "%s: rendering the fisheye frame and the ground truth\n", c.name);
    std::vector<uint8_t> fisheye = RenderFisheye(c.fisheye);
    const std::vector<uint8_t> truth = RenderTruth(c);
    std::vector<Row> rows;
    const Frame in = PackedFrame(PixelFormat::kRGB, c.fisheye.width, c.fisheye.height, fisheye.data(), fisheye.size());
    std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 3);
    const Frame fo = PackedFrame(PixelFormat::kRGB, c.width, c.height, out.data(), out.size());
    struct Mode {
        Interpolation mode;
        bool antialias;
        bool compact;
    };
    // The compact map's rows: the default and Lanczos, which the compact map
    // samples as the full one where a tile is not shrunk.
    const Mode modes[] = {{Interpolation::kNearest, false, false},  {Interpolation::kBilinear, false, false},
                          {Interpolation::kBicubic, false, false},  {Interpolation::kLanczos, false, false},
                          {Interpolation::kBilinear, true, false},  {Interpolation::kBicubic, true, false},
                          {Interpolation::kLanczos, true, false},   {Interpolation::kBilinear, true, true},
                          {Interpolation::kLanczos, true, true}};
    for (const Mode& m : modes) {
        Camera camera(ConfigOf(c, m.mode, m.antialias, m.compact));
        const double ms = MedianMs([&] { camera.Render(in, fo); });
        rows.push_back({std::string("hemiview ") + Name(m.mode) + (m.antialias ? " (antialias)" : "") +
                            (m.compact ? " compact map" : ""),
                        Psnr(out, truth), ms});
    }
#ifdef HEMIVIEW_BENCH_OPENCV
    cv::setNumThreads(1);
    Camera camera(ConfigOf(c, Interpolation::kBilinear, false));
    cv::Mat mx(c.height, c.width, CV_32FC1), my(c.height, c.width, CV_32FC1);
    camera.SourceMap(0, mx.ptr<float>(), my.ptr<float>());
    for (int j = 0; j < c.height; ++j)
        for (int i = 0; i < c.width; ++i)
            if (std::isnan(mx.at<float>(j, i))) mx.at<float>(j, i) = my.at<float>(j, i) = -100;  // black
    cv::Mat m1, m2;
    cv::convertMaps(mx, my, m1, m2, CV_16SC2);
    const cv::Mat src(c.fisheye.height, c.fisheye.width, CV_8UC3, fisheye.data());
    cv::Mat dst(c.height, c.width, CV_8UC3, out.data());
    const std::pair<int, const char*> peers[] = {
        {cv::INTER_LINEAR, "cv::remap INTER_LINEAR"},
        {cv::INTER_CUBIC, "cv::remap INTER_CUBIC"},
        {cv::INTER_LANCZOS4, "cv::remap INTER_LANCZOS4"}};
    for (const auto& p : peers) {
        const double ms = MedianMs([&] { cv::remap(src, dst, m1, m2, p.first, cv::BORDER_CONSTANT, cv::Scalar()); });
        rows.push_back({p.second, Psnr(out, truth), ms});
    }
    const double base = rows[rows.size() - 3].ms;
#else
    const double base = rows[1].ms;
#endif
    std::printf("\n%s\n\n| sampler | PSNR dB | ms per frame | time / cv::remap INTER_LINEAR |\n|---|---:|---:|---:|\n",
                c.name);
    for (const Row& r : rows) std::printf("| %s | %.2f | %.3f | %.2f |\n", r.method.c_str(), r.psnr, r.ms, r.ms / base);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&a](const char* flag) -> const char* {
            const size_t n = std::strlen(flag);
            return a.compare(0, n, flag) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char* v = value("--rays=")) rays = std::max(1, std::atoi(v));
        else if (const char* v = value("--fisheye-rays=")) fisheyeRays = std::max(1, std::atoi(v));
        else if (const char* v = value("--rounds=")) rounds = std::max(1, std::atoi(v));
        else if (a == "--quick") rays = fisheyeRays = 2, rounds = 3;
        else {
            std::fprintf(stderr, "unknown argument %s (--rays=N, --fisheye-rays=N, --rounds=N, --quick)\n", argv[i]);
            return 2;
        }
    }
    std::printf("ground truth %dx%d rays per pixel, fisheye frames %dx%d rays per pixel, one thread\n", rays, rays,
                fisheyeRays, fisheyeRays);
    const Fisheye small{1280, 960, 639.5, 479.5, 480};
    // 90 degrees at the circle's resolution at its centre: f = R / (pi / 2).
    const int oneToOne = 2 * static_cast<int>(std::lround(480 / (kPi / 2)));
    const Case cases[] = {
        {"magnification: a 35-degree view of a 1280x960 fisheye into 1280x720", small, true, {30, -50, 35},
         PanoramaRange(), 1280, 720},
        {"about 1:1: a 90-degree view of a 1280x960 fisheye at the circle's resolution", small, true, {0, -90, 90},
         PanoramaRange(), oneToOne, oneToOne * 3 / 4},
        {"minification: a 140-degree view of a 2880x2880 fisheye into 640x360", {2880, 2880, 1439.5, 1439.5, 1440},
         true, {0, -90, 140}, PanoramaRange(), 640, 360},
        {"minification: a 360-degree panorama of a 3840x2160 fisheye into 1024x256",
         {3840, 2160, 1919.5, 1079.5, 1080}, false, ViewAngles(), {0, 360, -88, -2}, 1024, 256},
    };
    for (const Case& c : cases) RunCase(c);
    return 0;
}
