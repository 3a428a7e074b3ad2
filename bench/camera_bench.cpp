// Speed of the camera layer's lens tiles beside OpenCV in the same run.
//
// Rows (one thread unless said otherwise; every hemiview figure is a
// hemiview::Camera rendering whole frames):
// - the computing pass of a view (the map and the sampling, what dragging
//   the view costs per frame: the pan changes on every call) against
//   cv::fisheye::initUndistortRectifyMap + cv::remap, and against the same
//   closed form written as a plain double-precision loop + cv::remap;
// - the replay of a view (the map kept) against cv::remap with a map of the
//   same source points: INTER_NEAREST with a CV_16SC2 map, INTER_LINEAR with
//   fixed-point maps (CV_16SC2 + CV_16UC1 from cv::convertMaps); RGB and RGBA;
// - an I420 frame dewarped directly against cv::cvtColor to RGB, cv::remap
//   and cv::cvtColor back;
// - quad and double-panorama frames against their tiles rendered one by one
//   plus a copy of the output;
// - the sampling modes at the sizes of real cameras (AddSamplingRows), with
//   the 4K view's compact map beside its full one;
// - many cores: a 3840x2160 view (full and compact maps) and the panorama of a 4000x3000 frame with
//   config.threads = 1, 2, 4, 8.
//
// Each row is measured in interleaved rounds (hemiview, then the peer, in
// every round); the table gives medians and the median of the per-round
// ratios peer time / hemiview time.
//
// Flags: --rounds=N (default 5), --long (21 rounds of longer samples, the
// published figures), --short (one brief round of everything: a check that
// the program runs), --cases=TEXT (rows whose name holds TEXT), --no-scaling,
// --mask=FLAGS (MaskCpuFlags: 0 measures the plain kernels, 7 leaves AVX2
// out).
// Google Benchmark's own flags (--benchmark_filter=...) run the same rows
// through Google Benchmark instead of the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/lens_sampling.h"
#include "dewarp/cpu.h"
#include "hemiview_camera.h"

#ifdef HEMIVIEW_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace hemiview;
using hemiview::processor::MaskCpuFlags;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The view every single-thread row renders: every ray in front of the lens
// (OpenCV's fisheye model projects through z), the equidistant 180-degree
// lens of the layer's defaults.
const ViewAngles kView{30, -60, 90};

double sampleSeconds = 0.05;
int rounds = 5;

struct Image {
    PixelFormat format;
    int width, height;
    std::vector<uint8_t> bytes;
    Image(PixelFormat f, int w, int h) : format(f), width(w), height(h), bytes(PackedFrameBytes(f, w, h)) {
        uint32_t s = 1;
        for (uint8_t& b : bytes) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(s >> 24);
        }
    }
    Frame frame() { return PackedFrame(format, width, height, bytes.data(), bytes.size()); }
};

CameraConfig ViewConfig(PixelFormat f, int inW, int inH, int outW, int outH, Interpolation mode, int threads = 1) {
    CameraConfig c;
    c.inputWidth = inW;
    c.inputHeight = inH;
    c.format = f;
    c.circle = {(inW - 1) / 2.0, (inH - 1) / 2.0, inH / 2.0};
    c.interpolation = mode;
    c.threads = threads;
    c.outputWidth = outW;
    c.outputHeight = outH;
    c.tiles = MakeLayout(LayoutKind::kView, outW, outH, kView, PanoramaRange());
    return c;
}

// A camera and its frames; Replay renders with the map kept, Compute turns
// the view first so that the map is computed again.
struct Scene {
    Image input, output;
    std::unique_ptr<Camera> camera;
    bool turned = false;
    explicit Scene(const CameraConfig& c)
        : input(c.format, c.inputWidth, c.inputHeight), output(c.format, c.outputWidth, c.outputHeight),
          camera(new Camera(c)) {
        Replay();
    }
    void Replay() { camera->Render(input.frame(), output.frame()); }
    void Compute() {
        const CameraConfig& c = camera->config();
        const double turn = turned ? -0.5 : 0.5;
        turned = !turned;
        for (size_t t = 0; t < camera->tileCount(); ++t) {
            const Tile& tile = c.tiles[t];
            if (tile.kind == Tile::Kind::kView) {
                ViewAngles v = tile.view;
                v.pan += turn;
                camera->SetView(t, v);
            } else {
                PanoramaRange p = tile.panorama;
                p.start += turn;
                camera->SetPanorama(t, p);
            }
        }
        Replay();
    }
};

struct Row {
    std::string name;
    std::string peer;
    double goal;  // peer time / hemiview time to reach; 0: none
    std::function<void()> ours;
    std::function<void()> theirs;
};

double SecondsPerCall(const std::function<void()>& f, double seconds) {
    f();
    int64_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        f();
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed / n;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#ifdef HEMIVIEW_BENCH_OPENCV

cv::Mat MatOf(Image& image) {
    const int type = BytesPerPixel(image.format) == 4 ? CV_8UC4 : (BytesPerPixel(image.format) == 3 ? CV_8UC3 : CV_8UC1);
    return cv::Mat(image.height, image.width, type, image.bytes.data());
}

// The camera's own source points of a view as a two-channel float map;
// black pixels get (-1, -1), which cv::remap fills with the border value 0.
cv::Mat PointMap(const Camera& camera, int width, int height) {
    cv::Mat map(height, width, CV_32FC2);
    for (int v = 0; v < height; ++v) {
        float* m = map.ptr<float>(v);
        for (int u = 0; u < width; ++u) {
            double x, y;
            const bool seen = camera.SourcePoint(0, u, v, &x, &y);
            m[2 * u] = seen ? static_cast<float>(x) : -1.0f;
            m[2 * u + 1] = seen ? static_cast<float>(y) : -1.0f;
        }
    }
    return map;
}

// cv::remap of a scene's input into a frame of its output's size with
// OpenCV's fixed-point maps of the camera's own source points (for nearest a
// CV_16SC2 map of the source pixels).
std::function<void()> RemapPeer(const std::shared_ptr<Scene>& scene, int inter) {
    const int w = scene->output.width, h = scene->output.height;
    auto in = std::make_shared<cv::Mat>(MatOf(scene->input));
    auto out = std::make_shared<cv::Mat>(h, w, in->type());
    auto m1 = std::make_shared<cv::Mat>(), m2 = std::make_shared<cv::Mat>();
    cv::convertMaps(PointMap(*scene->camera, w, h), cv::noArray(), *m1, *m2, CV_16SC2, inter == cv::INTER_NEAREST);
    return [in, out, m1, m2, inter] { cv::remap(*in, *out, *m1, *m2, inter, cv::BORDER_CONSTANT); };
}

// The view's rotation into the camera frame (ceiling mount): columns right,
// down and forward of the view in camera axes (image right, image down, lens
// axis).
cv::Matx33d ViewToCamera(const ViewAngles& view) {
    const double p = view.pan * kPi / 180, t = view.tilt * kPi / 180;
    const double fw[3] = {std::sin(p) * std::cos(t), std::cos(p) * std::cos(t), std::sin(t)};
    const double rt[3] = {std::cos(p), -std::sin(p), 0};
    const double up[3] = {rt[1] * fw[2] - rt[2] * fw[1], rt[2] * fw[0] - rt[0] * fw[2], rt[0] * fw[1] - rt[1] * fw[0]};
    // Ceiling: camera = (E, -N, -U).
    auto cam = [](const double* w) { return cv::Vec3d(w[0], -w[1], -w[2]); };
    const cv::Vec3d r = cam(rt), d = -cam(up), f = cam(fw);
    return cv::Matx33d(r[0], d[0], f[0], r[1], d[1], f[1], r[2], d[2], f[2]);
}

// The closed form of the equidistant lens in double precision, per pixel,
// as a user of cv::remap writes it.
void ClosedFormMap(const ViewAngles& view, int width, int height, const Circle& circle, cv::Mat& map) {
    const cv::Matx33d m = ViewToCamera(view);
    const double f = (width / 2.0) / std::tan(view.fov * kPi / 360);
    const double cu = (width - 1) / 2.0, cv = (height - 1) / 2.0;
    const double k = circle.radius / (kPi / 2);
    map.create(height, width, CV_32FC2);
    for (int v = 0; v < height; ++v) {
        float* out = map.ptr<float>(v);
        const double b = (v - cv) / f;
        for (int u = 0; u < width; ++u) {
            const double a = (u - cu) / f;
            const double X = m(0, 0) * a + m(0, 1) * b + m(0, 2);
            const double Y = m(1, 0) * a + m(1, 1) * b + m(1, 2);
            const double Z = m(2, 0) * a + m(2, 1) * b + m(2, 2);
            const double rho = std::sqrt(X * X + Y * Y);
            const double theta = std::atan2(rho, Z);
            const double s = rho > 0 ? k * theta / rho : 0;
            const bool seen = theta <= kPi / 2;
            out[2 * u] = seen ? static_cast<float>(circle.centerX + X * s) : -1.0f;
            out[2 * u + 1] = seen ? static_cast<float>(circle.centerY + Y * s) : -1.0f;
        }
    }
}

// The same view through OpenCV's fisheye model: r = f theta with k = 0 is the
// equidistant lens, f = R / (pi / 2); P is the view's pinhole camera.
void FisheyeMaps(const ViewAngles& view, int width, int height, const Circle& circle, cv::Mat& map1, cv::Mat& map2) {
    const double fl = circle.radius / (kPi / 2);
    const cv::Matx33d K(fl, 0, circle.centerX, 0, fl, circle.centerY, 0, 0, 1);
    const cv::Vec4d D(0, 0, 0, 0);
    const double f = (width / 2.0) / std::tan(view.fov * kPi / 360);
    const cv::Matx33d P(f, 0, (width - 1) / 2.0, 0, f, (height - 1) / 2.0, 0, 0, 1);
    cv::fisheye::initUndistortRectifyMap(K, D, ViewToCamera(view).t(), P, cv::Size(width, height), CV_16SC2, map1, map2);
}

#endif

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void AddViewRows(std::vector<Row>& rows) {
    for (int scale : {1, 2}) {
        const int w = 640 * scale, h = 480 * scale;
        for (Interpolation mode : {Interpolation::kNearest, Interpolation::kBilinear}) {
            const std::string m = Name(mode);
            const bool bilinear = mode == Interpolation::kBilinear;
            auto rgb = std::make_shared<Scene>(ViewConfig(PixelFormat::kRGB, 1280, 960, w, h, mode));
            const Circle circle = rgb->camera->config().circle;
#ifdef HEMIVIEW_BENCH_OPENCV
            auto src = std::make_shared<cv::Mat>(MatOf(rgb->input));
            auto dst = std::make_shared<cv::Mat>(h, w, CV_8UC3);
            const int inter = bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST;
            // Computing passes.
            auto fisheye = [src, dst, w, h, circle, inter] {
                static bool turn = false;
                turn = !turn;
                ViewAngles v = kView;
                v.pan += turn ? 0.5 : 0;
                cv::Mat m1, m2;
                FisheyeMaps(v, w, h, circle, m1, m2);
                cv::remap(*src, *dst, m1, m2, inter, cv::BORDER_CONSTANT);
            };
            auto closed = [src, dst, w, h, circle, inter] {
                static bool turn = false;
                turn = !turn;
                ViewAngles v = kView;
                v.pan += turn ? 0.5 : 0;
                cv::Mat map;
                ClosedFormMap(v, w, h, circle, map);
                cv::remap(*src, *dst, map, cv::noArray(), inter, cv::BORDER_CONSTANT);
            };
#else
            std::function<void()> fisheye, closed;
#endif
            const std::string size = " " + SizeText(w, h);
            rows.push_back({"view compute " + m + size, "cv::fisheye::initUndistortRectifyMap + cv::remap", 5.0,
                            [rgb] { rgb->Compute(); }, fisheye});
            rows.push_back({"view compute " + m + size, "closed-form double map + cv::remap", 2.0,
                            [rgb] { rgb->Compute(); }, closed});
            for (PixelFormat f : {PixelFormat::kRGB, PixelFormat::kRGBA}) {
                auto scene = f == PixelFormat::kRGB ? rgb : std::make_shared<Scene>(ViewConfig(f, 1280, 960, w, h, mode));
                std::function<void()> peer;
#ifdef HEMIVIEW_BENCH_OPENCV
                peer = RemapPeer(scene, inter);
#endif
                rows.push_back({"view replay " + m + " " + Name(f) + size,
                                bilinear ? "cv::remap INTER_LINEAR, CV_16SC2+16UC1 map" : "cv::remap INTER_NEAREST, CV_16SC2 map",
                                bilinear ? 2.5 : 2.0, [scene] { scene->Replay(); }, peer});
            }
        }
    }
}

void AddYuvRows(std::vector<Row>& rows) {
    const int w = 1920, h = 1080;
    auto scene = std::make_shared<Scene>(ViewConfig(PixelFormat::kI420, w, h, w, h, Interpolation::kBilinear));
    std::function<void()> peer;
#ifdef HEMIVIEW_BENCH_OPENCV
    auto yuv = std::make_shared<cv::Mat>(h * 3 / 2, w, CV_8UC1, scene->input.bytes.data());
    auto rgb = std::make_shared<cv::Mat>(h, w, CV_8UC3);
    auto warped = std::make_shared<cv::Mat>(h, w, CV_8UC3);
    auto back = std::make_shared<cv::Mat>(h * 3 / 2, w, CV_8UC1);
    auto m1 = std::make_shared<cv::Mat>(), m2 = std::make_shared<cv::Mat>();
    cv::convertMaps(PointMap(*scene->camera, w, h), cv::noArray(), *m1, *m2, CV_16SC2);
    peer = [=] {
        cv::cvtColor(*yuv, *rgb, cv::COLOR_YUV2RGB_I420);
        cv::remap(*rgb, *warped, *m1, *m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::cvtColor(*warped, *back, cv::COLOR_RGB2YUV_I420);
    };
#endif
    rows.push_back({"I420 view replay bilinear 1920x1080", "cv::cvtColor to RGB + cv::remap INTER_LINEAR + cv::cvtColor back",
                    3.0, [scene] { scene->Replay(); }, peer});
}

// The sampling modes at the sizes of real cameras: replays of a 4000x3000
// frame's 3840x2160 view against cv::remap; the computing pass (a new view
// every frame) against the replay of the same view; bicubic and Lanczos
// against OpenCV's INTER_CUBIC and INTER_LANCZOS4; antialiasing of a view
// that shrinks the frame against the same view without it; I420 against
// cv::remap of each plane with its own map.
void AddSamplingRows(std::vector<Row>& rows) {
#ifdef HEMIVIEW_BENCH_OPENCV
    auto remapRow = RemapPeer;
    const int nearest = cv::INTER_NEAREST, linear = cv::INTER_LINEAR, cubic = cv::INTER_CUBIC,
              lanczos = cv::INTER_LANCZOS4;
#else
    auto remapRow = [](const std::shared_ptr<Scene>&, int) { return std::function<void()>(); };
    const int nearest = 0, linear = 1, cubic = 2, lanczos = 4;
#endif
    for (Interpolation mode : {Interpolation::kNearest, Interpolation::kBilinear}) {
        const bool bilinear = mode == Interpolation::kBilinear;
        auto scene = std::make_shared<Scene>(ViewConfig(PixelFormat::kRGB, 4000, 3000, 3840, 2160, mode));
        rows.push_back({std::string("view replay ") + Name(mode) + " RGB 4000x3000 to 3840x2160",
                        bilinear ? "cv::remap INTER_LINEAR, CV_16SC2+16UC1 map" : "cv::remap INTER_NEAREST, CV_16SC2 map",
                        bilinear ? 2.5 : 2.0, [scene] { scene->Replay(); },
                        remapRow(scene, bilinear ? linear : nearest)});
        // Steering: the peer is the replay, so the ratio is replay / compute.
        rows.push_back({std::string("view compute ") + Name(mode) + " RGB 4000x3000 to 3840x2160",
                        "the replay of the same view (goal: computing <= 1.5x replay)", 1 / 1.5,
                        [scene] { scene->Compute(); }, [scene] { scene->Replay(); }});
        // The same view with a compact map: its replay against cv::remap,
        // its steering against its own replay and the full map's.
        CameraConfig cc = scene->camera->config();
        cc.compactMap = true;
        auto compact = std::make_shared<Scene>(cc);
        rows.push_back({std::string("view replay ") + Name(mode) + " RGB 4000x3000 to 3840x2160, compact map",
                        bilinear ? "cv::remap INTER_LINEAR, CV_16SC2+16UC1 map" : "cv::remap INTER_NEAREST, CV_16SC2 map",
                        bilinear ? 2.5 : 2.0, [compact] { compact->Replay(); },
                        remapRow(scene, bilinear ? linear : nearest)});
        rows.push_back({std::string("view compute ") + Name(mode) + " RGB 4000x3000 to 3840x2160, compact map",
                        "its own replay (goal: computing <= 1.5x replay)", 1 / 1.5, [compact] { compact->Compute(); },
                        [compact] { compact->Replay(); }});
        rows.push_back({std::string("view compute ") + Name(mode) + " RGB 4000x3000 to 3840x2160, compact map",
                        "the full map's replay (goal: computing <= 1.5x replay)", 1 / 1.5,
                        [compact] { compact->Compute(); }, [scene] { scene->Replay(); }});
        std::printf("map of the %s view: full %.2f bytes a pixel, compact %.2f\n", Name(mode),
                    scene->camera->MapBytes() / (3840.0 * 2160), compact->camera->MapBytes() / (3840.0 * 2160));
    }
    for (Interpolation mode : {Interpolation::kBicubic, Interpolation::kLanczos}) {
        const bool isCubic = mode == Interpolation::kBicubic;
        auto scene = std::make_shared<Scene>(ViewConfig(PixelFormat::kRGB, 1280, 960, 1280, 960, mode));
        rows.push_back({std::string("view replay ") + Name(mode) + " RGB 1280x960",
                        isCubic ? "cv::remap INTER_CUBIC, CV_16SC2+16UC1 map" : "cv::remap INTER_LANCZOS4, CV_16SC2+16UC1 map",
                        1.5, [scene] { scene->Replay(); }, remapRow(scene, isCubic ? cubic : lanczos)});
    }
    {
        // A 140-degree view of a 2880x2880 frame into 640x360: 4 to 8 source
        // pixels per output pixel. The peer is the same view without
        // antialiasing: the ratio is plain time / antialiased time.
        CameraConfig c = ViewConfig(PixelFormat::kRGB, 2880, 2880, 640, 360, Interpolation::kBilinear);
        c.tiles[0].view = {0, -90, 140};
        auto on = std::make_shared<Scene>(c);
        c.antialias = false;
        auto off = std::make_shared<Scene>(c);
        rows.push_back({"view replay bilinear antialiased, shrunk 4-8x", "the same view without antialiasing (goal: <= 3x)",
                        1 / 3.0, [on] { on->Replay(); }, [off] { off->Replay(); }});
        // A 12-megapixel camera's quad on a 1080p screen: each tile shrinks
        // the frame about 2 times.
        CameraConfig q = ViewConfig(PixelFormat::kRGB, 4000, 3000, 1920, 1080, Interpolation::kBilinear);
        q.tiles = MakeLayout(LayoutKind::kQuad, 1920, 1080, ViewAngles(), PanoramaRange());
        auto quadOn = std::make_shared<Scene>(q);
        q.antialias = false;
        auto quadOff = std::make_shared<Scene>(q);
        rows.push_back({"quad replay bilinear antialiased, 4000x3000 to 1920x1080", "the same quad without antialiasing (goal: <= 3x)",
                        1 / 3.0, [quadOn] { quadOn->Replay(); }, [quadOff] { quadOff->Replay(); }});
    }
    {
        const int w = 1920, h = 1080;
        auto scene = std::make_shared<Scene>(ViewConfig(PixelFormat::kI420, w, h, w, h, Interpolation::kBilinear));
        std::function<void()> peer;
#ifdef HEMIVIEW_BENCH_OPENCV
        // Each plane with a map of its own: the luma map, and the chroma
        // planes' from a camera of half the size.
        auto luma = std::make_shared<Scene>(ViewConfig(PixelFormat::kGray8, w, h, w, h, Interpolation::kBilinear));
        auto chroma = std::make_shared<Scene>(ViewConfig(PixelFormat::kGray8, w / 2, h / 2, w / 2, h / 2, Interpolation::kBilinear));
        uint8_t* base = scene->input.bytes.data();
        auto y = std::make_shared<cv::Mat>(h, w, CV_8UC1, base);
        auto u = std::make_shared<cv::Mat>(h / 2, w / 2, CV_8UC1, base + w * h);
        auto v = std::make_shared<cv::Mat>(h / 2, w / 2, CV_8UC1, base + w * h + (w / 2) * (h / 2));
        auto oy = std::make_shared<cv::Mat>(h, w, CV_8UC1), ou = std::make_shared<cv::Mat>(h / 2, w / 2, CV_8UC1),
             ov = std::make_shared<cv::Mat>(h / 2, w / 2, CV_8UC1);
        auto ly1 = std::make_shared<cv::Mat>(), ly2 = std::make_shared<cv::Mat>();
        auto lc1 = std::make_shared<cv::Mat>(), lc2 = std::make_shared<cv::Mat>();
        cv::convertMaps(PointMap(*luma->camera, w, h), cv::noArray(), *ly1, *ly2, CV_16SC2);
        cv::convertMaps(PointMap(*chroma->camera, w / 2, h / 2), cv::noArray(), *lc1, *lc2, CV_16SC2);
        peer = [=] {
            cv::remap(*y, *oy, *ly1, *ly2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            cv::remap(*u, *ou, *lc1, *lc2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            cv::remap(*v, *ov, *lc1, *lc2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        };
#endif
        rows.push_back({"I420 view replay bilinear 1920x1080", "cv::remap INTER_LINEAR of each plane, CV_16SC2+16UC1 maps",
                        2.0, [scene] { scene->Replay(); }, peer});
    }
}

// A layout's frame against its tiles rendered one by one (each by a camera
// of its own, into a frame of the tile's size) plus a copy of the whole
// output: the ratio is (tiles + copy) / layout, at least 1 when the layout
// costs no more.
void AddLayoutRows(std::vector<Row>& rows) {
    for (LayoutKind kind : {LayoutKind::kQuad, LayoutKind::kDoublePanorama}) {
        for (bool compute : {false, true}) {
            const int w = 1280, h = 960;
            CameraConfig c = ViewConfig(PixelFormat::kRGB, 1280, 960, w, h, Interpolation::kBilinear);
            c.tiles = MakeLayout(kind, w, h, kView, DefaultPanoramaRange(c.lens, c.mount));
            auto whole = std::make_shared<Scene>(c);
            std::vector<std::shared_ptr<Scene>> parts;
            for (const Tile& t : c.tiles) {
                CameraConfig one = c;
                Tile alone = t;
                alone.x = alone.y = 0;
                one.outputWidth = t.width;
                one.outputHeight = t.height;
                one.tiles = {alone};
                parts.push_back(std::make_shared<Scene>(one));
            }
            auto copy = std::make_shared<std::vector<uint8_t>>(whole->output.bytes.size());
            rows.push_back({std::string(Name(kind)) + (compute ? " compute" : " replay") + " bilinear " + SizeText(w, h),
                            "its tiles one by one + a copy of the frame", 1.0,
                            [whole, compute] { compute ? whole->Compute() : whole->Replay(); },
                            [parts, copy, whole, compute] {
                                for (const auto& p : parts) compute ? p->Compute() : p->Replay();
                                std::memcpy(copy->data(), whole->output.bytes.data(), copy->size());
                            }});
        }
    }
}

void RunTable(const std::vector<Row>& rows, const std::string& filter) {
    std::printf("Interleaved rounds: %d per row, medians; lens kernels: %s; one thread\n", rounds,
                SelectedLensKernels().name);
    std::printf("%-40s %-66s %10s %10s %8s  %s\n", "row", "peer", "hemiview", "peer", "ratio", "goal");
    std::printf("%-40s %-66s %10s %10s\n", "", "", "ms", "ms");
    for (const Row& r : rows) {
        if (!filter.empty() && r.name.find(filter) == std::string::npos) continue;
        std::vector<double> ours, theirs, ratios;
        for (int k = 0; k < rounds; ++k) {
            const double a = SecondsPerCall(r.ours, sampleSeconds);
            ours.push_back(a);
            if (r.theirs) {
                const double b = SecondsPerCall(r.theirs, sampleSeconds);
                theirs.push_back(b);
                ratios.push_back(b / a);
            }
        }
        if (!r.theirs) {
            std::printf("%-40s %-66s %10.3f %10s\n", r.name.c_str(), "(no OpenCV)", 1e3 * Median(ours), "-");
            continue;
        }
        const double ratio = Median(ratios);
        std::printf("%-40s %-66s %10.3f %10.3f %7.2fx  >=%.1f %s\n", r.name.c_str(), r.peer.c_str(), 1e3 * Median(ours),
                    1e3 * Median(theirs), ratio, r.goal, ratio >= r.goal ? "met" : "NOT MET");
        std::fflush(stdout);
    }
}

// Many cores: the same camera with config.threads = N, rounds interleaving
// the thread counts.
void RunScaling() {
    struct Subject {
        std::string name;
        CameraConfig config;
    };
    std::vector<Subject> subjects;
    CameraConfig view = ViewConfig(PixelFormat::kRGB, 4000, 3000, 3840, 2160, Interpolation::kBilinear);
    subjects.push_back({"view 3840x2160", view});
    CameraConfig compactView = view;
    compactView.compactMap = true;
    subjects.push_back({"view 3840x2160, compact map", compactView});
    CameraConfig pano = view;
    const PanoramaRange range = DefaultPanoramaRange(pano.lens, pano.mount);
    const Size size = DefaultPanoramaSize(pano.lens, pano.circle, pano.mount, range);
    pano.outputWidth = size.width;
    pano.outputHeight = size.height;
    pano.tiles = MakeLayout(LayoutKind::kPanorama, size.width, size.height, kView, range);
    subjects.push_back({"panorama " + SizeText(size.width, size.height), pano});
    const int counts[] = {1, 2, 4, 8};
    std::printf("\nMany cores: one camera, config.threads = N, bilinear RGB from a 4000x3000 frame; frames/s, medians of %d rounds\n",
                rounds);
    std::printf("%-30s %-8s %8s %12s %12s  %s\n", "tile", "pass", "threads", "frames/s", "of N x 1", "goal >= 80%");
    // What the machine itself gives: N threads each copying its own 64 MB
    // (the replay of the view moves about 120 MB per frame: taps, source
    // lines, the output and its write-allocation reads).
    {
        const size_t bytes = static_cast<size_t>(64) << 20;
        std::vector<std::vector<uint8_t>> from(8, std::vector<uint8_t>(bytes, 1)), to(8, std::vector<uint8_t>(bytes, 2));
        std::vector<std::vector<double>> times(4);
        for (int k = 0; k < rounds; ++k) {
            for (size_t i = 0; i < 4; ++i) {
                const int n = counts[i];
                const auto start = std::chrono::steady_clock::now();
                std::vector<std::thread> team;
                for (int t = 0; t < n; ++t)
                    team.emplace_back([&from, &to, t, bytes] { std::memcpy(to[t].data(), from[t].data(), bytes); });
                for (std::thread& t : team) t.join();
                times[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n);
            }
        }
        const double one = 1 / Median(times[0]);
        for (size_t i = 0; i < 4; ++i) {
            const double rate = 1 / Median(times[i]);
            std::printf("%-30s %-8s %8d %12.1f %11.1f%%\n", "machine: memcpy 64 MB", "copies", counts[i], rate,
                        100 * rate / (counts[i] * one));
        }
    }
    for (const Subject& s : subjects) {
        std::vector<std::shared_ptr<Scene>> scenes;
        for (int n : counts) {
            CameraConfig c = s.config;
            c.threads = n;
            scenes.push_back(std::make_shared<Scene>(c));
        }
        for (bool compute : {false, true}) {
            std::vector<std::vector<double>> times(scenes.size());
            for (int k = 0; k < rounds; ++k) {
                for (size_t i = 0; i < scenes.size(); ++i) {
                    auto sc = scenes[i];
                    times[i].push_back(SecondsPerCall([sc, compute] { compute ? sc->Compute() : sc->Replay(); },
                                                      sampleSeconds * 2));
                }
            }
            const double one = 1 / Median(times[0]);
            for (size_t i = 0; i < scenes.size(); ++i) {
                const double rate = 1 / Median(times[i]);
                const double share = rate / (counts[i] * one);
                std::printf("%-30s %-8s %8d %12.1f %11.1f%%  %s\n", s.name.c_str(), compute ? "compute" : "replay",
                            counts[i], rate, 100 * share, i == 0 ? "" : (share >= 0.8 ? "met" : "NOT MET"));
            }
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef HEMIVIEW_BENCH_OPENCV
    cv::setNumThreads(1);
#endif
    std::string filter;
    bool scaling = true, gbench = false;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(a.c_str() + 9));
        } else if (a == "--long") {
            rounds = 21;
            sampleSeconds = 0.1;
        } else if (a == "--short") {
            rounds = 1;
            sampleSeconds = 0.001;
        } else if (a.rfind("--cases=", 0) == 0) {
            filter = a.substr(8);
        } else if (a.rfind("--mask=", 0) == 0) {
            MaskCpuFlags(static_cast<int>(std::strtol(a.c_str() + 7, nullptr, 0)));
        } else if (a == "--no-scaling") {
            scaling = false;
        } else {
            if (a.rfind("--benchmark", 0) == 0) gbench = true;
            rest.push_back(argv[i]);
        }
    }
    std::vector<Row> rows;
    AddViewRows(rows);
    AddYuvRows(rows);
    AddLayoutRows(rows);
    AddSamplingRows(rows);
    if (gbench) {
        for (const Row& r : rows) {
            benchmark::RegisterBenchmark((r.name + "/hemiview").c_str(), [f = r.ours](benchmark::State& st) {
                for (auto _ : st) f();
            });
            if (r.theirs)
                benchmark::RegisterBenchmark((r.name + "/" + r.peer).c_str(), [f = r.theirs](benchmark::State& st) {
                    for (auto _ : st) f();
                });
        }
        int n = static_cast<int>(rest.size());
        benchmark::Initialize(&n, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    RunTable(rows, filter);
    if (scaling) RunScaling();
    return 0;
}
