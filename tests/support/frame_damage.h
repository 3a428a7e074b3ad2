// What cameras and encoders do to a frame, applied to interleaved 8-bit
// pixels (channels per pixel, rows without padding), for the detection
// tests: a brightness offset as ffmpeg's eq=brightness makes it, a gamma
// curve, a contrast squeeze about mid-gray, Gaussian noise, JPEG's 8x8 block
// quantisation at a quality, vignetting and a light that falls off around
// one point. Deterministic: the same frame on every platform.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvtest {

struct DamagedFrame {
    int width = 0, height = 0, channels = 3;
    std::vector<uint8_t> pixels;
};

namespace damage_detail {

inline uint8_t Clip(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Each value v of pixel (x, y) becomes f(v, x, y).
inline void Map(DamagedFrame& frame, const std::function<double(double, int, int)>& f) {
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < frame.channels; ++c) {
                uint8_t& v = frame.pixels[(static_cast<size_t>(y) * frame.width + x) * frame.channels + c];
                v = Clip(f(v, x, y));
            }
}

}  // namespace damage_detail

// eq=brightness=b: every value raised by b * 255 (b in [-1, 1]), clipped.
inline void Brighten(DamagedFrame& frame, double b) {
    damage_detail::Map(frame, [b](double v, int, int) { return v + b * 255; });
}

// 255 (v / 255)^gamma: above 1 darker, below 1 brighter.
inline void Gamma(DamagedFrame& frame, double gamma) {
    damage_detail::Map(frame, [gamma](double v, int, int) { return 255 * std::pow(v / 255, gamma); });
}

// eq=contrast=k: distances from mid-gray scaled by k.
inline void Contrast(DamagedFrame& frame, double k) {
    damage_detail::Map(frame, [k](double v, int, int) { return 128 + (v - 128) * k; });
}

// Noise of standard deviation sigma, the same on every channel of a pixel
// (so the luma carries all of it): the sum of four uniform values, scaled.
inline void Noise(DamagedFrame& frame, double sigma, uint32_t seed) {
    uint32_t state = seed;
    auto uniform = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    for (size_t i = 0; i + frame.channels <= frame.pixels.size(); i += frame.channels) {
        const double n = (uniform() + uniform() + uniform() + uniform() - 2) * sigma * std::sqrt(3.0);
        for (int c = 0; c < frame.channels; ++c) frame.pixels[i + c] = damage_detail::Clip(frame.pixels[i + c] + n);
    }
}

// Each value scaled by f(x, y).
inline void Light(DamagedFrame& frame, const std::function<double(int, int)>& f) {
    damage_detail::Map(frame, [&f](double v, int x, int y) { return v * f(x, y); });
}

// Every channel cut in 8x8 blocks, each block's DCT quantised with the
// baseline JPEG luminance table scaled for quality (1..100) as libjpeg
// scales it, decoded back and rounded: the blocking and ringing of a JPEG
// file of that quality.
inline void JpegBlocks(DamagedFrame& frame, int quality) {
    static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    double q[64];
    for (int i = 0; i < 64; ++i) q[i] = std::clamp((kLuma[i] * scale + 50) / 100, 1, 255);
    double basis[8][8];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    for (int c = 0; c < frame.channels; ++c)
        for (int by = 0; by < frame.height; by += 8)
            for (int bx = 0; bx < frame.width; bx += 8) {
                // The block, its pixels beyond the frame repeating the last row or column.
                double block[8][8], coef[8][8], tmp[8][8];
                auto at = [&](int x, int y) -> uint8_t& {
                    x = std::min(x, frame.width - 1);
                    y = std::min(y, frame.height - 1);
                    return frame.pixels[(static_cast<size_t>(y) * frame.width + x) * frame.channels + c];
                };
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) block[y][x] = at(bx + x, by + y) - 128.0;
                for (int v = 0; v < 8; ++v)
                    for (int x = 0; x < 8; ++x) {
                        tmp[v][x] = 0;
                        for (int y = 0; y < 8; ++y) tmp[v][x] += basis[v][y] * block[y][x];
                    }
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double s = 0;
                        for (int x = 0; x < 8; ++x) s += basis[u][x] * tmp[v][x];
                        coef[v][u] = std::round(s / q[v * 8 + u]) * q[v * 8 + u];
                    }
                for (int v = 0; v < 8; ++v)
                    for (int x = 0; x < 8; ++x) {
                        tmp[v][x] = 0;
                        for (int u = 0; u < 8; ++u) tmp[v][x] += basis[u][x] * coef[v][u];
                    }
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        double s = 0;
                        for (int v = 0; v < 8; ++v) s += basis[v][y] * tmp[v][x];
                        if (bx + x < frame.width && by + y < frame.height) at(bx + x, by + y) = damage_detail::Clip(s + 128);
                    }
            }
}

}  // namespace hvtest
