/*
 * Computes where a camera's tiles lie on the fisheye frame and draws lines, dots and circles into
 * RGB images. TileOutlines yields polylines in input pixels, which DrawPolyline breaks into
 * segments; DrawSegment and DrawCircle pick pixels by the distance of their centres and set them
 * through Put. Drawing needs a 3-channel image, which RgbImage makes from other channel counts.
 * Pixels are overwritten without blending, so what is drawn later covers what was drawn before.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>

namespace hvtool {

namespace {

double HalfWidth(double width) { return std::max(width / 2, 0.75); }

// Checks no bounds: callers clip x and y to the image first, and the image must have 3 channels.
void Put(Image* image, int x, int y, Rgb colour) {
    uint8_t* p = image->row(y) + static_cast<size_t>(x) * 3;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

}  // namespace

std::vector<std::vector<Polyline>> TileOutlines(const hemiview::Camera& camera, int stepsPerSide) {
    std::vector<std::vector<Polyline>> outlines;
    const std::vector<hemiview::Tile>& tiles = camera.config().tiles;
    const int n = std::max(1, stepsPerSide);
    for (size_t index = 0; index < tiles.size(); ++index) {
        // Coordinates name pixel centres, so the last column is width - 1: a tile 101 pixels wide
        // with n = 4 gets u = 0, 25, 50, 75 along its top, and the next side starts at 100.
        const double right = tiles[index].width - 1, bottom = tiles[index].height - 1;
        std::vector<std::pair<double, double>> border;
        for (int i = 0; i < n; ++i) border.emplace_back(right * i / n, 0.0);
        for (int i = 0; i < n; ++i) border.emplace_back(right, bottom * i / n);
        for (int i = 0; i < n; ++i) border.emplace_back(right - right * i / n, bottom);
        // The first three sides stop short of their end corner, which the next side supplies. This
        // one runs to i = n and repeats the starting point, closing the loop with 4n + 1 points,
        // 129 for n = 32.
        for (int i = 0; i <= n; ++i) border.emplace_back(0.0, bottom - bottom * i / n);
        std::vector<Polyline> lines;
        Polyline current;
        for (const auto& [u, v] : border) {
            hemiview::Direction direction;
            double x = 0.0, y = 0.0;
            if (camera.PixelDirection(index, u, v, &direction, &x, &y)) {
                current.emplace_back(x, y);
            } else if (!current.empty()) {
                lines.push_back(std::move(current));
                // A moved-from vector has no specified content, so it is cleared before it
                // collects the next run.
                current.clear();
            }
        }
        if (!current.empty()) {
            // The border is a loop: a line through its start joins the first.
            if (!lines.empty() && lines.front().front() == current.back()) {
                // With A B, a gap, then C D A, lines holds [A B] and current [C D A]; the result
                // is [C D A B], the shared A taken once. The exact comparison holds because both
                // ends come from the same border point.
                current.insert(current.end(), lines.front().begin() + 1, lines.front().end());
                lines.front() = std::move(current);
            } else {
                lines.push_back(std::move(current));
            }
        }
        // Pushed even when no border point was visible, so that outlines[i] keeps belonging to
        // tile i.
        outlines.push_back(std::move(lines));
    }
    return outlines;
}

double OverlayLineWidth(int width, int height) {
    // The division is between integers on purpose of whole steps: 299 gives 0, raised to 1; 960
    // gives 3; from 4800 on the limit of 16 holds.
    return std::clamp(static_cast<double>(std::min(width, height) / 300), 1.0, 16.0);
}

Image RgbImage(const Image& image) {
    if (image.channels == 3) return image;
    Image rgb(image.width, image.height, 3);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* in = image.row(y);
        uint8_t* out = rgb.row(y);
        for (int x = 0; x < image.width; ++x, in += image.channels, out += 3) {
            // One or two channels mean gray, where in[1] would be alpha and not a colour.
            const bool gray = image.channels < 3;
            out[0] = in[0];
            out[1] = gray ? in[0] : in[1];
            out[2] = gray ? in[0] : in[2];
        }
    }
    return rgb;
}

void DrawSegment(Image* image, double x0, double y0, double x1, double y1, double width, Rgb colour) {
    // Converting NaN or infinity to int is undefined, so such points are dropped before the box is
    // computed.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    const double half = HalfWidth(width);
    const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - half)));
    const int top = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - half)));
    const int right = std::min(image->width - 1, static_cast<int>(std::ceil(std::max(x0, x1) + half)));
    const int bottom = std::min(image->height - 1, static_cast<int>(std::ceil(std::max(y0, y1) + half)));
    const double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            // t is the position of the nearest point on the segment. Clamping rounds the ends:
            // from (0,0) to (10,0), pixel (13,1) has t = 1.3, held to 1, and is measured from
            // (10,0). A segment of zero length keeps t = 0 and draws a dot.
            const double t = length2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0, 1.0) : 0.0;
            const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
            if (ex * ex + ey * ey <= half * half) Put(image, x, y, colour);
        }
}

void DrawPolyline(Image* image, const Polyline& line, double width, Rgb colour) {
    // A lone point becomes a dot, as the loop below needs two points; an empty line draws nothing.
    if (line.size() == 1) DrawSegment(image, line[0].first, line[0].second, line[0].first, line[0].second, width, colour);
    for (size_t i = 1; i < line.size(); ++i)
        DrawSegment(image, line[i - 1].first, line[i - 1].second, line[i].first, line[i].second, width, colour);
}

void DrawCircle(Image* image, const hemiview::Circle& circle, double width, Rgb colour) {
    const double half = HalfWidth(width);
    const double outer = circle.radius + half, inner = std::max(0.0, circle.radius - half);
    const int top = std::max(0, static_cast<int>(std::floor(circle.centerY - outer)));
    const int bottom = std::min(image->height - 1, static_cast<int>(std::ceil(circle.centerY + outer)));
    for (int y = top; y <= bottom; ++y) {
        const double dy = y - circle.centerY;
        // top and bottom are rounded outwards, so a row can miss the ring; the square root below
        // would then be of a negative number.
        if (dy * dy > outer * outer) continue;
        // The columns of this row within the ring: one span on each side.
        const double reachOuter = std::sqrt(outer * outer - dy * dy);
        // Rows beyond the inner rim have no hole, so both spans start at the centre column and
        // meet there.
        const double reachInner = dy * dy < inner * inner ? std::sqrt(inner * inner - dy * dy) : 0.0;
        for (int side : {-1, 1}) {
            const double a = circle.centerX + side * reachInner, b = circle.centerX + side * reachOuter;
            // Rounding inwards keeps to centres within the ring: centre 200, radius 100 and width
            // 3 give columns 99 to 101 and 299 to 301 on the middle row. On the left side a is the
            // larger bound, hence min and max.
            const int from = std::max(0, static_cast<int>(std::ceil(std::min(a, b))));
            const int to = std::min(image->width - 1, static_cast<int>(std::floor(std::max(a, b))));
            for (int x = from; x <= to; ++x) Put(image, x, y, colour);
        }
    }
}

}  // namespace hvtool
