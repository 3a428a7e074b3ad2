// Speed of both renderers on a 1280 x 960 frame of 24 bits per pixel, one
// thread, beside OpenCV's cv::remap on the same frame and an equivalent map in
// the same process.
//
// Every case is registered twice with Google Benchmark (".../hemiview" and
// ".../opencv"), and after those runs the program measures all cases again in
// interleaved rounds (hemiview, OpenCV and hemiview with the plain kernels
// take turns within each round) and prints a table of the medians and their
// ratio: ratios measured side by side are what we quote, not absolute times.
// A last table runs 1, 2, 4, ... processors in as many threads at once.
//
// Flags of our own (the others are Google Benchmark's):
//   --rounds=N   interleaved rounds per case (default 5)
//   --long       21 rounds of longer samples, for the figures we publish
//   --no-table   only the Google Benchmark runs
//   --cases=TEXT only the table rows whose case name contains TEXT
//   --no-scaling skip the many-streams table
//   --scene      a frame with flat areas (sky, floor, walls) instead of noise,
//                and the share of bilinear pixels the single-precision
//                screen leaves to the double blend
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/processor_access.h"
#include "dewarp/cpu.h"
#include "dewarp/kernels.h"
#include "dewarp/remap_cache.h"
#include "hemiview.h"

#ifdef HEMIVIEW_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

// Counts the allocations made while a hemiview render is being measured: a
// render must allocate nothing.
namespace {
std::atomic<bool> countingAllocations(false);
std::atomic<int64_t> allocationsDuringRenders(0);
}  // namespace

// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed)) allocationsDuringRenders.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int32_t kInputWidth = 1280;
constexpr int32_t kInputHeight = 960;
constexpr int32_t kCenterX = 640;
constexpr int32_t kCenterY = 480;
constexpr int32_t kRadius = 480;
constexpr double kPi = 3.141592653589793;
// The view every case renders; the computing cases alternate the pan between
// kPan and kPan + 0.5 so that every call computes.
constexpr double kPan = 30.0;
constexpr double kTilt = 40.0;
constexpr double kZoom = 1.2;

// --scene: a frame like a camera's, with flat areas, instead of noise.
bool sceneFrame = false;

std::vector<unsigned char> MakeFrame() {
    std::vector<unsigned char> frame(static_cast<size_t>(kInputWidth) * kInputHeight * 3);
    uint32_t state = 1;
    if (!sceneFrame) {
        for (unsigned char& b : frame) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(state >> 24);
        }
        return frame;
    }
    // A white sky above, a flat grey floor below, flat walls in four colours
    // between them, a smooth gradient on one wall and a textured strip.
    for (int32_t y = 0; y < kInputHeight; ++y) {
        for (int32_t x = 0; x < kInputWidth; ++x) {
            unsigned char* p = &frame[(static_cast<size_t>(y) * kInputWidth + x) * 3];
            unsigned char c[3];
            if (y < kInputHeight / 3) {
                c[0] = c[1] = c[2] = 255;
            } else if (y >= 2 * kInputHeight / 3) {
                c[0] = c[1] = c[2] = 96;
            } else {
                const int32_t wall = x * 6 / kInputWidth;
                const unsigned char colours[4][3] = {{200, 30, 30}, {20, 120, 220}, {0, 0, 0}, {240, 220, 160}};
                if (wall == 4) {
                    c[0] = static_cast<unsigned char>(x / 5);
                    c[1] = static_cast<unsigned char>(y / 4);
                    c[2] = 128;
                } else if (wall == 5) {
                    state = state * 1664525u + 1013904223u;
                    c[0] = c[1] = c[2] = static_cast<unsigned char>(state >> 24);
                } else {
                    std::memcpy(c, colours[wall], 3);
                }
            }
            std::memcpy(p, c, 3);
        }
    }
    return frame;
}

// One processor configured for a view or a panorama of the given size.
struct Renderer {
    ImageProcessor processor;
    std::vector<unsigned char> frame;
    bool panorama;

    Renderer(int32_t width, int32_t height, uint32_t mode, bool cache, bool isPanorama)
        : frame(MakeFrame()), panorama(isPanorama) {
        ImageProcessorParams p;
        p.inputWidth = kInputWidth;
        p.inputHeight = kInputHeight;
        p.inputStride = kInputWidth * 3;
        p.inputBitsPerPixel = 24;
        p.centerX = kCenterX;
        p.centerY = kCenterY;
        p.radius = kRadius;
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
        ImageData record;
        record.width = kInputWidth;
        record.height = kInputHeight;
        record.stride = kInputWidth * 3;
        record.bitsPerPixel = 24;
        record.data = frame.data();
        processor.InputImage(record);
        processor.SetPanTiltZoom(kPan, kTilt, kZoom);
    }

    void Render() {
        if (panorama) {
            processor.ProcessPanoramaImage();
        } else {
            processor.ProcessImage();
        }
    }

    // A computing pass of the view: a new pan on every call.
    void RenderNewView() {
        double& pan = ProcessorAccess::Pan(processor);
        pan = pan == kPan ? kPan + 0.5 : kPan;
        processor.ProcessImage();
    }
};

// A case: what hemiview does, what the peer does for the same output, and the
// ratio (peer time / hemiview time) the case is meant to reach.
struct Case {
    std::string name;
    std::string peer;
    double goal;
    int64_t pixels;
    std::function<void()> hemiview;
    std::function<void()> opencv;  // empty without OpenCV
};

#ifdef HEMIVIEW_BENCH_OPENCV

cv::Mat InputMat(Renderer& r) {
    const ImageData& in = r.processor.GetInputImageDirect();
    return cv::Mat(in.height, in.width, CV_8UC3, in.data, static_cast<size_t>(in.stride));
}

// The view's closed form in double precision, as a user of cv::remap writes
// it: the source point of every output pixel, from the same pan, tilt and
// zoom, into a two-channel float map; points behind the lens or outside the
// circle get (-1, -1), which cv::remap fills with the border value 0.
void BuildViewMap(double pan, double tilt, double zoom, int32_t width, int32_t height, cv::Mat& map) {
    const double T = tilt / 90.0 * 30.0 / 180.0 * kPi;
    const double P = pan / 180.0 * kPi;
    const double sT = std::sin(T), cT = std::cos(T), sP = std::sin(P), cP = std::cos(P);
    const double R = kRadius, f = zoom * R;
    const int32_t ratioX = kInputWidth / width, ratioY = kInputHeight / height;
    const int32_t w = width / 2, h = height / 2;
    map.create(2 * h, 2 * w, CV_32FC2);
    for (int32_t i = 0; i < 2 * h; ++i) {
        const double Y = static_cast<double>((i - h) * ratioY);
        const double depth = Y * sT + f * cT;
        const double up = Y * cT - 2.0 * f * sT;
        float* m = map.ptr<float>(i);
        for (int32_t j = 0; j < 2 * w; ++j) {
            const double X = static_cast<double>((j - w) * ratioX);
            const double s = R / std::sqrt(X * X + Y * Y + f * f);
            const double ox = (X * cP - up * sP) * s;
            const double oy = (X * sP + up * cP) * s;
            const bool seen = depth >= 0.0 && ox * ox + oy * oy < R * R;
            m[2 * j] = seen ? static_cast<float>(kCenterX + ox) : -1.0f;
            m[2 * j + 1] = seen ? static_cast<float>(kCenterY + oy) : -1.0f;
        }
    }
}

// The same view through OpenCV's own fisheye model: with the coefficients of
// sin's series, theta_d = theta (1 + k1 theta^2 + ... + k4 theta^8) is R sin
// theta to within 1e-7, the orthographic fisheye of the library; the rotation
// turns the view by the pan and the tilt.
void BuildFisheyeMap(double pan, double tilt, double zoom, int32_t width, int32_t height, cv::Mat& map1,
                     cv::Mat& map2) {
    const double R = kRadius, f = zoom * R;
    const cv::Matx33d K(R, 0, kCenterX, 0, R, kCenterY, 0, 0, 1);
    const cv::Vec4d D(-1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0);
    const int32_t ratioX = kInputWidth / width, ratioY = kInputHeight / height;
    const int32_t w = width / 2, h = height / 2;
    const cv::Matx33d P(f / ratioX, 0, w, 0, f / ratioY, h, 0, 0, 1);
    cv::Matx33d rotation;
    cv::Rodrigues(cv::Vec3d(tilt / 90.0 * 30.0 / 180.0 * kPi, 0, pan / 180.0 * kPi), rotation);
    cv::fisheye::initUndistortRectifyMap(K, D, rotation, P, cv::Size(2 * w, 2 * h), CV_16SC2, map1, map2);
}

// The panorama's ring map in closed form: per pixel the ring radius of its
// row and the cosine and sine of its column's angle, as the definition reads.
// hoisted computes the column directions once per column, as a careful user
// would.
void BuildPanoramaMap(int32_t width, int32_t height, bool hoisted, cv::Mat& map) {
    const double R = kRadius;
    const int32_t columnStep = static_cast<int32_t>(kRadius * 4.178318229274425) / width;
    const int32_t rowStep = kRadius / height;
    map.create(height, width, CV_32FC2);
    std::vector<double> cosines(hoisted ? width : 0), sines(hoisted ? width : 0);
    for (int32_t c = 0; hoisted && c < width; ++c) {
        const double angle = 1.5037593984962405 * (c * columnStep) / R;
        cosines[c] = std::cos(angle);
        sines[c] = std::sin(angle);
    }
    for (int32_t r = 0; r < height; ++r) {
        const double phi = ((R - r * rowStep) / R * 0.75 + 0.1) * kPi / 2.0;
        const double ring = std::sin(phi) * R - 1.0;
        float* m = map.ptr<float>(r);
        for (int32_t c = 0; c < width; ++c) {
            double cosine, sine;
            if (hoisted) {
                cosine = cosines[c];
                sine = sines[c];
            } else {
                const double angle = 1.5037593984962405 * (c * columnStep) / R;
                cosine = std::cos(angle);
                sine = std::sin(angle);
            }
            m[2 * c] = static_cast<float>(kCenterX + ring * cosine);
            m[2 * c + 1] = static_cast<float>(kCenterY + ring * sine);
        }
    }
}

// hemiview's own kept map as OpenCV's fixed-point map of source pixels: the
// very points hemiview's nearest replay copies.
cv::Mat NearestMapOf(const hemiview::processor::PackedSourcePoint* map, int32_t mapWidth, int32_t width, int32_t height) {
    cv::Mat m(height, width, CV_16SC2);
    for (int32_t y = 0; y < height; ++y) {
        int16_t* row = m.ptr<int16_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            const hemiview::processor::PackedSourcePoint p = map[static_cast<int64_t>(y) * mapWidth + x];
            const bool none = hemiview::processor::PackedRow(p) < 0;
            row[2 * x] = static_cast<int16_t>(none ? -1 : hemiview::processor::PackedColumn(p));
            row[2 * x + 1] = static_cast<int16_t>(none ? -1 : hemiview::processor::PackedRow(p));
        }
    }
    return m;
}

#endif  // HEMIVIEW_BENCH_OPENCV

const char* ModeName(uint32_t mode) { return mode == 0 ? "nearest" : "bilinear"; }

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::vector<Case> MakeCases() {
    std::vector<Case> cases;
    // The renderers live as long as the cases; the functions hold them.
    for (uint32_t mode : {0u, 1u}) {
        for (int32_t scale : {1, 2}) {
            const int32_t w = 640 * scale, h = 480 * scale;
            auto r = std::make_shared<Renderer>(w, h, mode, true, false);
            r->Render();  // fills the map; every later call replays
            Case c{"view replay " + std::string(ModeName(mode)) + " " + Size(w, h),
                   mode == 0 ? "cv::remap INTER_NEAREST, CV_16SC2 map" : "cv::remap INTER_LINEAR, CV_16SC2+16UC1 map",
                   mode == 0 ? 2.0 : 1.0,
                   static_cast<int64_t>(w) * h,
                   [r] { r->Render(); },
                   {}};
#ifdef HEMIVIEW_BENCH_OPENCV
            auto src = std::make_shared<cv::Mat>(InputMat(*r));
            auto dst = std::make_shared<cv::Mat>(h, w, CV_8UC3);
            auto map1 = std::make_shared<cv::Mat>();
            auto map2 = std::make_shared<cv::Mat>();
            if (mode == 0) {
                *map1 = NearestMapOf(ProcessorAccess::Cache(r->processor)->view.points, w, w, h);
            } else {
                cv::Mat f;
                BuildViewMap(kPan, kTilt, kZoom, w, h, f);
                cv::convertMaps(f, cv::noArray(), *map1, *map2, CV_16SC2);
            }
            const int interpolation = mode == 0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
            c.opencv = [src, dst, map1, map2, interpolation] {
                cv::remap(*src, *dst, *map1, *map2, interpolation, cv::BORDER_CONSTANT);
            };
#endif
            cases.push_back(c);
        }
    }
    for (uint32_t mode : {0u, 1u}) {
        for (int32_t scale : {1, 2}) {
            const int32_t w = 640 * scale, h = 480 * scale;
            auto r = std::make_shared<Renderer>(w, h, mode, true, false);
            const std::string name = "view compute " + std::string(ModeName(mode)) + " " + Size(w, h);
#ifdef HEMIVIEW_BENCH_OPENCV
            const int interpolation = mode == 0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
            auto src = std::make_shared<cv::Mat>(InputMat(*r));
            auto dst = std::make_shared<cv::Mat>(h, w, CV_8UC3);
            auto map = std::make_shared<cv::Mat>();
            auto map2 = std::make_shared<cv::Mat>();
            auto pan = std::make_shared<double>(kPan);
            // Goals: 2x the closed form for nearest, 1.5x for bilinear.
            cases.push_back(Case{name, "closed-form double map + cv::remap", mode == 0 ? 2.0 : 1.5,
                                 static_cast<int64_t>(w) * h,
                                 [r] { r->RenderNewView(); },
                                 [=] {
                                     *pan = *pan == kPan ? kPan + 0.5 : kPan;
                                     BuildViewMap(*pan, kTilt, kZoom, w, h, *map);
                                     cv::remap(*src, *dst, *map, cv::noArray(), interpolation, cv::BORDER_CONSTANT);
                                 }});
            cases.push_back(Case{name, "cv::fisheye::initUndistortRectifyMap + cv::remap", 5.0,
                                 static_cast<int64_t>(w) * h, [r] { r->RenderNewView(); },
                                 [=] {
                                     *pan = *pan == kPan ? kPan + 0.5 : kPan;
                                     BuildFisheyeMap(*pan, kTilt, kZoom, w, h, *map, *map2);
                                     cv::remap(*src, *dst, *map, *map2, interpolation, cv::BORDER_CONSTANT);
                                 }});
#else
            cases.push_back(Case{name, "", 0.0, static_cast<int64_t>(w) * h, [r] { r->RenderNewView(); }, {}});
#endif
        }
    }
    const int32_t pw = 1000, ph = 250;
    for (uint32_t mode : {0u, 1u}) {
        auto replay = std::make_shared<Renderer>(pw, ph, mode, true, true);
        replay->Render();
        auto compute = std::make_shared<Renderer>(pw, ph, mode, false, true);
        const std::string replayName = "panorama replay " + std::string(ModeName(mode)) + " " + Size(pw, ph);
        const std::string computeName = "panorama compute " + std::string(ModeName(mode)) + " " + Size(pw, ph);
#ifdef HEMIVIEW_BENCH_OPENCV
        const int interpolation = mode == 0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
        auto src = std::make_shared<cv::Mat>(InputMat(*replay));
        auto dst = std::make_shared<cv::Mat>(ph, pw, CV_8UC3);
        auto map1 = std::make_shared<cv::Mat>();
        auto map2 = std::make_shared<cv::Mat>();
        if (mode == 0) {
            *map1 = NearestMapOf(ProcessorAccess::Cache(replay->processor)->panorama.points, pw, pw, ph);
        } else {
            cv::Mat f;
            BuildPanoramaMap(pw, ph, true, f);
            cv::convertMaps(f, cv::noArray(), *map1, *map2, CV_16SC2);
        }
        cases.push_back(Case{replayName,
                             mode == 0 ? "cv::remap INTER_NEAREST, CV_16SC2 map"
                                       : "cv::remap INTER_LINEAR, CV_16SC2+16UC1 map",
                             mode == 0 ? 2.0 : 1.0, static_cast<int64_t>(pw) * ph, [replay] { replay->Render(); },
                             [=] { cv::remap(*src, *dst, *map1, *map2, interpolation, cv::BORDER_CONSTANT); }});
        auto map = std::make_shared<cv::Mat>();
        cases.push_back(Case{computeName, "closed-form double map (trig per pixel) + cv::remap", 2.0,
                             static_cast<int64_t>(pw) * ph, [compute] { compute->Render(); },
                             [=] {
                                 BuildPanoramaMap(pw, ph, false, *map);
                                 cv::remap(*src, *dst, *map, cv::noArray(), interpolation, cv::BORDER_CONSTANT);
                             }});
        cases.push_back(Case{computeName, "closed-form double map (trig per column) + cv::remap", 0.0,
                             static_cast<int64_t>(pw) * ph, [compute] { compute->Render(); },
                             [=] {
                                 BuildPanoramaMap(pw, ph, true, *map);
                                 cv::remap(*src, *dst, *map, cv::noArray(), interpolation, cv::BORDER_CONSTANT);
                             }});
        auto polar = std::make_shared<cv::Mat>();
        cases.push_back(Case{computeName, "cv::warpPolar (OpenCV builds its polar map + cv::remap)", 5.0,
                             static_cast<int64_t>(pw) * ph, [compute] { compute->Render(); },
                             [=] {
                                 cv::warpPolar(*src, *polar, cv::Size(ph, pw), cv::Point2f(kCenterX, kCenterY),
                                               kRadius, interpolation | cv::WARP_POLAR_LINEAR);
                             }});
#else
        cases.push_back(Case{replayName, "", 0.0, static_cast<int64_t>(pw) * ph, [replay] { replay->Render(); }, {}});
        cases.push_back(
            Case{computeName, "", 0.0, static_cast<int64_t>(pw) * ph, [compute] { compute->Render(); }, {}});
#endif
    }
    return cases;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds per call over reps calls.
double TimeCalls(const std::function<void()>& f, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    return Seconds(std::chrono::steady_clock::now() - start) / reps;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The share of bilinear pixels, and of the AVX2 replay's blocks of eight, that
// the single-precision screen of the 3-byte blend leaves to the double blend:
// the same float sum and the same test as the kernel, per pixel.
bool ScreenUnsure(const unsigned char* t, int32_t stride, hemiview::processor::FractionPair f) {
    const float fx = f.fractionX, fy = f.fractionY;
    if (!(fx >= 0.0f && fx <= 1.0f && fy >= 0.0f && fy <= 1.0f)) return true;
    if (fx == 0.0f && fy == 0.0f) return false;
    const float wx0 = 1.0f - fx, wy0 = 1.0f - fy;
    const float w00 = wy0 * wx0, w10 = wy0 * fx, w01 = fy * wx0, w11 = fy * fx;
    for (int c = 0; c < 3; ++c) {
        float s = static_cast<float>(t[c]) * w00;
        s = s + static_cast<float>(t[c + 3]) * w10;
        s = s + static_cast<float>(t[stride + c]) * w01;
        s = s + static_cast<float>(t[stride + c + 3]) * w11;
        const int32_t n = static_cast<int32_t>(s);
        const float r = s - static_cast<float>(n);
        if (!(r <= 1.0f - 2.5e-4f && (r >= 2.5e-4f || n == 0))) return true;
    }
    return false;
}

void PrintFallbackRates() {
    std::printf("\nSingle-precision screen of the bilinear blend (%s frame): pixels and blocks of 8 left to the "
                "double blend\n",
                sceneFrame ? "scene" : "noise");
    for (bool panorama : {false, true}) {
        const int32_t w = panorama ? 1000 : 640, h = panorama ? 250 : 480;
        Renderer r(w, h, 1, true, panorama);
        r.Render();
        const RemapCache* cache = ProcessorAccess::Cache(r.processor);
        const hemiview::processor::PackedSourcePoint* map = panorama ? cache->panorama.points : cache->view.points;
        const hemiview::processor::FractionPair* fractions = panorama ? cache->panorama.fractions : cache->view.fractions;
        int64_t bilinear = 0, unsure = 0, blocks = 0, unsureBlocks = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x0 = 0; x0 < w; x0 += 8) {
                bool any = false;
                for (int32_t x = x0; x < std::min(w, x0 + 8); ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const int32_t sx = hemiview::processor::PackedColumn(map[i]), sy = hemiview::processor::PackedRow(map[i]);
                    if (sy < 0 || sx >= kInputWidth - 1 || sy >= kInputHeight - 1) continue;
                    ++bilinear;
                    const unsigned char* t = &r.frame[(static_cast<size_t>(sy) * kInputWidth + sx) * 3];
                    if (ScreenUnsure(t, kInputWidth * 3, fractions[i])) {
                        ++unsure;
                        any = true;
                    }
                }
                ++blocks;
                if (any) ++unsureBlocks;
            }
        }
        std::printf("%-10s %dx%d  bilinear pixels %lld, unsure %.2f%%; blocks of 8 with one %.2f%%\n",
                    panorama ? "panorama" : "view", w, h, static_cast<long long>(bilinear),
                    100.0 * unsure / std::max<int64_t>(1, bilinear), 100.0 * unsureBlocks / std::max<int64_t>(1, blocks));
    }
}

struct Options {
    int rounds = 5;
    double sampleSeconds = 0.01;
    bool table = true;
    bool scaling = true;
    std::string cases;
};

// Interleaved rounds: in every round each contender renders for about one
// sample time, in an order that turns from round to round.
void PrintRatioTable(const std::vector<Case>& cases, const Options& o) {
    std::printf("\nInterleaved rounds: %d per case, medians; kernels: %s; Mpix/s of output, single thread\n",
                o.rounds, hemiview::processor::SelectedKernels().name);
    std::printf("%-36s %-56s %10s %10s %10s %8s %6s %s\n", "case", "peer", "hemiview", "plain", "peer", "ratio",
                "goal", "");
    for (const Case& c : cases) {
        if (c.name.find(o.cases) == std::string::npos) continue;
        const int contenders = c.opencv ? 2 : 1;
        std::vector<int> reps(3);
        auto run = [&](int k, int n) {
            if (k == 2) hemiview::processor::MaskCpuFlags(0);  // the plain reference kernels
            if (k != 1) countingAllocations.store(true);
            const double t = TimeCalls(k == 1 ? c.opencv : c.hemiview, n);
            countingAllocations.store(false);
            hemiview::processor::MaskCpuFlags(hemiview::processor::kCpuAll);
            return t;
        };
        std::vector<int> order = {0, 2};
        if (contenders == 2) order.push_back(1);
        for (int k : order) {
            run(k, 1);  // warm
            const double t = run(k, 1);
            reps[k] = std::max(1, static_cast<int>(o.sampleSeconds / std::max(t, 1e-9)));
        }
        std::vector<std::vector<double>> times(3);
        for (int round = 0; round < o.rounds; ++round) {
            for (size_t i = 0; i < order.size(); ++i) {
                const int k = order[(i + round) % order.size()];
                times[k].push_back(run(k, reps[k]));
            }
        }
        const double mpix = static_cast<double>(c.pixels) / 1e6;
        const double hv = mpix / Median(times[0]);
        const double plain = mpix / Median(times[2]);
        if (contenders == 2) {
            // The ratio of the medians of the per-round ratios.
            std::vector<double> ratios;
            for (int round = 0; round < o.rounds; ++round) ratios.push_back(times[1][round] / times[0][round]);
            const double peer = mpix / Median(times[1]);
            const double ratio = Median(ratios);
            char goal[16] = "";
            if (c.goal > 0) std::snprintf(goal, sizeof goal, ">=%.1f", c.goal);
            std::printf("%-36s %-56s %10.1f %10.1f %10.1f %7.2fx %6s %s\n", c.name.c_str(), c.peer.c_str(), hv, plain,
                        peer, ratio, goal, c.goal <= 0 ? "" : ratio >= c.goal ? "met" : "NOT MET");
        } else {
            std::printf("%-36s %-56s %10.1f %10.1f %10s\n", c.name.c_str(), "(built without OpenCV)", hv, plain, "-");
        }
        std::fflush(stdout);
    }
    std::printf("allocations during hemiview renders: %lld\n",
                static_cast<long long>(allocationsDuringRenders.load()));
}

// n processors, each with its own frame, rendering in n threads at once for
// the given time; every thread counts its own frames.
double ParallelFramesPerSecond(int n, uint32_t mode, bool replay, double seconds) {
    std::vector<std::unique_ptr<Renderer>> renderers;
    for (int i = 0; i < n; ++i) {
        renderers.push_back(std::make_unique<Renderer>(640, 480, mode, true, false));
        renderers.back()->Render();
    }
    struct alignas(64) Count {
        int64_t frames = 0;
    };
    std::vector<Count> counts(static_cast<size_t>(n));
    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::atomic<bool> stop(false);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            Renderer& r = *renderers[i];
            int64_t frames = 0;
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            while (!stop.load(std::memory_order_relaxed)) {
                if (replay) {
                    r.Render();
                } else {
                    r.RenderNewView();
                }
                ++frames;
            }
            counts[static_cast<size_t>(i)].frames = frames;
        });
    }
    while (ready.load() < n) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread& t : threads) t.join();
    const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
    int64_t total = 0;
    for (const Count& c : counts) total += c.frames;
    return static_cast<double>(total) / elapsed;
}

void PrintScalingTable(const Options& o) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
    std::printf("\nMany streams: n processors (640x480 view, 24 bpp) in n threads; frames/s, median of %d rounds\n",
                o.rounds);
    std::printf("%-28s %8s %14s %14s %12s\n", "path", "threads", "aggregate", "per thread", "of linear");
    for (bool replay : {true, false}) {
        for (uint32_t mode : {0u, 1u}) {
            double base = 0;
            for (int n : counts) {
                std::vector<double> rates;
                for (int round = 0; round < o.rounds; ++round) {
                    rates.push_back(ParallelFramesPerSecond(n, mode, replay, o.sampleSeconds * 4));
                }
                const double rate = Median(rates);
                if (n == 1) base = rate;
                char path[64];
                std::snprintf(path, sizeof path, "view %s %s", replay ? "replay" : "compute", ModeName(mode));
                std::printf("%-28s %8d %14.1f %14.1f %11.1f%%\n", path, n, rate, rate / n, 100.0 * rate / (n * base));
                std::fflush(stdout);
            }
        }
    }
}

Options TakeOptions(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--rounds=", 9) == 0) {
            o.rounds = std::max(1, std::atoi(a + 9));
        } else if (std::strcmp(a, "--long") == 0) {
            o.rounds = 21;
            o.sampleSeconds = 0.05;
        } else if (std::strncmp(a, "--cases=", 8) == 0) {
            o.cases = a + 8;
        } else if (std::strcmp(a, "--no-scaling") == 0) {
            o.scaling = false;
        } else if (std::strcmp(a, "--scene") == 0) {
            sceneFrame = true;
        } else if (std::strcmp(a, "--no-table") == 0) {
            o.table = false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = TakeOptions(argc, argv);
#ifdef HEMIVIEW_BENCH_OPENCV
    cv::setNumThreads(1);
#endif
    const std::vector<Case> cases = MakeCases();
    for (const Case& c : cases) {
        const std::string base = c.name;
        benchmark::RegisterBenchmark((base + "/hemiview").c_str(), [&c](benchmark::State& state) {
            for (auto _ : state) c.hemiview();
            state.counters["Mpix/s"] =
                benchmark::Counter(static_cast<double>(c.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
        })->Unit(benchmark::kMillisecond);
        if (c.opencv) {
            benchmark::RegisterBenchmark((base + "/opencv: " + c.peer).c_str(), [&c](benchmark::State& state) {
                for (auto _ : state) c.opencv();
                state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(c.pixels) / 1e6,
                                                              benchmark::Counter::kIsIterationInvariantRate);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (options.table) {
        PrintFallbackRates();
        PrintRatioTable(cases, options);
        if (options.scaling) PrintScalingTable(options);
    }
    return 0;
}
