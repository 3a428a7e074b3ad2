// Finding the fisheye circle of a frame: the bright disc on a dark surround.
//
// First an estimate from the places where rows and columns of the smoothed
// luma enter the disc, then the edge measured along rays from that centre
// (where the profile crosses halfway between the disc's level just inside and
// the surround's just outside), and a robust least-squares circle through
// those points. A frame that shows nothing so is searched again with its
// levels moved: a dark one stretched, then one whose surround is not black
// (overexposed, low in contrast) with the surround taken down to black. A
// circle with less than half its rim inside the frame is refused. Without a
// circle, the search that got furthest gives the reason.
//
// Memory: the frame is read where it lies. The smoothed luma is produced row
// by row from a ring of a few rows (twice: once for the histogram of the
// surround, once for the scans), and the finely smoothed luma along the rays
// is evaluated at the few points the rays need. Apart from the edge points,
// the working memory is a few rows of the frame, whatever its size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/formats.h"
#include "hemiview_camera.h"

namespace hemiview {

namespace {

constexpr double kPi = 3.141592653589793;

struct EdgePoint {
    double x, y;
};

struct Fit {
    double cx = 0, cy = 0, r = 0;
};

// The luma of a frame, pixel by pixel: the Y plane of YUV frames, the gray
// value of gray ones, and 0.299 R + 0.587 G + 0.114 B (in single precision)
// of the others, alpha and padding ignored.
class LumaSource {
public:
    explicit LumaSource(const Frame& frame) : width_(frame.width), height_(frame.height) {
        const Plane& plane = frame.planes[0];
        data_ = plane.data;
        stride_ = plane.stride;
        bytes_ = BytesPerPixel(frame.format, 0);
        switch (frame.format) {
            case PixelFormat::kGray8:
            case PixelFormat::kI420:
            case PixelFormat::kYV12:
            case PixelFormat::kNV12:
            case PixelFormat::kNV21: gray_ = true; break;
            case PixelFormat::kRGB:
            case PixelFormat::kRGBA:
            case PixelFormat::kRGBx: SetChannels(0, 1, 2); break;
            case PixelFormat::kBGR:
            case PixelFormat::kBGRA:
            case PixelFormat::kBGRx: SetChannels(2, 1, 0); break;
            case PixelFormat::kARGB:
            case PixelFormat::kxRGB: SetChannels(1, 2, 3); break;
            case PixelFormat::kABGR:
            case PixelFormat::kxBGR: SetChannels(3, 2, 1); break;
        }
        if (width_ > 0 && height_ > 0) {
            const std::string fault = PlaneFault(plane, static_cast<int64_t>(width_) * bytes_, height_);
            if (!fault.empty())
                throw FrameError("DetectCircle: the first plane of the " + std::to_string(width_) + "x" +
                                 std::to_string(height_) + " " + Name(frame.format) + " frame " + fault);
        }
    }

    int width() const { return width_; }
    int height() const { return height_; }

    float At(int x, int y) const {
        const uint8_t* p = data_ + static_cast<int64_t>(y) * stride_ + static_cast<int64_t>(x) * bytes_;
        if (gray_) return gain_ * (p[0] - offset_);
        return gain_ * (0.299f * p[red_] + 0.587f * p[green_] + 0.114f * p[blue_] - offset_);
    }

    // Lowers every value by offset, then scales it by gain (0 and 1 leave
    // them exactly as they are): a dark frame stretched to the levels of a
    // well exposed one, a gray surround taken down to black.
    void SetLevels(float offset, float gain) {
        offset_ = offset;
        gain_ = gain;
    }

    void Row(int y, float* out) const {
        for (int x = 0; x < width_; ++x) out[x] = At(x, y);
    }

private:
    void SetChannels(int r, int g, int b) {
        red_ = r;
        green_ = g;
        blue_ = b;
    }

    int width_, height_;
    const uint8_t* data_ = nullptr;
    int64_t stride_ = 0;
    int bytes_ = 1;
    bool gray_ = false;
    int red_ = 0, green_ = 1, blue_ = 2;
    float offset_ = 0.0f;
    float gain_ = 1.0f;
};

// The mean over a (2 * half + 1)^2 box, the box clipped at the frame's edges:
// first across each row, then down the columns of those row means, in single
// precision and in that order. Hands the smoothed rows to row(y, values) from
// top to bottom, keeping only 2 * half + 1 rows of row means.
void SmoothRows(const LumaSource& luma, int half, const std::function<void(int, const float*)>& row) {
    const int width = luma.width(), height = luma.height();
    const int window = 2 * half + 1;
    std::vector<float> values(static_cast<size_t>(width));
    std::vector<float> ring(static_cast<size_t>(window) * width);
    std::vector<float> out(static_cast<size_t>(width));
    auto across = [&](int k) { return ring.data() + static_cast<size_t>(k % window) * width; };
    int ready = 0;  // rows of row means computed so far
    for (int y = 0; y < height; ++y) {
        int a = std::max(0, y - half), b = std::min(height - 1, y + half);
        for (; ready <= b; ++ready) {
            luma.Row(ready, values.data());
            float* target = across(ready);
            for (int x = 0; x < width; ++x) {
                int xa = std::max(0, x - half), xb = std::min(width - 1, x + half);
                float sum = 0;
                for (int k = xa; k <= xb; ++k) sum += values[static_cast<size_t>(k)];
                target[x] = sum / (xb - xa + 1);
            }
        }
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = a; k <= b; ++k) sum += across(k)[x];
            out[static_cast<size_t>(x)] = sum / (b - a + 1);
        }
        row(y, out.data());
    }
}

// The 3x3 mean of the luma (SmoothRows with half 1) at single pixels, and
// bilinear samples of it, for points with 0 <= x <= width - 1 and
// 0 <= y <= height - 1.
class FineLuma {
public:
    explicit FineLuma(const LumaSource& luma) : luma_(luma) {}

    float At(int x, int y) const {
        const int width = luma_.width(), height = luma_.height();
        int a = std::max(0, y - 1), b = std::min(height - 1, y + 1);
        int xa = std::max(0, x - 1), xb = std::min(width - 1, x + 1);
        float sum = 0;
        for (int k = a; k <= b; ++k) {
            float across = 0;
            for (int j = xa; j <= xb; ++j) across += luma_.At(j, k);
            sum += across / (xb - xa + 1);
        }
        return sum / (b - a + 1);
    }

    float Sample(double x, double y) const {
        const int width = luma_.width(), height = luma_.height();
        int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        int x1 = std::min(x0 + 1, width - 1);
        int y1 = std::min(y0 + 1, height - 1);
        float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
        float p00 = At(x0, y0), p10 = At(x1, y0), p01 = At(x0, y1), p11 = At(x1, y1);
        float top = p00 + (p10 - p00) * fx;
        float bottom = p01 + (p11 - p01) * fx;
        return top + (bottom - top) * fy;
    }

private:
    const LumaSource& luma_;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

// Algebraic least-squares circle (x^2 + y^2 + Dx + Ey + F = 0), in
// coordinates relative to the points' mean for a well-conditioned system.
bool FitAlgebraic(const std::vector<EdgePoint>& points, Fit* fit) {
    if (points.size() < 3) return false;
    double mx = 0, my = 0;
    for (const EdgePoint& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= points.size();
    my /= points.size();
    double m[3][4] = {{0}};
    for (const EdgePoint& p : points) {
        double x = p.x - mx, y = p.y - my, z = -(x * x + y * y);
        double row[3] = {x, y, 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
            m[i][3] += row[i] * z;
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        if (std::fabs(m[pivot][c]) < 1e-12) return false;
        for (int k = 0; k < 4; ++k) std::swap(m[c][k], m[pivot][k]);
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            double f = m[r][c] / m[c][c];
            for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
        }
    }
    double d = m[0][3] / m[0][0], e = m[1][3] / m[1][1], f = m[2][3] / m[2][2];
    double cx = -d / 2, cy = -e / 2, rr = cx * cx + cy * cy - f;
    if (!(rr > 0)) return false;
    fit->cx = cx + mx;
    fit->cy = cy + my;
    fit->r = std::sqrt(rr);
    return true;
}

// Geometric least squares (distance to the circle), Gauss-Newton from start.
bool FitGeometric(const std::vector<EdgePoint>& points, Fit* fit) {
    if (points.size() < 3) return false;
    Fit f = *fit;
    for (int iteration = 0; iteration < 20; ++iteration) {
        double a[3][4] = {{0}};
        for (const EdgePoint& p : points) {
            double dx = p.x - f.cx, dy = p.y - f.cy, d = std::sqrt(dx * dx + dy * dy);
            if (d < 1e-9) continue;
            double j[3] = {-dx / d, -dy / d, -1.0};
            double residual = d - f.r;
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k < 3; ++k) a[i][k] += j[i] * j[k];
                a[i][3] -= j[i] * residual;
            }
        }
        for (int c = 0; c < 3; ++c) {
            int pivot = c;
            for (int r = c + 1; r < 3; ++r)
                if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
            if (std::fabs(a[pivot][c]) < 1e-12) return false;
            for (int k = 0; k < 4; ++k) std::swap(a[c][k], a[pivot][k]);
            for (int r = 0; r < 3; ++r) {
                if (r == c) continue;
                double factor = a[r][c] / a[c][c];
                for (int k = c; k < 4; ++k) a[r][k] -= factor * a[c][k];
            }
        }
        double step[3] = {a[0][3] / a[0][0], a[1][3] / a[1][1], a[2][3] / a[2][2]};
        f.cx += step[0];
        f.cy += step[1];
        f.r += step[2];
        if (std::fabs(step[0]) + std::fabs(step[1]) + std::fabs(step[2]) < 1e-6) break;
    }
    if (!(f.r > 0) || !std::isfinite(f.cx) || !std::isfinite(f.cy)) return false;
    *fit = f;
    return true;
}

double Residual(const EdgePoint& p, const Fit& f) { return std::hypot(p.x - f.cx, p.y - f.cy) - f.r; }

// Fits, drops the points far from the fit, fits again, until the kept set
// stays the same. floor: the smallest distance always kept, in pixels.
bool FitRobust(const std::vector<EdgePoint>& all, bool geometric, double floor, Fit* fit,
               std::vector<EdgePoint>* kept) {
    std::vector<EdgePoint> points = all;
    Fit f;
    if (!FitAlgebraic(points, &f)) return false;
    if (geometric && !FitGeometric(points, &f)) return false;
    for (int round = 0; round < 8; ++round) {
        std::vector<double> deviations;
        deviations.reserve(all.size());
        for (const EdgePoint& p : all) deviations.push_back(std::fabs(Residual(p, f)));
        double limit = std::max(floor, 3.5 * 1.4826 * Median(deviations));
        std::vector<EdgePoint> next;
        for (const EdgePoint& p : all)
            if (std::fabs(Residual(p, f)) <= limit) next.push_back(p);
        bool same = next.size() == points.size();
        points.swap(next);
        if (!FitAlgebraic(points, &f)) return false;
        if (geometric && !FitGeometric(points, &f)) return false;
        if (same) break;
    }
    *fit = f;
    if (kept) *kept = points;
    return true;
}

// The level of the black surround and a threshold above its noise, from the
// histogram of the smoothed frame.
bool SurroundLevels(const std::vector<long>& histogram, long total, double* level, double* threshold) {
    int mode = 0;
    for (int v = 1; v <= 64; ++v)
        if (histogram[static_cast<size_t>(v)] > histogram[static_cast<size_t>(mode)]) mode = v;
    if (histogram[static_cast<size_t>(mode)] * 200 < total) return false;
    int tail = mode;
    while (tail < 255 && histogram[static_cast<size_t>(tail)] * 10 >= histogram[static_cast<size_t>(mode)]) ++tail;
    *level = mode;
    *threshold = mode + std::max(6, 3 * (tail - mode));
    long dark = 0;
    for (int v = 0; v <= static_cast<int>(*threshold) && v < 256; ++v) dark += histogram[static_cast<size_t>(v)];
    return dark * 50 >= total;
}

// Where a line (a row, or a column seen one value at a time) rises above the
// threshold for good: the first and the last place of four bright values in
// a row.
struct LineScan {
    int run = 0;
    int first = -1;
    int last = -1;

    void Add(int k, bool bright) {
        run = bright ? run + 1 : 0;
        if (run >= 4) {
            if (first < 0) first = k - 3;
            last = k;
        }
    }
};

// The places of a scanned line that are edges of the disc: not at the line's
// ends, where the disc runs into the frame's edge.
void AddScanPoints(const LineScan& scan, int length, bool row, int index, std::vector<EdgePoint>* points) {
    if (scan.first < 0) return;
    auto add = [&](int k) {
        if (row) {
            points->push_back({static_cast<double>(k), static_cast<double>(index)});
        } else {
            points->push_back({static_cast<double>(index), static_cast<double>(k)});
        }
    };
    if (scan.first > 2) add(scan.first);
    if (scan.last < length - 3 && scan.last > scan.first) add(scan.last);
}

// Edge points along rays from the centre of an estimate: where the profile
// crosses halfway between the disc's level just inside and the surround's just
// outside. Rays whose outside part leaves the frame are skipped.
std::vector<EdgePoint> RadialEdges(const FineLuma& plane, int width, int height, const Fit& estimate,
                                   double halfWindow, double surroundThreshold, double minContrast) {
    std::vector<EdgePoint> points;
    const double step = 0.25;
    const double gap = 3.5;
    int rays = std::clamp(static_cast<int>(2 * kPi * estimate.r / 3), 64, 2048);
    int samples = static_cast<int>(2 * halfWindow / step) + 1;
    std::vector<double> profile(static_cast<size_t>(samples)), inner, outer;
    for (int ray = 0; ray < rays; ++ray) {
        double angle = 2 * kPi * ray / rays;
        double ux = std::cos(angle), uy = std::sin(angle);
        double t0 = estimate.r - halfWindow;
        if (t0 < 1) continue;
        double xa = estimate.cx + ux * t0, ya = estimate.cy + uy * t0;
        double t1 = t0 + (samples - 1) * step;
        double xb = estimate.cx + ux * t1, yb = estimate.cy + uy * t1;
        auto inside = [&](double x, double y) { return x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1; };
        if (!inside(xa, ya) || !inside(xb, yb)) continue;
        inner.clear();
        outer.clear();
        for (int k = 0; k < samples; ++k) {
            double t = t0 + k * step;
            profile[static_cast<size_t>(k)] = plane.Sample(estimate.cx + ux * t, estimate.cy + uy * t);
            if (t <= estimate.r - gap) inner.push_back(profile[static_cast<size_t>(k)]);
            if (t >= estimate.r + gap) outer.push_back(profile[static_cast<size_t>(k)]);
        }
        double in = Median(inner), out = Median(outer);
        if (out > surroundThreshold || in - out < minContrast) continue;
        double mid = (in + out) / 2;
        // From the outside inward, the first sample at or above the midpoint.
        for (int k = samples - 1; k > 0; --k) {
            double before = profile[static_cast<size_t>(k - 1)], here = profile[static_cast<size_t>(k)];
            if (before >= mid && here < mid) {
                double t = t0 + (k - 1) * step + step * (before - mid) / (before - here);
                points.push_back({estimate.cx + ux * t, estimate.cy + uy * t});
                break;
            }
            if (here >= mid) break;
        }
    }
    return points;
}

// The widest angle around the centre without an edge point, in radians.
double LargestGap(const std::vector<EdgePoint>& points, const Fit& fit) {
    std::vector<double> angles;
    for (const EdgePoint& p : points) angles.push_back(std::atan2(p.y - fit.cy, p.x - fit.cx));
    if (angles.empty()) return 2 * kPi;
    std::sort(angles.begin(), angles.end());
    double gap = angles.front() + 2 * kPi - angles.back();
    for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    return gap;
}

// How far a search got, the later the better: a frame without a circle
// answers with the reason of the search that got furthest.
enum class Stage {
    kNoSurround,  // no dark level that covers enough of the frame
    kNoEdge,      // nothing rises from the surround's level to a disc's
    kNotCircle,   // an edge, but no circle fits it
    kCut,         // a circle, but less than half its rim inside the frame
    kFound,
};

// The share of a circle's rim that lies inside the frame.
double RimInside(const Fit& fit, int width, int height) {
    const int steps = 720;
    int inside = 0;
    for (int k = 0; k < steps; ++k) {
        const double angle = 2 * kPi * (k + 0.5) / steps;
        const double x = fit.cx + fit.r * std::cos(angle), y = fit.cy + fit.r * std::sin(angle);
        if (x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1) ++inside;
    }
    return static_cast<double>(inside) / steps;
}

// The circle of the bright disc in a frame's luma, or nothing and how far
// the search got.
std::optional<Circle> Detect(const LumaSource& luma, Stage* stage) {
    const int width = luma.width(), height = luma.height();
    *stage = Stage::kNoSurround;

    // The surround's level, from the histogram of the smoothed luma.
    std::vector<long> histogram(256, 0);
    SmoothRows(luma, 2, [&](int, const float* row) {
        for (int x = 0; x < width; ++x)
            histogram[static_cast<size_t>(std::clamp(static_cast<int>(row[x] + 0.5f), 0, 255))]++;
    });
    double level = 0, threshold = 0;
    if (!SurroundLevels(histogram, static_cast<long>(width) * height, &level, &threshold)) return std::nullopt;
    *stage = Stage::kNoEdge;

    // A first estimate from where rows and columns enter the disc: the rows'
    // points from top to bottom, then the columns' from left to right.
    std::vector<EdgePoint> coarse;
    std::vector<LineScan> columns(static_cast<size_t>(width));
    SmoothRows(luma, 2, [&](int y, const float* row) {
        LineScan scan;
        for (int x = 0; x < width; ++x) {
            bool bright = row[x] > threshold;
            scan.Add(x, bright);
            columns[static_cast<size_t>(x)].Add(y, bright);
        }
        AddScanPoints(scan, width, true, y, &coarse);
    });
    for (int x = 0; x < width; ++x) AddScanPoints(columns[static_cast<size_t>(x)], height, false, x, &coarse);
    columns = std::vector<LineScan>();
    if (coarse.size() < 12) return std::nullopt;
    *stage = Stage::kNotCircle;
    Fit fit;
    if (!FitRobust(coarse, false, 3.0, &fit, nullptr) || fit.r < 8) return std::nullopt;
    auto unfit = [&](const Fit& f) {
        if (RimInside(f, width, height) < 0.5) *stage = Stage::kCut;
        return std::nullopt;
    };

    // Refined along rays from the centre, three times, each from the
    // previous refinement's centre.
    FineLuma fine(luma);
    double minContrast = std::max(8.0, threshold - level);
    std::vector<EdgePoint> kept;
    for (int pass = 0; pass < 3; ++pass) {
        double halfWindow = pass == 0 ? std::max(12.0, 0.03 * fit.r) : 8.0;
        std::vector<EdgePoint> edges = RadialEdges(fine, width, height, fit, halfWindow, threshold, minContrast);
        Fit refined = fit;
        if (edges.size() < 16 || !FitRobust(edges, true, 0.75, &refined, &kept)) return unfit(fit);
        fit = refined;
    }
    double sum = 0;
    for (const EdgePoint& p : kept) sum += Residual(p, fit) * Residual(p, fit);
    double rms = std::sqrt(sum / kept.size());
    if (kept.size() < 16 || rms > 1.5 || LargestGap(kept, fit) > 4.2) return unfit(fit);
    if (RimInside(fit, width, height) < 0.5) {
        *stage = Stage::kCut;
        return std::nullopt;
    }
    *stage = Stage::kFound;
    Circle circle;
    circle.centerX = fit.cx;
    circle.centerY = fit.cy;
    circle.radius = fit.r;
    return circle;
}

// The brightest levels of a frame: the smoothed luma that 1 % of the
// pixels exceed.
double BrightLevel(const LumaSource& luma) {
    std::vector<long> histogram(256, 0);
    SmoothRows(luma, 2, [&](int, const float* row) {
        for (int x = 0; x < luma.width(); ++x)
            histogram[static_cast<size_t>(std::clamp(static_cast<int>(row[x] + 0.5f), 0, 255))]++;
    });
    const long total = static_cast<long>(luma.width()) * luma.height();
    long above = 0;
    for (int v = 255; v > 0; --v) {
        above += histogram[static_cast<size_t>(v)];
        if (above * 100 >= total) return v;
    }
    return 0;
}

// The level below which 1 % of the pixels of the smoothed luma lie, and the
// most common level from there up to 64 above it: the surround's level of a
// frame whose surround is not black (overexposed, or low in contrast).
double LiftedSurround(const LumaSource& luma) {
    std::vector<long> histogram(256, 0);
    SmoothRows(luma, 2, [&](int, const float* row) {
        for (int x = 0; x < luma.width(); ++x)
            histogram[static_cast<size_t>(std::clamp(static_cast<int>(row[x] + 0.5f), 0, 255))]++;
    });
    const long total = static_cast<long>(luma.width()) * luma.height();
    long below = 0;
    int low = 0;
    for (; low < 255; ++low) {
        below += histogram[static_cast<size_t>(low)];
        if (below * 100 >= total) break;
    }
    int mode = low;
    for (int v = low; v <= std::min(255, low + 64); ++v)
        if (histogram[static_cast<size_t>(v)] > histogram[static_cast<size_t>(mode)]) mode = v;
    return mode;
}

// The circle, or nothing and the reason: the frame as it is; failing that,
// a dark frame stretched (night footage: a disc a person still sees, whose
// levels lie too close to the surround's for the thresholds; stretched so
// that its brightest part reaches a well exposed frame's levels, it shows
// its rim again, and the surround, black, stays black); failing that, a
// surround that is not black taken down to black and the levels above it
// stretched alike (an overexposed frame, a low-contrast one).
std::optional<Circle> Search(const Frame& frame, std::string* problem) {
    LumaSource luma(frame);
    if (luma.width() < 16 || luma.height() < 16) {
        *problem = "the frame is too small";
        return std::nullopt;
    }
    Stage best = Stage::kNoSurround, stage = Stage::kNoSurround;
    std::optional<Circle> found = Detect(luma, &stage);
    if (found) return found;
    best = std::max(best, stage);
    const double bright = BrightLevel(luma);
    if (bright >= 4 && bright <= 120) {
        luma.SetLevels(0.0f, static_cast<float>(200.0 / bright));
        found = Detect(luma, &stage);
        if (found) return found;
        best = std::max(best, stage);
        luma.SetLevels(0.0f, 1.0f);
    }
    const double surround = LiftedSurround(luma);
    if (surround >= 8 && bright - surround >= 16) {
        luma.SetLevels(static_cast<float>(surround), static_cast<float>(std::max(1.0, 200.0 / (bright - surround))));
        found = Detect(luma, &stage);
        if (found) return found;
        best = std::max(best, stage);
    }
    if (bright < 16) {
        *problem = "the frame is uniformly dark";
    } else if (best == Stage::kCut) {
        *problem = "the circle is cut on more than half its rim";
    } else if (best == Stage::kNotCircle) {
        *problem = "the edge between the bright area and the surround is not a circle";
    } else {
        *problem = "no edge between the disc and the surround";
    }
    return std::nullopt;
}

// Two detections within a pixel of each other, centre and radius.
bool Agree(const Circle& a, const Circle& b) {
    return std::fabs(a.centerX - b.centerX) <= 1.0 && std::fabs(a.centerY - b.centerY) <= 1.0 &&
           std::fabs(a.radius - b.radius) <= 1.0;
}

}  // namespace

std::optional<Circle> DetectCircle(const Frame& frame) {
    std::string problem;
    return Search(frame, &problem);
}

std::string DetectionProblem(const Frame& frame) {
    std::string problem;
    Search(frame, &problem);
    return problem;
}

std::optional<Circle> DetectCircle(const std::vector<Frame>& frames) {
    std::vector<Circle> found;
    for (const Frame& frame : frames) {
        std::optional<Circle> circle = DetectCircle(frame);
        if (circle) found.push_back(*circle);
    }
    if (found.empty()) return std::nullopt;
    size_t best = 0, bestVotes = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        size_t votes = 0;
        for (const Circle& other : found) votes += Agree(found[i], other) ? 1 : 0;
        if (votes > bestVotes) best = i, bestVotes = votes;
    }
    Circle mean;
    for (const Circle& other : found) {
        if (!Agree(found[best], other)) continue;
        mean.centerX += other.centerX / bestVotes;
        mean.centerY += other.centerY / bestVotes;
        mean.radius += other.radius / bestVotes;
    }
    return mean;
}

}  // namespace hemiview
