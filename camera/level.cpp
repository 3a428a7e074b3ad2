// Levelling a camera from its picture: the vertical, measured from the
// scene's vertical lines, gives the camera's pitch and roll.
//
// The image of a straight line in the world is, through any central lens, a
// great circle on the sphere of directions: the directions of its points lie
// in the plane through the lens and the line, of normal n. Every vertical
// line's plane contains the vertical, so the world's up u seen in the camera
// frame is the direction with n . u = 0 for all of them.
//
//  1. Edges: the luma (box-averaged to under 1600 pixels across the
//     circle), smoothed, its Sobel gradients, thinned to ridges of the
//     gradient's magnitude (non-maximum suppression) with a sub-pixel
//     position along the gradient. Pixels near the circle's rim are left
//     out: the rim is an edge of its own.
//  2. Each edge pixel is taken back to its direction d in the camera frame
//     (the lens's inverse), and with its edge's tangent to the normal of the
//     great circle it lies on locally.
//  3. Segments: edge pixels grown into regions whose local normals agree and
//     whose directions lie within a pixel of the region's plane; each region
//     gets its plane by least squares (the eigenvector of the smallest
//     eigenvalue of the sum of d d^T), pixels off it by more than 1.5 pixels
//     dropped, and it is kept when it is straight (RMS under half a pixel)
//     and long enough; its last two pixels at either end (bent where it
//     meets other edges) are left out of its final plane. Its normal's standard error toward any direction
//     follows from its length, its point count and its residual.
//  4. The vertical: hypotheses from pairs of the strongest segments
//     (u = n_i x n_j, within 45 degrees of the mount's ideal up), scored by
//     the segments they explain within three standard errors; the best one
//     refined by iteratively reweighted least squares (Tukey's weights,
//     u the eigenvector of the smallest eigenvalue of the weighted sum of
//     n n^T). Lines that are not vertical (the horizontals of a room, its
//     floor's tiles) are the outliers, except those whose plane does contain
//     the vertical (a floor line straight under a ceiling camera), which fit.
//  5. The orientation: pitch and roll that bring the ideal mount's up to u.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/formats.h"
#include "camera/geometry.h"
#include "hemiview_camera.h"

namespace hemiview {

namespace {

Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }
Vec3 Unit(const Vec3& a) {
    const double n = Norm(a);
    return n > 0 ? Scale(a, 1 / n) : a;
}

// A symmetric 3 x 3 matrix and its eigen decomposition (Jacobi rotations):
// values in increasing order, vectors[i] the unit vector of values[i].
struct Sym3 {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    void AddOuter(const Vec3& v, double w) {
        const double a[3] = {v.x, v.y, v.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += w * a[i] * a[j];
    }
};

void Eigen(const Sym3& s, double values[3], Vec3 vectors[3]) {
    double a[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::memcpy(a, s.m, sizeof(a));
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (off <= 1e-30 * diag || off == 0) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - sn * akq;
                    a[k][q] = sn * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - sn * aqk;
                    a[q][k] = sn * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int i, int j) { return a[i][i] < a[j][j]; });
    for (int i = 0; i < 3; ++i) {
        values[i] = a[order[i]][order[i]];
        vectors[i] = Unit({v[0][order[i]], v[1][order[i]], v[2][order[i]]});
    }
}

// The luma of a frame's pixel: the Y plane of YUV frames, the gray value,
// or 0.299 R + 0.587 G + 0.114 B.
class Luma {
public:
    explicit Luma(const Frame& frame) : plane_(frame.planes[0]) {
        bytes_ = BytesPerPixel(frame.format, 0);
        switch (frame.format) {
            case PixelFormat::kRGB: case PixelFormat::kRGBA: case PixelFormat::kRGBx: Set(0, 1, 2); break;
            case PixelFormat::kBGR: case PixelFormat::kBGRA: case PixelFormat::kBGRx: Set(2, 1, 0); break;
            case PixelFormat::kARGB: case PixelFormat::kxRGB: Set(1, 2, 3); break;
            case PixelFormat::kABGR: case PixelFormat::kxBGR: Set(3, 2, 1); break;
            default: gray_ = true; break;
        }
    }
    float At(int x, int y) const {
        const uint8_t* p = plane_.data + static_cast<int64_t>(y) * plane_.stride + static_cast<int64_t>(x) * bytes_;
        if (gray_) return p[0];
        return 0.299f * p[r_] + 0.587f * p[g_] + 0.114f * p[b_];
    }

private:
    void Set(int r, int g, int b) { r_ = r, g_ = g, b_ = b; }
    Plane plane_;
    int bytes_ = 1;
    bool gray_ = false;
    int r_ = 0, g_ = 0, b_ = 0;
};

// One edge pixel: its direction, the normal of its local great circle, and
// the angle one working pixel spans there.
struct EdgePixel {
    Vec3 d, n;
    double pixelAngle;
    float magnitude;
    int index;  // in the working image
};

// A straight segment: its plane's normal, its middle direction, its extent
// along the great circle (radians), its points and their RMS distance from
// the plane (radians).
struct Segment {
    Vec3 n, middle, tangent;
    double extent;
    int count;
    double sigma;
    double strength;  // count * extent^2 / sigma^2: how well it tells a far vanishing point
};

// The variance of n . u for a segment (u a unit direction): a plane fitted to
// count points spread evenly over `extent` with noise sigma turns about its
// middle direction with variance 12 sigma^2 / (count extent^2) and about the
// tangent with sigma^2 / count.
double Variance(const Segment& s, const Vec3& u) {
    const double a = Dot(s.middle, u), b = Dot(s.tangent, u);
    const double floor = Radians(0.1);  // what a lens model's small errors leave
    return s.sigma * s.sigma / s.count * (a * a + 12 * b * b / (s.extent * s.extent)) + floor * floor;
}

constexpr int kMinPixels = 10;      // of a segment, in working pixels
constexpr double kMinExtent = 12;   // of a segment, in working pixels
constexpr double kTrim = 2;         // working pixels left out at each end of a segment
constexpr int kMinLines = 5;        // vertical segments the estimate needs
constexpr double kMaxTilt = 45;     // degrees between the ideal up and the measured one
constexpr double kMaxUncertainty = 2;  // degrees

struct Working {
    int width = 0, height = 0;  // of the working image
    int x0 = 0, y0 = 0;         // its first pixel's top-left corner in the frame
    int factor = 1;             // frame pixels per working pixel, in each axis
    // The frame coordinates of working coordinates (u, v).
    double FrameX(double u) const { return x0 + factor * u + (factor - 1) / 2.0; }
    double FrameY(double v) const { return y0 + factor * v + (factor - 1) / 2.0; }
};

class Estimator {
public:
    Estimator(const Lens& lens, const Circle& circle, Mount mount)
        : lens_(lens, circle.radius), circle_(circle), mount_(mount), rimRadius_(lens_.RadiusOf(lens_.rim())) {}

    std::optional<LevelEstimate> Run(const Frame& frame) {
        if (!Prepare(frame)) return std::nullopt;
        FindEdges(frame);
        GrowSegments();
        return FitVertical();
    }

private:
    // The camera-frame direction of a frame point; false outside the circle.
    bool Ray(double x, double y, Vec3* d) const {
        const double dx = x - circle_.centerX;
        const double dy = (y - circle_.centerY) / lens_.aspect();
        const double r = std::sqrt(dx * dx + dy * dy);
        if (!(r <= rimRadius_)) return false;
        const double theta = lens_.AngleOf(r);
        const double s = r > 0 ? std::sin(theta) / r : 0;
        *d = {dx * s, dy * s, std::cos(theta)};
        return true;
    }

    bool Prepare(const Frame& frame) {
        const double cx = circle_.centerX, cy = circle_.centerY;
        const double rx = rimRadius_, ry = rimRadius_ * lens_.aspect();
        // The circle's bounding box within the frame (in doubles first: the
        // circle may lie anywhere).
        auto clamp = [](double v, int most) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(most))); };
        const int xa = clamp(std::floor(cx - rx), frame.width), xb = clamp(std::ceil(cx + rx) + 1, frame.width);
        const int ya = clamp(std::floor(cy - ry), frame.height), yb = clamp(std::ceil(cy + ry) + 1, frame.height);
        if (xb - xa < 16 || yb - ya < 16) return false;
        w_.factor = std::max(1, std::max(xb - xa, yb - ya) / 800);
        w_.x0 = xa;
        w_.y0 = ya;
        w_.width = (xb - xa) / w_.factor;
        w_.height = (yb - ya) / w_.factor;
        return w_.width >= 16 && w_.height >= 16;
    }

    void FindEdges(const Frame& frame) {
        const int W = w_.width, H = w_.height, k = w_.factor;
        const Luma luma(frame);
        std::vector<float> image(static_cast<size_t>(W) * H);
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < W; ++u) {
                float sum = 0;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i) sum += luma.At(w_.x0 + k * u + i, w_.y0 + k * v + j);
                image[static_cast<size_t>(v) * W + u] = sum / (k * k);
            }
        // Smoothing by the binomial [1 2 1] / 4 in each axis (sigma 0.7;
        // Sobel smooths across the gradient again), edges repeated.
        std::vector<float> temp(image.size());
        const float taps[5] = {0, 1 / 4.f, 2 / 4.f, 1 / 4.f, 0};
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < W; ++u) {
                float s = 0;
                for (int t = -2; t <= 2; ++t) s += taps[t + 2] * image[static_cast<size_t>(v) * W + std::clamp(u + t, 0, W - 1)];
                temp[static_cast<size_t>(v) * W + u] = s;
            }
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < W; ++u) {
                float s = 0;
                for (int t = -2; t <= 2; ++t) s += taps[t + 2] * temp[static_cast<size_t>(std::clamp(v + t, 0, H - 1)) * W + u];
                image[static_cast<size_t>(v) * W + u] = s;
            }
        // Sobel gradients (per pixel) inside the circle, away from its rim
        // and from the working image's border.
        gx_.assign(image.size(), 0);
        gy_.assign(image.size(), 0);
        mag_.assign(image.size(), 0);
        const double margin = 6.0 * k;
        const double inner = rimRadius_ - margin;
        for (int v = 3; v < H - 3; ++v)
            for (int u = 3; u < W - 3; ++u) {
                const double dx = w_.FrameX(u) - circle_.centerX;
                const double dy = (w_.FrameY(v) - circle_.centerY) / lens_.aspect();
                if (!(dx * dx + dy * dy <= inner * inner)) continue;
                auto at = [&](int du, int dv) { return image[static_cast<size_t>(v + dv) * W + u + du]; };
                const float gx = (at(1, -1) + 2 * at(1, 0) + at(1, 1) - at(-1, -1) - 2 * at(-1, 0) - at(-1, 1)) / 8;
                const float gy = (at(-1, 1) + 2 * at(0, 1) + at(1, 1) - at(-1, -1) - 2 * at(0, -1) - at(1, -1)) / 8;
                const size_t i = static_cast<size_t>(v) * W + u;
                gx_[i] = gx;
                gy_[i] = gy;
                mag_[i] = std::sqrt(gx * gx + gy * gy);
            }
        // The threshold: a fifth of the strong edges' level, at least 3
        // levels per pixel (a step of about 8 levels).
        std::vector<float> strong;
        for (float m : mag_)
            if (m > 1) strong.push_back(m);
        float threshold = 3;
        if (!strong.empty()) {
            const size_t at = strong.size() * 95 / 100;
            std::nth_element(strong.begin(), strong.begin() + at, strong.end());
            threshold = std::max(threshold, strong[at] / 5);
        }
        // Ridges of the magnitude along the gradient, with the ridge's
        // position to a fraction of a pixel.
        edgeOf_.assign(image.size(), -1);
        edges_.clear();
        for (int v = 4; v < H - 4; ++v)
            for (int u = 4; u < W - 4; ++u) {
                const size_t i = static_cast<size_t>(v) * W + u;
                const float m = mag_[i];
                if (m < threshold) continue;
                const float gx = gx_[i], gy = gy_[i];
                // The neighbour step closest to the gradient's direction.
                const double angle = std::atan2(gy, gx);
                int sector = static_cast<int>(std::lround(angle / (kPi / 4)));
                sector = ((sector % 4) + 4) % 4;
                static const int kSteps[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
                const int su = kSteps[sector][0], sv = kSteps[sector][1];
                const float before = mag_[static_cast<size_t>(v - sv) * W + u - su];
                const float after = mag_[static_cast<size_t>(v + sv) * W + u + su];
                if (!(m >= before && m > after)) continue;
                const double curvature = before - 2.0 * m + after;
                double t = curvature < 0 ? 0.5 * (before - after) / curvature : 0;
                t = std::clamp(t, -0.5, 0.5);
                const double pu = u + t * su, pv = v + t * sv;
                // Directions at the point and half a pixel either way along
                // the edge.
                const double g = std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
                const double tu = -gy / g, tv = gx / g;
                Vec3 d, a, b;
                if (!Ray(w_.FrameX(pu), w_.FrameY(pv), &d) ||
                    !Ray(w_.FrameX(pu - 0.5 * tu), w_.FrameY(pv - 0.5 * tv), &a) ||
                    !Ray(w_.FrameX(pu + 0.5 * tu), w_.FrameY(pv + 0.5 * tv), &b))
                    continue;
                const Vec3 along = Sub(b, a);
                const double span = Norm(along);
                if (!(span > 0)) continue;
                const Vec3 n = Cross(d, along);
                if (!(Norm(n) > 0)) continue;
                edgeOf_[i] = static_cast<int>(edges_.size());
                edges_.push_back({d, Unit(n), span, m, static_cast<int>(i)});
            }
    }

    void GrowSegments() {
        const int W = w_.width;
        std::vector<int> order(edges_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return edges_[a].magnitude != edges_[b].magnitude ? edges_[a].magnitude > edges_[b].magnitude : a < b;
        });
        std::vector<char> used(edges_.size(), 0);
        const double cosTolerance = std::cos(Radians(8));
        std::vector<int> region, queue;
        for (int seed : order) {
            if (used[seed] || edgeOf_[edges_[seed].index] != seed) continue;
            used[seed] = 1;
            region.assign(1, seed);
            queue.assign(1, seed);
            Vec3 sum = edges_[seed].n;
            Vec3 normal = sum;
            for (size_t head = 0; head < queue.size(); ++head) {
                const int index = edges_[queue[head]].index;
                const int u = index % W, v = index / W;
                for (int dv = -1; dv <= 1; ++dv)
                    for (int du = -1; du <= 1; ++du) {
                        if (du == 0 && dv == 0) continue;
                        const int e = edgeOf_[static_cast<size_t>(v + dv) * W + u + du];
                        if (e < 0 || used[e]) continue;
                        const EdgePixel& p = edges_[e];
                        const double c = Dot(p.n, normal);
                        if (std::fabs(c) < cosTolerance) continue;
                        if (std::fabs(Dot(p.d, normal)) > p.pixelAngle) continue;
                        used[e] = 1;
                        region.push_back(e);
                        queue.push_back(e);
                        sum = Add(sum, c < 0 ? Scale(p.n, -1) : p.n);
                        normal = Unit(sum);
                    }
            }
            if (static_cast<int>(region.size()) >= kMinPixels) FitSegment(region);
        }
    }

    // The plane of a region by least squares, its outliers dropped; kept
    // when it is straight and long. Its ends (where it meets other edges, at
    // the corners of tiles and frames, and the smoothing bends it) are left
    // out of the final fit.
    void FitSegment(std::vector<int> points) {
        double pixelAngle = 0;
        for (int e : points) pixelAngle += edges_[e].pixelAngle;
        pixelAngle /= points.size();
        Vec3 n{0, 0, 1};
        double rms = 0;
        auto fit = [&]() {
            Sym3 s;
            for (int e : points) s.AddOuter(edges_[e].d, 1);
            double values[3];
            Vec3 vectors[3];
            Eigen(s, values, vectors);
            n = vectors[0];
            rms = std::sqrt(std::max(0.0, values[0]) / points.size());
        };
        for (int round = 0; round < 3; ++round) {
            if (static_cast<int>(points.size()) < kMinPixels) return;
            fit();
            std::vector<int> kept;
            for (int e : points)
                if (std::fabs(Dot(edges_[e].d, n)) <= 1.5 * edges_[e].pixelAngle) kept.push_back(e);
            if (kept.size() == points.size()) break;
            points.swap(kept);
        }
        if (static_cast<int>(points.size()) < kMinPixels || rms > 0.5 * pixelAngle) return;
        // Angles along the great circle.
        Vec3 e1, e2;
        double lo = 0, hi = 0;
        std::vector<double> along(points.size());
        auto measure = [&]() {
            Vec3 mean{0, 0, 0};
            for (int e : points) mean = Add(mean, edges_[e].d);
            e1 = Unit(Sub(mean, Scale(n, Dot(mean, n))));
            e2 = Cross(n, e1);
            lo = hi = 0;
            along.resize(points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                const Vec3& d = edges_[points[i]].d;
                along[i] = std::atan2(Dot(d, e2), Dot(d, e1));
                lo = std::min(lo, along[i]);
                hi = std::max(hi, along[i]);
            }
        };
        measure();
        if (hi - lo < kMinExtent * pixelAngle) return;
        std::vector<int> inner;
        for (size_t i = 0; i < points.size(); ++i)
            if (along[i] > lo + kTrim * pixelAngle && along[i] < hi - kTrim * pixelAngle) inner.push_back(points[i]);
        if (static_cast<int>(inner.size()) < kMinPixels) return;
        points.swap(inner);
        fit();
        measure();
        const double extent = hi - lo;
        const double middle = (lo + hi) / 2;
        Segment segment;
        segment.n = n;
        segment.middle = Add(Scale(e1, std::cos(middle)), Scale(e2, std::sin(middle)));
        segment.tangent = Cross(n, segment.middle);
        segment.extent = extent;
        segment.count = static_cast<int>(points.size());
        // Sub-pixel edges of a clean frame scatter far less than a pixel;
        // a twentieth of one is the least noise a segment is credited with.
        segment.sigma = std::max(rms, 0.05 * pixelAngle);
        segment.strength = segment.count * extent * extent / (segment.sigma * segment.sigma);
        segments_.push_back(segment);
    }

    Vec3 IdealUp() const {
        switch (mount_) {
            case Mount::kFloor: return {0, 0, 1};
            case Mount::kWall: return {0, -1, 0};
            default: return {0, 0, -1};
        }
    }

    // The segments' indices, strongest first.
    std::vector<int> ByStrength() const {
        std::vector<int> order(segments_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return segments_[a].strength != segments_[b].strength ? segments_[a].strength > segments_[b].strength : a < b;
        });
        return order;
    }

    std::optional<LevelEstimate> FitVertical() {
        if (static_cast<int>(segments_.size()) < kMinLines) return std::nullopt;
        const Vec3 ideal = IdealUp();
        const double cosMaxTilt = std::cos(Radians(kMaxTilt));
        // Hypotheses from pairs of the strongest segments.
        std::vector<int> strongest = ByStrength();
        strongest.resize(std::min<size_t>(strongest.size(), 80));
        auto score = [&](const Vec3& u) {
            double total = 0;
            for (const Segment& s : segments_) {
                const double r = Dot(s.n, u);
                const double z2 = r * r / Variance(s, u);
                if (z2 < 9) total += 1 - z2 / 9;
            }
            return total;
        };
        double best = -1;
        Vec3 up{0, 0, 0};
        for (size_t i = 0; i < strongest.size(); ++i)
            for (size_t j = i + 1; j < strongest.size(); ++j) {
                Vec3 u = Cross(segments_[strongest[i]].n, segments_[strongest[j]].n);
                if (Norm(u) < std::sin(Radians(5))) continue;
                u = Unit(u);
                if (Dot(u, ideal) < 0) u = Scale(u, -1);
                if (Dot(u, ideal) < cosMaxTilt) continue;
                const double s = score(u);
                if (s > best) best = s, up = u;
            }
        if (best < 0) return std::nullopt;
        // Iteratively reweighted least squares with Tukey's weights on the
        // residuals in standard errors.
        constexpr double kTukey = 4.685;
        Sym3 information;
        int inliers = 0;
        double spread = 0;
        for (int round = 0; round < 30; ++round) {
            Sym3 m;
            inliers = 0;
            for (const Segment& s : segments_) {
                const double variance = Variance(s, up);
                const double z = Dot(s.n, up) / std::sqrt(variance);
                if (std::fabs(z) >= kTukey) continue;
                const double t = 1 - (z / kTukey) * (z / kTukey);
                m.AddOuter(s.n, t * t / variance);
                ++inliers;
            }
            double values[3];
            Vec3 vectors[3];
            Eigen(m, values, vectors);
            Vec3 next = vectors[0];
            if (Dot(next, up) < 0) next = Scale(next, -1);
            const double moved = Norm(Sub(next, up));
            up = next;
            information = m;
            spread = values[2] > 0 ? values[1] / values[2] : 0;
            if (moved < 1e-10) break;
        }
        // Distinct lines among the inliers: segments of one line (a tile's
        // edge broken at its corners) share their plane.
        std::vector<Vec3> planes;
        for (int index : ByStrength()) {
            const Segment& s = segments_[index];
            if (std::fabs(Dot(s.n, up)) >= kTukey * std::sqrt(Variance(s, up))) continue;
            bool known = false;
            for (const Vec3& p : planes) known = known || std::fabs(Dot(p, s.n)) > std::cos(Radians(1));
            if (!known) planes.push_back(s.n);
        }
        inliers = static_cast<int>(planes.size());
        if (inliers < kMinLines || Dot(up, ideal) < cosMaxTilt) return std::nullopt;
        // The vertical's standard error: the weighted residuals' scale over
        // the information the lines hold across it (both directions
        // perpendicular to up; the weaker counts).
        double chi = 0, weights = 0;
        for (const Segment& s : segments_) {
            const double variance = Variance(s, up);
            const double z = Dot(s.n, up) / std::sqrt(variance);
            if (std::fabs(z) >= kTukey) continue;
            const double t = 1 - (z / kTukey) * (z / kTukey);
            chi += t * t * z * z;
            weights += t * t;
        }
        const double scale = std::max(1.0, chi / std::max(1.0, weights - 2));
        double values[3];
        Vec3 vectors[3];
        Eigen(information, values, vectors);
        if (!(values[1] > 0) || spread < 1e-3) return std::nullopt;
        const double uncertainty = Degrees(std::sqrt(scale / values[1]));
        if (!(uncertainty <= kMaxUncertainty)) return std::nullopt;
        LevelEstimate estimate;
        // A camera looking down or up that is level within the estimate's
        // uncertainty has no roll to tell: it is level.
        const bool level = mount_ != Mount::kWall && Degrees(std::acos(std::min(1.0, Dot(up, ideal)))) < uncertainty;
        if (!level) estimate.orientation = OrientationOf(up);
        estimate.lines = inliers;
        estimate.uncertainty = uncertainty;
        return estimate;
    }

    // The orientation whose pose sees the world's up at camera direction u:
    // C^T U = Rz(-roll) Rx(-pitch) C0^T U.
    Orientation OrientationOf(const Vec3& u) const {
        Orientation o;
        const double across = std::sqrt(u.x * u.x + u.y * u.y);
        if (mount_ == Mount::kWall) {
            // u = (-sin roll cos pitch, -cos roll cos pitch, sin pitch)
            o.pitch = Degrees(std::atan2(u.z, across));
            o.roll = Degrees(std::atan2(-u.x, -u.y));
            return o;
        }
        // Ceiling: u = (-sin roll sin pitch, -cos roll sin pitch, -cos pitch);
        // floor: u = (sin roll sin pitch, cos roll sin pitch, cos pitch). Of
        // the two (pitch, roll) pairs that fit, the one with |roll| <= 90.
        const double sign = mount_ == Mount::kCeiling ? -1 : 1;
        o.pitch = Degrees(std::atan2(across, sign * u.z));
        o.roll = across > 1e-12 ? Degrees(std::atan2(sign * u.x, sign * u.y)) : 0;
        if (o.roll > 90) o.roll -= 180, o.pitch = -o.pitch;
        if (o.roll < -90) o.roll += 180, o.pitch = -o.pitch;
        // Looking down (or up), roll turns the camera about the vertical as
        // yaw does: yaw undoes that turn, so the image's top keeps its
        // heading and the camera is only tilted.
        o.yaw = mount_ == Mount::kCeiling ? -o.roll : o.roll;
        if (o.yaw == 0) o.yaw = 0;  // no negative zero
        return o;
    }

    LensFunction lens_;
    Circle circle_;
    Mount mount_;
    double rimRadius_;
    Working w_;
    std::vector<float> gx_, gy_, mag_;
    std::vector<int> edgeOf_;
    std::vector<EdgePixel> edges_;
    std::vector<Segment> segments_;
};

}  // namespace

std::optional<LevelEstimate> EstimateLevel(const Frame& frame, const Lens& lens, const Circle& circle, Mount mount) {
    if (lens.model == LensModel::kClassic)
        throw std::invalid_argument("the classic lens has the processor's ideal pose: it takes no orientation to level");
    const FisheyeModel model(lens, circle, mount);  // checks the lens and the circle
    if (frame.width < 1 || frame.height < 1 || frame.width > kMaxInputSide || frame.height > kMaxInputSide)
        throw FrameError("EstimateLevel: a frame is 1 to " + std::to_string(kMaxInputSide) + " pixels a side, not " +
                         std::to_string(frame.width) + "x" + std::to_string(frame.height));
    const std::string fault =
        PlaneFault(frame.planes[0], static_cast<int64_t>(frame.width) * BytesPerPixel(frame.format, 0), frame.height);
    if (!fault.empty())
        throw FrameError("EstimateLevel: the first plane of the " + std::to_string(frame.width) + "x" +
                         std::to_string(frame.height) + " " + Name(frame.format) + " frame " + fault);
    return Estimator(model.lens(), model.circle(), mount).Run(frame);
}

}  // namespace hemiview
