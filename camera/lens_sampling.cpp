/*
 * Renders rows of pixels by replaying precomputed taps against a source plane in integer
 * arithmetic, and picks the set of row kernels that suits the processor. The bicubic and Lanczos
 * rows share one template and read their weights from a table built on first use. The antialiased
 * row runs whichever row kernel it is given over several sub-taps per pixel, collects the results
 * in a stack buffer and averages them through a table of reciprocals. Sets may mix plain and
 * vector kernels because all of them must write the same bytes.
 */
#include "camera/lens_sampling.h"

#include <algorithm>
#include <cstdlib>

#include "camera/lens_sampling_simd.h"
#include "dewarp/cpu.h"

namespace hemiview {
namespace {

inline const uint8_t* Pixel(const LensPlane& plane, int32_t x, int32_t y) {
    return plane.data + static_cast<int64_t>(y) * plane.stride + static_cast<int64_t>(x) * plane.bytesPerPixel;
}

const LensKernels kPlain = {LensNearestRow_C, LensBilinearRow_C, LensBicubicRow_C, LensLanczosRow_C, "plain"};
#if defined(__i386__) || defined(__x86_64__)
// Only the nearest kernel has an SSE2 form here; the other entries fall back to the plain rows, so
// a set has no empty pointer.
const LensKernels kSSE2 = {LensNearestRow_SSE2, LensBilinearRow_C, LensBicubicRow_C, LensLanczosRow_C, "SSE2"};
const LensKernels kSSSE3 = {LensNearestRow_SSE2, LensBilinearRow_SSSE3, LensBicubicRow_SSSE3,
                            LensLanczosRow_SSSE3, "SSSE3"};
const LensKernels kAVX2 = {LensNearestRow_AVX2, LensBilinearRow_AVX2, LensBicubicRow_AVX2,
                           LensLanczosRow_AVX2, "AVX2"};
#endif

constexpr double kPi = 3.14159265358979323846;

// Catmull-Rom (Keys, a = -0.5) at distance d >= 0.
double Cubic(double d) {
    // The curve is 1 at distance 0 and 0 at distances 1 and 2, so a tap exactly on a pixel returns
    // that pixel unchanged.
    if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
    if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
    return 0;
}

// Distance 0 is answered first because the formula would divide 0 by 0 there.
double Lanczos3(double d) {
    if (d == 0) return 1;
    if (d >= 3) return 0;
    const double a = kPi * d;
    return 3 * std::sin(a) * std::sin(a / 3) / (a * a);
}

// Row p holds the weights for a fraction of p / 256. Entry i belongs to the pixel at x - 1 + i for
// cubic and x - 2 + i for lanczos, the order in which KernelValues reads them.
struct WeightTable {
    int16_t cubic[256][4];
    int16_t lanczos[256][6];
    WeightTable() {
        for (int p = 0; p < 256; ++p) {
            const double f = p / 256.0;
            double c[4], l[6];
            // For p = 128 the distances are 1.5, 0.5, 0.5, 1.5, which become the weights -256,
            // 2304, 2304, -256 out of 4096.
            for (int i = 0; i < 4; ++i) c[i] = Cubic(std::fabs(i - 1 - f));
            double sum = 0;
            for (int i = 0; i < 6; ++i) sum += l[i] = Lanczos3(std::fabs(i - 2 - f));
            // Unlike the cubic weights, the six Lanczos values do not add up to 1 by themselves.
            for (int i = 0; i < 6; ++i) l[i] /= sum;
            Quantise(c, 4, cubic[p]);
            Quantise(l, 6, lanczos[p]);
        }
    }
    static void Quantise(const double* w, int n, int16_t* out) {
        int total = 0, largest = 0;
        for (int i = 0; i < n; ++i) {
            out[i] = static_cast<int16_t>(std::lround(w[i] * 4096));
            total += out[i];
            if (out[i] > out[largest]) largest = i;
        }
        // Rounding each weight separately can leave the total slightly off 4096, which could shift
        // flat areas. The largest weight absorbs the difference, as it changes least in
        // proportion.
        out[largest] = static_cast<int16_t>(out[largest] + 4096 - total);
    }
};

// A function-local static: built once, on the first call, even if several threads arrive together.
const WeightTable& Weights() {
    static const WeightTable table;
    return table;
}

inline uint8_t Clamp8(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The values of a bicubic or Lanczos tap times 65536, before the final
// rounding, channel by channel (the tap is not black).
template <int N>
inline void KernelValues(const LensPlane& plane, const LensTap& t, const int16_t (*table)[N], int32_t* v) {
    constexpr int kBefore = N / 2 - 1;
    const int32_t bpp = plane.bytesPerPixel;
    const int16_t* wx = table[t.wx];
    const int16_t* wy = table[t.wy];
    int64_t cols[N];
    const uint8_t* rows[N];
    for (int i = 0; i < N; ++i) {
        // Clamping happens per neighbour because a kernel tap may start at -1 and reach further
        // out: with N = 6 and x = -1 the first column would be -3 and becomes 0.
        cols[i] = static_cast<int64_t>(std::clamp<int32_t>(t.x - kBefore + i, 0, plane.width - 1)) * bpp;
        rows[i] = plane.data + static_cast<int64_t>(std::clamp<int32_t>(t.y - kBefore + i, 0, plane.height - 1)) *
                                   plane.stride;
    }
    for (int32_t k = 0; k < bpp; ++k) {
        int32_t sum = 0;
        for (int j = 0; j < N; ++j) {
            int32_t h = 0;
            for (int i = 0; i < N; ++i) h += wx[i] * rows[j][cols[i] + k];
            // Dropping 8 bits between the passes keeps the second sum within 32 bits. A flat 255
            // gives h = 1044480, then 4080, then 4080 * 4096 = 16711680, which the final shift by
            // 16 turns back into 255.
            sum += wy[j] * ((h + 128) >> 8);
        }
        v[k] = sum;
    }
}

template <int N>
void KernelRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black,
               const int16_t (*table)[N]) {
    const int32_t bpp = plane.bytesPerPixel;
    int32_t v[4];
    for (int32_t i = 0; i < count; ++i, out += bpp) {
        const LensTap t = taps[i];
        if (t.x == kNoTap) {
            for (int32_t k = 0; k < bpp; ++k) out[k] = black[k];
            continue;
        }
        KernelValues<N>(plane, t, table, v);
        // Negative weights can push a value below 0 or above 255 beside a sharp edge, so the
        // result is clamped, not just narrowed.
        for (int32_t k = 0; k < bpp; ++k) out[k] = Clamp8((static_cast<int64_t>(v[k]) + 32768) >> 16);
    }
}

}  // namespace

int LensKernelSize(LensMode mode) {
    switch (mode) {
        case LensMode::kNearest: return 1;
        case LensMode::kBilinear: return 2;
        case LensMode::kBicubic: return 4;
        default: return 6;
    }
}

// Returns 4 or 6 weights that stay valid for the program's life and must not be freed, or null for
// a phase outside 0 to 255 and for modes without a table.
const int16_t* LensKernelWeights(LensMode mode, int phase) {
    const WeightTable& w = Weights();
    if (phase < 0 || phase > 255) return nullptr;
    if (mode == LensMode::kBicubic) return w.cubic[phase];
    if (mode == LensMode::kLanczos) return w.lanczos[phase];
    return nullptr;
}

void LensBicubicRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black) {
    KernelRow<4>(out, plane, taps, count, black, Weights().cubic);
}

void LensLanczosRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black) {
    KernelRow<6>(out, plane, taps, count, black, Weights().lanczos);
}

namespace {

// floor(x / n) for 0 <= x < 2^16 and 1 <= n <= 128 as (x * ceil(2^32 / n)) >> 32:
// with m n = 2^32 + e, e < n, the product is x / n + x e / (n 2^32) and
// x e < 2^32, so the excess stays below 1 / n and never reaches the next
// integer.
struct Reciprocals {
    // Reaches 128 because Means divides by twice the sub-tap count, which is at most 64. The entry
    // for n = 1 is 2^32 itself, hence 64 bits.
    uint64_t m[129];
    Reciprocals() {
        m[0] = 0;
        for (uint64_t n = 1; n <= 128; ++n) m[n] = ((uint64_t{1} << 32) + n - 1) / n;
    }
};
const Reciprocals kReciprocals;

// Sub-tap values are sampled into a buffer on the stack, this many at a time
// (a pixel has at most 64).
constexpr int32_t kSubChunk = 2048;

}  // namespace

// For example 17 / 6: m is 715827883, and the product shifted down by 32 is 2.
uint32_t LensMeanOf(uint32_t x, uint32_t n) { return static_cast<uint32_t>((x * kReciprocals.m[n]) >> 32); }

namespace {

// The means of pixels i .. j - 1 of a run from their sub-taps' values.
template <int BPP>
void Means(uint8_t* out, const uint32_t* start, int32_t i, int32_t j, const uint8_t* values) {
    const uint32_t first = start[i];
    for (int32_t p = i; p < j; ++p) {
        const uint32_t n = start[p + 1] - start[p];
        if (n == 0) continue;
        const uint8_t* v = values + static_cast<size_t>(start[p] - first) * BPP;
        uint32_t sum[BPP] = {};
        for (uint32_t s = 0; s < n; ++s, v += BPP)
            for (int k = 0; k < BPP; ++k) sum[k] += v[k];
        uint8_t* o = out + static_cast<int64_t>(p) * BPP;
        // Doubling both sides rounds halves up without fractions: 10 and 11 give (42 + 2) / 4 =
        // 11. With 64 sub-taps of 255 the dividend is 32704, inside LensMeanOf's range.
        for (int k = 0; k < BPP; ++k) o[k] = static_cast<uint8_t>(LensMeanOf(2 * sum[k] + n, 2 * n));
    }
}

}  // namespace

// Cuts the row into runs that one call of fn can serve: pixels without sub-taps, or neighbours
// sharing a level. start needs count + 1 entries that never decrease.
void LensAntialiasRow(LensRowFn fn, uint8_t* out, const LensPlane* levels, const LensTap* taps,
                      const uint32_t* start, const uint8_t* level, const LensTap* sub, int32_t count,
                      const uint8_t* black) {
    const int32_t bpp = levels[0].bytesPerPixel;
    uint8_t values[kSubChunk * 4];
    int32_t i = 0;
    while (i < count) {
        int32_t j = i + 1;
        if (start[i] == start[i + 1]) {
            // Pixels i .. j - 1 without sub-taps: their plain taps.
            while (j < count && start[j] == start[j + 1]) ++j;
            fn(out + static_cast<int64_t>(i) * bpp, levels[0], taps + i, j - i, black);
            i = j;
            continue;
        }
        // Pixels i .. j - 1 with sub-taps on one level, at most kSubChunk of them.
        const uint8_t l = level[i];
        while (j < count && start[j] != start[j + 1] && level[j] == l && start[j + 1] - start[i] <= kSubChunk) ++j;
        // values[0] corresponds to sub[first], and Means subtracts the same offset. The first
        // pixel joins its run without a size test, so the buffer relies on no pixel having more
        // than kSubChunk sub-taps.
        const uint32_t first = start[i];
        fn(values, levels[l], sub + first, static_cast<int32_t>(start[j] - first), black);
        switch (bpp) {
            case 1: Means<1>(out, start, i, j, values); break;
            case 2: Means<2>(out, start, i, j, values); break;
            case 3: Means<3>(out, start, i, j, values); break;
            default: Means<4>(out, start, i, j, values); break;
        }
        i = j;
    }
}

void LensNearestRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black) {
    const int32_t bpp = plane.bytesPerPixel;
    for (int32_t i = 0; i < count; ++i, out += bpp) {
        const LensTap t = taps[i];
        const uint8_t* src = t.x == kNoTap ? black : Pixel(plane, t.x, t.y);
        for (int32_t k = 0; k < bpp; ++k) out[k] = src[k];
    }
}

void LensBilinearRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                       const uint8_t* black) {
    const int32_t bpp = plane.bytesPerPixel;
    // A step of 0 reads the same pixel twice where the plane has no second column or row.
    const int64_t dx = plane.width > 1 ? bpp : 0;
    const int64_t dy = plane.height > 1 ? plane.stride : 0;
    for (int32_t i = 0; i < count; ++i, out += bpp) {
        const LensTap t = taps[i];
        if (t.x == kNoTap) {
            for (int32_t k = 0; k < bpp; ++k) out[k] = black[k];
            continue;
        }
        const uint8_t* p = Pixel(plane, t.x, t.y);
        const uint32_t wx = t.wx, wy = t.wy;
        for (int32_t k = 0; k < bpp; ++k) {
            // The weights of each blend sum to 256, so the largest total is 255 * 65536 and fits
            // 32 bits. Pixels 10 and 20 with wx = 64 give 3200, and equal rows then 12.5, stored
            // as 13.
            const uint32_t top = p[k] * (256 - wx) + p[k + dx] * wx;
            const uint32_t bottom = p[k + dy] * (256 - wx) + p[k + dy + dx] * wx;
            out[k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
    }
}

const LensKernels& LensKernelsFor(int cpuFlags) {
#if defined(__i386__) || defined(__x86_64__)
    using processor::CpuHas;
    // Tested from the highest set down, since a processor with AVX2 would also pass the lower
    // tests.
    if (CpuHas(cpuFlags, processor::kCpuHasAVX2)) return kAVX2;
    if (CpuHas(cpuFlags, processor::kCpuHasSSSE3)) return kSSSE3;
    if (CpuHas(cpuFlags, processor::kCpuHasSSE2)) return kSSE2;
#else
    (void)cpuFlags;
#endif
    return kPlain;
}

const LensKernels& SelectedLensKernels() { return LensKernelsFor(processor::CpuFlags()); }

}  // namespace hemiview
