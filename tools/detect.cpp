/*
 * Locates a bright disc on a dark surround and measures its circle to fractions of a pixel. The
 * frame becomes a brightness plane; a smoothed copy gives the surround's level and a threshold,
 * and scans along rows and columns give coarse rim points for a first robust fit. Rays around that
 * estimate then sample a less smoothed copy, and each refinement starts from the circle found
 * before it. A stage that fails ends the search with a reason, and the caller's circle is written
 * only after the final checks.
 */
#include "detect.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hvtool {

namespace {

constexpr double kPi = 3.141592653589793;

// A single-channel float copy of the frame.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    // The vector starts all samples at zero.
    Plane(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h) {}
    float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
    float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }

    // Bilinear, for points with 0 <= x <= width - 1 and 0 <= y <= height - 1.
    float Sample(double x, double y) const {
        // The base column stops one short of the last, so the right edge needs no special case:
        // with width 10, x = 9 gives x0 = 8, x1 = 9 and fx = 1. A plane one column wide uses
        // column 0 for both.
        int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        int x1 = std::min(x0 + 1, width - 1);
        int y1 = std::min(y0 + 1, height - 1);
        float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
        float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
        float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
        return top + (bottom - top) * fy;
    }
};

// Frame coordinates in pixels: whole numbers from ScanLine, fractions from RadialEdges.
struct EdgePoint {
    double x, y;
};

// Serves as both start and result: FitGeometric reads it as its first guess, and the fitting
// functions overwrite it only when they succeed.
struct Fit {
    double cx = 0, cy = 0, r = 0;
};

// Luma of colour frames (the channel JPEG keeps at full resolution); the
// first channel of gray ones, alpha ignored.
Plane Luma(const Image& image) {
    Plane plane(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += image.channels) {
            // The weights add up to 1, so luma stays within 0 to 255, the range the histogram in
            // SurroundLevels is made for.
            plane.at(x, y) = image.channels >= 3 ? 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] : p[0];
        }
    }
    return plane;
}

// Mean over a (2 * half + 1)^2 box, the box clipped at the frame's edges.
Plane BoxBlur(const Plane& in, int half) {
    // Averaging rows first and columns second gives the same mean as the full box, since a clipped
    // box is still a rectangle. With half = 2 that costs at most 10 reads per pixel instead of 25.
    Plane across(in.width, in.height), out(in.width, in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            int a = std::max(0, x - half), b = std::min(in.width - 1, x + half);
            float sum = 0;
            for (int k = a; k <= b; ++k) sum += in.at(k, y);
            // Dividing by the samples really summed keeps the borders from darkening: at x = 0
            // with half = 2 the sum has 3 samples, not 5.
            across.at(x, y) = sum / (b - a + 1);
        }
    }
    for (int y = 0; y < in.height; ++y) {
        int a = std::max(0, y - half), b = std::min(in.height - 1, y + half);
        for (int x = 0; x < in.width; ++x) {
            float sum = 0;
            for (int k = a; k <= b; ++k) sum += across.at(x, k);
            out.at(x, y) = sum / (b - a + 1);
        }
    }
    return out;
}

// Takes a copy because nth_element reorders it. An even count yields the upper of the two middle
// values, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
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
        // With x^2 + y^2 moved to the right-hand side the equation is linear in D, E and F. The
        // loop below sums the normal equations, their right-hand side in column 3 of m.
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
        // Points that determine no circle, such as ones on a straight line, leave no usable pivot.
        if (std::fabs(m[pivot][c]) < 1e-12) return false;
        for (int k = 0; k < 4; ++k) std::swap(m[c][k], m[pivot][k]);
        for (int r = 0; r < 3; ++r) {
            // Clearing the column above the pivot as well as below leaves a diagonal matrix, so
            // each unknown is a single division.
            if (r == c) continue;
            double f = m[r][c] / m[c][c];
            for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
        }
    }
    double d = m[0][3] / m[0][0], e = m[1][3] / m[1][1], f = m[2][3] / m[2][2];
    // Completing the square gives the centre (-D/2, -E/2) and the squared radius. For D = E = 0
    // and F = -25 the radius is 5.
    double cx = -d / 2, cy = -e / 2, rr = cx * cx + cy * cy - f;
    // Written as a negation so that NaN is refused too.
    if (!(rr > 0)) return false;
    fit->cx = cx + mx;
    fit->cy = cy + my;
    fit->r = std::sqrt(rr);
    return true;
}

// Geometric least squares (distance to the circle), Gauss-Newton from start.
bool FitGeometric(const std::vector<EdgePoint>& points, Fit* fit) {
    if (points.size() < 3) return false;
    // Iterates on a copy, so a failure leaves the caller's estimate as it was.
    Fit f = *fit;
    for (int iteration = 0; iteration < 20; ++iteration) {
        double a[3][4] = {{0}};
        for (const EdgePoint& p : points) {
            double dx = p.x - f.cx, dy = p.y - f.cy, d = std::sqrt(dx * dx + dy * dy);
            // A point on the centre has no direction to it, and dividing by d would spoil the
            // sums.
            if (d < 1e-9) continue;
            // Derivatives of the distance d - r with respect to centre x, centre y and radius.
            double j[3] = {-dx / d, -dy / d, -1.0};
            double residual = d - f.r;
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k < 3; ++k) a[i][k] += j[i] * j[k];
                // The minus sign makes the solution a step to add. With the centre right and
                // evenly spread points all 1 pixel outside, the radius step comes out as +1.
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

// Signed distance from the circle, positive outside: for radius 5 around (0, 0), the point (6, 8)
// gives 5.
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
        // Measures all points, not just the kept ones, so a point dropped under a poor fit can
        // return under a better one.
        for (const EdgePoint& p : all) deviations.push_back(std::fabs(Residual(p, f)));
        // 1.4826 times the median deviation estimates the standard deviation of normal noise. A
        // median of 1 pixel gives a limit of about 5.19; one of 0.1 gives 0.52, where a floor of
        // 0.75 takes over.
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
bool SurroundLevels(const Plane& smooth, double* level, double* threshold) {
    std::vector<long> histogram(256, 0);
    for (float v : smooth.values) histogram[std::clamp(static_cast<int>(v + 0.5f), 0, 255)]++;
    int mode = 0;
    // Only levels up to 64 can be the surround, so a larger bright area is not mistaken for it.
    for (int v = 1; v <= 64; ++v)
        if (histogram[v] > histogram[mode]) mode = v;
    long total = static_cast<long>(smooth.values.size());
    if (histogram[mode] * 200 < total) return false;
    // The tail ends at the first level with under a tenth of the peak's count. A peak at 16 and a
    // tail at 19 give the threshold 16 + max(6, 9) = 25.
    int tail = mode;
    while (tail < 255 && histogram[tail] * 10 >= histogram[mode]) ++tail;
    *level = mode;
    *threshold = mode + std::max(6, 3 * (tail - mode));
    long dark = 0;
    for (int v = 0; v <= static_cast<int>(*threshold) && v < 256; ++v) dark += histogram[v];
    // At least 2% of the frame must be dark, which is 6144 pixels of 640x480.
    return dark * 50 >= total;
}

// First and last places along a line where the smoothed frame rises above the
// threshold for good (four samples in a row). Places at the line's ends,
// where the disc runs into the frame's edge, are no edge of the circle.
void ScanLine(const Plane& smooth, bool row, int index, double threshold, std::vector<EdgePoint>* points) {
    int length = row ? smooth.width : smooth.height;
    auto value = [&](int k) { return row ? smooth.at(k, index) : smooth.at(index, k); };
    auto bright = [&](int k) {
        for (int j = k; j < k + 4; ++j)
            if (j >= length || value(j) <= threshold) return false;
        return true;
    };
    auto brightBack = [&](int k) {
        for (int j = k; j > k - 4; --j)
            if (j < 0 || value(j) <= threshold) return false;
        return true;
    };
    int first = -1, last = -1;
    for (int k = 0; k < length; ++k)
        if (bright(k)) {
            first = k;
            break;
        }
    if (first < 0) return;
    for (int k = length - 1; k >= 0; --k)
        if (brightBack(k)) {
            last = k;
            break;
        }
    auto add = [&](int k) {
        if (row) {
            points->push_back({static_cast<double>(k), static_cast<double>(index)});
        } else {
            points->push_back({static_cast<double>(index), static_cast<double>(k)});
        }
    };
    // A run starting at sample 0, 1 or 2 counts as cut by the frame. The far end mirrors this, and
    // last > first avoids adding one point twice.
    if (first > 2) add(first);
    if (last < length - 3 && last > first) add(last);
}

// Edge points along rays from the centre of an estimate: where the profile
// crosses halfway between the disc's level just inside and the surround's just
// outside. Rays whose outside part leaves the frame are skipped.
std::vector<EdgePoint> RadialEdges(const Plane& plane, const Fit& estimate, double halfWindow,
                                   double surroundThreshold, double minContrast) {
    std::vector<EdgePoint> points;
    const double step = 0.25;
    const double gap = 3.5;
    // About one ray per 3 pixels of rim: radius 450 gives 942 rays.
    int rays = std::clamp(static_cast<int>(2 * kPi * estimate.r / 3), 64, 2048);
    int samples = static_cast<int>(2 * halfWindow / step) + 1;
    std::vector<double> profile(samples), inner, outer;
    for (int ray = 0; ray < rays; ++ray) {
        double angle = 2 * kPi * ray / rays;
        double ux = std::cos(angle), uy = std::sin(angle);
        double t0 = estimate.r - halfWindow;
        if (t0 < 1) continue;
        double xa = estimate.cx + ux * t0, ya = estimate.cy + uy * t0;
        double t1 = t0 + (samples - 1) * step;
        double xb = estimate.cx + ux * t1, yb = estimate.cy + uy * t1;
        auto inside = [&](double x, double y) {
            return x >= 0 && y >= 0 && x <= plane.width - 1 && y <= plane.height - 1;
        };
        // The frame is convex, so if both ends of the ray's window lie inside, so does each sample
        // between them, as Plane::Sample requires.
        if (!inside(xa, ya) || !inside(xb, yb)) continue;
        inner.clear();
        outer.clear();
        for (int k = 0; k < samples; ++k) {
            double t = t0 + k * step;
            profile[k] = plane.Sample(estimate.cx + ux * t, estimate.cy + uy * t);
            // Samples within 3.5 pixels of the estimated rim belong to the transition and would
            // blur both levels.
            if (t <= estimate.r - gap) inner.push_back(profile[k]);
            if (t >= estimate.r + gap) outer.push_back(profile[k]);
        }
        double in = Median(inner), out = Median(outer);
        if (out > surroundThreshold || in - out < minContrast) continue;
        double mid = (in + out) / 2;
        // From the outside inward, the first sample at or above the midpoint.
        for (int k = samples - 1; k > 0; --k) {
            if (profile[k - 1] >= mid && profile[k] < mid) {
                // Interpolates between the two samples: with 60 and 40 around a midpoint of 50,
                // the edge lies half a step, 0.125 pixel, beyond the inner one.
                double t = t0 + (k - 1) * step + step * (profile[k - 1] - mid) / (profile[k - 1] - profile[k]);
                points.push_back({estimate.cx + ux * t, estimate.cy + uy * t});
                break;
            }
            if (profile[k] >= mid) break;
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
    // The gap across the jump of atan2 from pi to -pi; a single point leaves the full turn.
    double gap = angles.front() + 2 * kPi - angles.back();
    for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    return gap;
}

}  // namespace

bool DetectCircle(const Image& image, DetectedCircle* circle, std::string* reason) {
    if (image.width < 16 || image.height < 16) {
        *reason = "the frame is too small";
        return false;
    }
    Plane luma = Luma(image);
    Plane smooth = BoxBlur(luma, 2);
    double level = 0, threshold = 0;
    if (!SurroundLevels(smooth, &level, &threshold)) {
        *reason = "there is no dark surround around a bright disc";
        return false;
    }

    // A first estimate from where rows and columns enter the disc.
    std::vector<EdgePoint> coarse;
    // Rows find the left and right rim, columns the top and bottom, so a disc cut off on two
    // opposite sides still yields points.
    for (int y = 0; y < image.height; ++y) ScanLine(smooth, true, y, threshold, &coarse);
    for (int x = 0; x < image.width; ++x) ScanLine(smooth, false, x, threshold, &coarse);
    Fit fit;
    if (coarse.size() < 12 || !FitRobust(coarse, false, 3.0, &fit, nullptr) || fit.r < 8) {
        *reason = "no edge of a disc shows";
        return false;
    }

    // Refined along rays from the centre, twice, the second time from the
    // first refinement's centre.
    Plane fine = BoxBlur(luma, 1);
    // A rim must rise by at least the noise margin found above, and never by less than 8 levels.
    double minContrast = std::max(8.0, threshold - level);
    std::vector<EdgePoint> kept;
    for (int pass = 0; pass < 3; ++pass) {
        // The first window is wide to absorb the coarse fit's error: 13.5 pixels each way for
        // radius 450. Later passes start closer and use 8.
        double halfWindow = pass == 0 ? std::max(12.0, 0.03 * fit.r) : 8.0;
        std::vector<EdgePoint> edges = RadialEdges(fine, fit, halfWindow, threshold, minContrast);
        Fit refined = fit;
        if (edges.size() < 16 || !FitRobust(edges, true, 0.75, &refined, &kept)) {
            *reason = "too little of the circle's rim shows";
            return false;
        }
        fit = refined;
    }
    double sum = 0;
    // The kept points and the fit come from the same last pass, so the checks below judge the
    // circle that is returned.
    for (const EdgePoint& p : kept) sum += Residual(p, fit) * Residual(p, fit);
    double rms = std::sqrt(sum / kept.size());
    // 4.2 radians is about 241 degrees, so the points must not all crowd into a short arc, which
    // would fix the radius poorly.
    if (kept.size() < 16 || rms > 1.5 || LargestGap(kept, fit) > 4.2) {
        *reason = "the edge found is not a circle";
        return false;
    }
    circle->centerX = fit.cx;
    circle->centerY = fit.cy;
    circle->radius = fit.r;
    circle->points = static_cast<int>(kept.size());
    circle->rms = rms;
    return true;
}

// lround takes halves away from zero, for negative centres too: 639.5 becomes 640 and -0.5 becomes
// -1, where a plain cast would truncate.
Circle RoundCircle(const DetectedCircle& circle) {
    Circle c;
    c.centerX = static_cast<int>(std::lround(circle.centerX));
    c.centerY = static_cast<int>(std::lround(circle.centerY));
    c.radius = static_cast<int>(std::lround(circle.radius));
    return c;
}

}  // namespace hvtool
