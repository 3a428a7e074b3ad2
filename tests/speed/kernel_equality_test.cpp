// The optimised kernels against the plain reference kernels, byte for byte:
// each instruction set this processor has, over awkward row lengths, every
// mode, odd bytes per pixel, unaligned buffers and strides, and buffers that
// end at the last byte a render may touch (an over-read then leaves the
// allocation, which AddressSanitizer reports).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/processor_access.h"
#include "dewarp/cpu.h"
#include "dewarp/kernels.h"
#include "dewarp/remap_cache.h"

namespace {

using hemiview::processor::FractionPair;
using hemiview::processor::InterpolationOf;
using hemiview::processor::Kernels;
using hemiview::processor::PackedSourcePoint;
using hemiview::processor::PointRow;
using hemiview::processor::SamplingOfComputingPass;
using hemiview::processor::SamplingOfReplay;

struct NamedKernels {
    std::string name;
    Kernels kernels;
};

// The CPU-feature masks under which this machine runs a different kernel set:
// the plain set (0) first, then every optimised set it can run, the chosen
// one (all features) last.
std::vector<int> KernelMasks() {
    const int detected = hemiview::processor::DetectedCpuFlags();
    std::vector<int> masks{0};
    for (int mask : {static_cast<int>(hemiview::processor::kCpuHasSSE2), static_cast<int>(hemiview::processor::kCpuAll)}) {
        const Kernels& set = hemiview::processor::KernelsFor(detected & mask);
        bool seen = false;
        for (int m : masks) seen = seen || &hemiview::processor::KernelsFor(detected & m) == &set;
        if (!seen) masks.push_back(mask);
    }
    return masks;
}

// Every optimised set this processor can run, the chosen one included.
std::vector<NamedKernels> OptimisedSets() {
    std::vector<NamedKernels> sets;
    for (int mask : KernelMasks()) {
        if (mask == 0) continue;
        const Kernels& set = hemiview::processor::KernelsFor(hemiview::processor::DetectedCpuFlags() & mask);
        sets.push_back({set.name, set});
    }
    return sets;
}

// Restores the full feature set when a test ends, also when it fails.
struct MaskGuard {
    ~MaskGuard() { hemiview::processor::MaskCpuFlags(hemiview::processor::kCpuAll); }
};

struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
    double Unit() { return (Next() >> 8) / 16777216.0; }
};

// size bytes that end exactly where their allocation ends, starting at an odd
// address offset.
struct Tight {
    std::vector<unsigned char> storage;
    unsigned char* data;
    Tight(size_t size, uint32_t seed) : storage(size + 1) {
        data = storage.data() + 1;
        Random r(seed);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(r.Next() >> 5);
    }
    std::vector<unsigned char> Bytes() const { return std::vector<unsigned char>(storage.begin() + 1, storage.end()); }
};

// An input frame whose buffer ends at the end of its last configured pixel.
struct Frame {
    Tight pixels;
    hemiview::processor::SourceFrame source;
    Frame(int32_t width, int32_t height, int32_t bpp, int32_t padding, uint32_t seed)
        : pixels(static_cast<size_t>(height - 1) * (width * bpp + padding) + static_cast<size_t>(width) * bpp, seed),
          source{pixels.data, width * bpp + padding, bpp, width, height} {}
};

const int32_t kBytesPerPixel[] = {1, 3, 4, 0, 5};  // 8, 24, 32, 7 (or 12 with 1), 40 bits
const uint32_t kModes[] = {0, 1, 2, 7};

// Row lengths that exercise every remainder of the vector blocks.
// 5 and 6 end a block of four with one and two pixels more, the most a wide
// store of a block may reach into.
std::vector<int32_t> Counts(int32_t width) { return {1, 2, 3, 5, 6, 7, 15, 16, 17, width + 1}; }

// A map of points all over a width x height input, with the corners, the last
// row and column and points without a source among them, and the last pixel
// of the row on the input's last pixel.
void MakeMap(Random& r, int32_t width, int32_t height, int32_t count, std::vector<PackedSourcePoint>& map,
             std::vector<FractionPair>& fractions) {
    map.resize(count);
    fractions.resize(count);
    const int32_t special[][2] = {{width - 1, height - 1}, {width - 2, height - 2}, {width - 2, height - 1},
                                  {width - 1, height - 2}, {0, 0},                  {-1, -1}};
    for (int32_t i = 0; i < count; ++i) {
        int32_t x = r.Below(width);
        int32_t y = r.Below(height);
        const int32_t pick = r.Below(8);
        if (pick < 6) {
            x = special[pick][0];
            y = special[pick][1];
        }
        if (x < 0 || y < 0) x = y = -1;
        if (i == count - 1) {
            x = width - 1;
            y = height - 1;
        }
        if (i == count - 2 && width > 1 && height > 1) {
            x = width - 2;
            y = height - 2;
        }
        map[i] = hemiview::processor::PackSourcePoint(x, y);
        // NaN stands for the entries a computing pass leaves unwritten, which
        // a replay must not let into a nearest copy.
        const float edges[] = {0.0f, 1.0f, 0.5f, 0.01f, 0.08f, std::numeric_limits<float>::quiet_NaN()};
        fractions[i].fractionX = r.Below(3) == 0 ? edges[r.Below(6)] : static_cast<float>(r.Unit());
        fractions[i].fractionY = r.Below(3) == 0 ? edges[r.Below(6)] : static_cast<float>(r.Unit());
    }
}

// The one selection rule (dewarp/cpu.h): a set for an instruction set is
// taken only with every lower set as well, over every combination of flags.
TEST(KernelEquality, KernelsForTakesASetOnlyWithEveryLowerSet) {
    using namespace hemiview::processor;
    EXPECT_TRUE(CpuHas(kCpuHasSSE2, kCpuHasSSE2));
    EXPECT_TRUE(CpuHas(kCpuAll, kCpuHasAVX2));
    EXPECT_FALSE(CpuHas(kCpuHasAVX2, kCpuHasAVX2));
    EXPECT_FALSE(CpuHas(kCpuHasSSE2 | kCpuHasSSSE3 | kCpuHasAVX2, kCpuHasAVX2));
    EXPECT_FALSE(CpuHas(kCpuAll & ~kCpuHasSSE2, kCpuHasSSSE3));
#ifdef HEMIVIEW_X86_KERNELS
    for (int flags = 0; flags < 16; ++flags) {
        const char* want = CpuHas(flags, kCpuHasAVX2) ? "AVX2" : CpuHas(flags, kCpuHasSSE2) ? "SSE2" : "plain";
        EXPECT_STREQ(KernelsFor(flags).name, want) << "flags " << flags;
    }
#endif
}

TEST(KernelEquality, ReplayRowsEqualThePlainKernel) {
    const auto sets = OptimisedSets();
    const Kernels& plain = hemiview::processor::PlainKernels();
    const int32_t sizes[][2] = {{1, 1}, {2, 2}, {3, 2}, {17, 5}, {16, 9}};
    uint32_t seed = 1;
    for (int32_t bpp : kBytesPerPixel) {
        for (const auto& size : sizes) {
            for (int32_t padding : {0, 1}) {
                const Frame frame(size[0], size[1], bpp, padding, seed++);
                for (int32_t count : Counts(size[0])) {
                    Random r(seed++);
                    std::vector<PackedSourcePoint> map;
                    std::vector<FractionPair> fractions;
                    MakeMap(r, size[0], size[1], count, map, fractions);
                    for (uint32_t mode : kModes) {
                        Tight expected(static_cast<size_t>(count) * bpp, seed);
                        plain.sampleRow(expected.data, frame.source, SamplingOfReplay(InterpolationOf(mode)), map.data(), fractions.data(), count);
                        for (const NamedKernels& set : sets) {
                            Tight actual(static_cast<size_t>(count) * bpp, seed);
                            set.kernels.sampleRow(actual.data, frame.source, SamplingOfReplay(InterpolationOf(mode)), map.data(), fractions.data(),
                                              count);
                            ASSERT_EQ(expected.Bytes(), actual.Bytes())
                                << set.name << " bpp " << bpp << " input " << size[0] << "x" << size[1]
                                << " padding " << padding << " count " << count << " mode " << mode;
                        }
                        ++seed;
                    }
                }
            }
        }
    }
}

// The single-precision screen of the bilinear blend: inputs whose sums lie
// on or within a hair of an integer, where the float sum and the double sum
// may truncate differently. Flat areas (every tap one value, 0 and 255 among
// them), two-valued areas with fractions k / (b - a) that put the sum within
// about 1e-7 of an integer, fractions 0, 1, tiny and just below 1, NaN, and
// random ones; rows long enough for the eight-pixel blocks and their
// fallbacks, flat stretches that switch to noise within a row.
TEST(KernelEquality, ReplayRowsNearIntegersEqualThePlainKernel) {
    const auto sets = OptimisedSets();
    const Kernels& plain = hemiview::processor::PlainKernels();
    const int32_t width = 29, height = 7;
    uint32_t seed = 501;
    for (int32_t bpp : kBytesPerPixel) {
        for (int scene = 0; scene < 5; ++scene) {
            Frame frame(width, height, bpp, scene % 2, seed++);
            unsigned char* d = frame.pixels.data;
            const size_t size = frame.pixels.storage.size() - 1;
            Random r(seed++);
            // 0: all 255; 1: all 0; 2: one random value; 3: two values in
            // columns; 4: flat left half, noise right half.
            const unsigned char a = static_cast<unsigned char>(r.Below(256));
            const unsigned char b = static_cast<unsigned char>(r.Below(256));
            for (size_t i = 0; i < size; ++i) {
                const int32_t column = static_cast<int32_t>((i % frame.source.stride) / (bpp == 0 ? 1 : bpp));
                if (scene == 0) d[i] = 255;
                if (scene == 1) d[i] = 0;
                if (scene == 2) d[i] = a;
                if (scene == 3) d[i] = column % 2 == 0 ? a : b;
                if (scene == 4 && column < width / 2) d[i] = b;
            }
            const int32_t span = a > b ? a - b : b - a;
            for (int32_t count : {1, 2, 3, 5, 6, 7, 11, 15, 16, 17, 19, 24, 27, 40, 64, 97}) {
                std::vector<PackedSourcePoint> map(count);
                std::vector<FractionPair> fractions(count);
                for (int32_t i = 0; i < count; ++i) {
                    const int32_t x = r.Below(4) == 0 ? r.Below(width) : r.Below(width - 1);
                    const int32_t y = r.Below(6) == 0 ? -1 : r.Below(r.Below(4) == 0 ? height : height - 1);
                    map[i] = hemiview::processor::PackSourcePoint(y < 0 ? -1 : x, y);
                    const float edges[] = {0.0f,  1.0f,         3.47e-5f, 1e-30f, 0.01f,
                                           0.08f, 0.99999994f,  0.5f,     0.25f,  std::numeric_limits<float>::quiet_NaN()};
                    float f[2];
                    for (float& v : f) {
                        const int32_t pick = r.Below(4);
                        if (pick == 0) {
                            v = edges[r.Below(10)];
                        } else if (pick == 1 && span > 0) {
                            v = static_cast<float>(static_cast<double>(r.Below(span + 1)) / span);
                        } else if (pick == 2) {
                            v = static_cast<float>(r.Unit() * 1e-6);
                        } else {
                            v = static_cast<float>(r.Unit());
                        }
                    }
                    fractions[i] = FractionPair{f[0], f[1]};
                }
                for (uint32_t mode : kModes) {
                    Tight expected(static_cast<size_t>(count) * frame.source.bytesPerPixel, seed);
                    plain.sampleRow(expected.data, frame.source, SamplingOfReplay(InterpolationOf(mode)), map.data(), fractions.data(), count);
                    for (const NamedKernels& set : sets) {
                        Tight actual(static_cast<size_t>(count) * frame.source.bytesPerPixel, seed);
                        set.kernels.sampleRow(actual.data, frame.source, SamplingOfReplay(InterpolationOf(mode)), map.data(), fractions.data(),
                                              count);
                        ASSERT_EQ(expected.Bytes(), actual.Bytes())
                            << set.name << " bpp " << bpp << " scene " << scene << " count " << count << " mode "
                            << mode;
                    }
                    ++seed;
                }
            }
        }
    }
}

// Rows of the screen's worst case at scale: a flat frame of every value with
// random fractions, where nearly every sum is an integer, and a noisy one.
TEST(KernelEquality, LongReplayRowsEqualThePlainKernel) {
    const auto sets = OptimisedSets();
    const Kernels& plain = hemiview::processor::PlainKernels();
    const int32_t width = 64, height = 32, count = 1000;
    for (int32_t value = -1; value < 256; value += 3) {
        Frame frame(width, height, 3, 0, 900 + value);
        if (value >= 0) std::memset(frame.pixels.data, value, frame.pixels.storage.size() - 1);
        Random r(77 + value);
        std::vector<PackedSourcePoint> map(count);
        std::vector<FractionPair> fractions(count);
        for (int32_t i = 0; i < count; ++i) {
            map[i] = hemiview::processor::PackSourcePoint(r.Below(width - 1), r.Below(height - 1));
            fractions[i] = FractionPair{static_cast<float>(r.Unit()), static_cast<float>(r.Unit())};
        }
        Tight expected(static_cast<size_t>(count) * 3, value);
        plain.sampleRow(expected.data, frame.source, hemiview::processor::Sampling::bilinear, map.data(), fractions.data(), count);
        for (const NamedKernels& set : sets) {
            Tight actual(static_cast<size_t>(count) * 3, value);
            set.kernels.sampleRow(actual.data, frame.source, hemiview::processor::Sampling::bilinear, map.data(), fractions.data(), count);
            ASSERT_EQ(expected.Bytes(), actual.Bytes()) << set.name << " value " << value;
        }
    }
}

// What a computing row leaves behind: points, fractions and, sampled from
// them as a computing pass samples, pixels.
struct RowResult {
    Tight out;
    std::vector<PackedSourcePoint> map;
    std::vector<FractionPair> fractions;
    RowResult(int32_t count, int32_t bpp, uint32_t seed)
        : out(static_cast<size_t>(count) * bpp, seed), map(count, 12345), fractions(count, FractionPair{-7.0f, -7.0f}) {}
    PointRow To() { return PointRow{map.data(), fractions.data(), nullptr}; }
    void Sample(const Kernels& kernels, const hemiview::processor::GeometryContext& context, int32_t count) {
        kernels.sampleRow(out.data, context.source, SamplingOfComputingPass(context.mode), map.data(), fractions.data(),
                          count);
    }
    void Expect(const RowResult& o, const std::string& what) const {
        ASSERT_EQ(out.Bytes(), o.out.Bytes()) << what;
        ASSERT_EQ(map, o.map) << what;
        ASSERT_EQ(0, std::memcmp(fractions.data(), o.fractions.data(), fractions.size() * sizeof(FractionPair)))
            << what;
    }
};

// View rows from the view's own geometry at random pans, tilts and zooms, and
// rows whose terms are not numbers or infinite.
TEST(KernelEquality, ViewRowsEqualThePlainKernel) {
    const auto sets = OptimisedSets();
    const Kernels& plain = hemiview::processor::PlainKernels();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    uint32_t seed = 7;
    for (int32_t bpp : kBytesPerPixel) {
        const int32_t width = 23, height = 13;
        const Frame frame(width, height, bpp, bpp == 3 ? 1 : 0, seed++);
        for (int32_t count : Counts(width)) {
            for (int variant = 0; variant < 6; ++variant) {
                Random r(seed++);
                const double R = variant == 5 ? 0.0 : 4.0 + r.Below(10);
                const double pan = r.Unit() * 6.3, tilt = (r.Unit() - 0.5) * 1.6, f = (0.05 + r.Unit()) * R;
                const double cP = std::cos(pan), sP = std::sin(pan), cT = std::cos(tilt), sT = std::sin(tilt);
                std::vector<double> sq(count), xc(count), xs(count);
                for (int32_t i = 0; i < count; ++i) {
                    const double X = (i - count / 2) * (1 + r.Below(2));
                    sq[i] = X * X;
                    xc[i] = X * cP;
                    xs[i] = X * sP;
                }
                const double Y = r.Below(2 * height) - height;
                hemiview::processor::ViewRowTerms terms{sq.data(),
                                             xc.data(),
                                             xs.data(),
                                             Y * Y + f * f,
                                             Y * (sP * cT) - f * (sT * sP) * 2.0,
                                             Y * ((-cP) * cT) + f * (sT * cP) * 2.0,
                                             R,
                                             R * R,
                                             nullptr};
                if (variant == 3) terms.A = -1e9;  // square roots of negative numbers: NaN offsets
                if (variant == 4) terms.B = count % 2 ? inf : nan;
                const hemiview::processor::GeometryContext context{frame.source, InterpolationOf(kModes[r.Below(4)]),
                                                        width / 2 + r.Below(3) - 1, height / 2 + r.Below(3) - 1};
                // The scales computed by the kernel, and given to it.
                std::vector<double> scales(count);
                plain.viewScales(sq.data(), terms.A, terms.R, scales.data(), count);
                const double* const options[] = {nullptr, scales.data()};
                for (const double* given : options) {
                    terms.scales = given;
                    RowResult expected(count, bpp, seed);
                    plain.viewPoints(context, terms, expected.To(), count);
                    expected.Sample(plain, context, count);
                    for (const NamedKernels& set : sets) {
                        const std::string what = set.name + " bpp " + std::to_string(bpp) + " count " +
                                                 std::to_string(count) + " variant " + std::to_string(variant) +
                                                 " mode " + std::to_string(static_cast<uint32_t>(context.mode)) +
                                                 (given ? " scales given" : "");
                        std::vector<double> setScales(count);
                        set.kernels.viewScales(sq.data(), terms.A, terms.R, setScales.data(), count);
                        ASSERT_EQ(0, std::memcmp(scales.data(), setScales.data(), count * sizeof(double))) << what;
                        RowResult actual(count, bpp, seed);
                        set.kernels.viewPoints(context, terms, actual.To(), count);
                        actual.Sample(set.kernels, context, count);
                        expected.Expect(actual, what);
                    }
                }
            }
        }
    }
}

// Panorama rows over rings inside, across and beyond the input, negative
// rings among them.
TEST(KernelEquality, PanoramaRowsEqualThePlainKernel) {
    const auto sets = OptimisedSets();
    const Kernels& plain = hemiview::processor::PlainKernels();
    uint32_t seed = 11;
    for (int32_t bpp : kBytesPerPixel) {
        const int32_t width = 19, height = 17;
        const Frame frame(width, height, bpp, 0, seed++);
        for (int32_t count : Counts(width)) {
            for (uint32_t mode : kModes) {
                Random r(seed++);
                std::vector<double> cosines(count), sines(count);
                for (int32_t i = 0; i < count; ++i) {
                    const double angle = r.Unit() * 6.3;
                    cosines[i] = std::cos(angle);
                    sines[i] = std::sin(angle);
                }
                const hemiview::processor::PanoramaRowTerms terms{cosines.data(), sines.data(),
                                                       (r.Unit() * 2.4 - 0.6) * width / 2};
                const hemiview::processor::GeometryContext context{frame.source, InterpolationOf(mode), width / 2, height / 2};
                RowResult expected(count, bpp, seed);
                plain.panoramaPoints(context, terms, expected.To(), count);
                expected.Sample(plain, context, count);
                for (const NamedKernels& set : sets) {
                    RowResult actual(count, bpp, seed);
                    set.kernels.panoramaPoints(context, terms, actual.To(), count);
                    actual.Sample(set.kernels, context, count);
                    expected.Expect(actual, set.name + " bpp " + std::to_string(bpp) + " count " +
                                                std::to_string(count) + " mode " + std::to_string(mode));
                }
            }
        }
    }
}

// FNV-1a over bytes, folded into a running checksum.
uint64_t Fold(uint64_t hash, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Whole renders through the processor, with borrowed input and output buffers
// that end at the last byte the render may touch, at odd strides: the view
// (computing pass, then replay) and the panorama (the same) for random
// configurations. Returns the checksum of every output and map.
uint64_t RenderMany(int renders, std::vector<std::vector<unsigned char>>* outputs) {
    uint64_t hash = 14695981039346656037ull;
    const int32_t bitsChoices[] = {8, 24, 32, 12, 7, 40, 24, 24};
    const int32_t viewSizes[] = {1, 2, 3, 7, 15, 16, 17, 33};
    for (int k = 0; k < renders; ++k) {
        Random r(1000 + k);
        const int32_t bits = bitsChoices[r.Below(8)];
        const int32_t bpp = bits / 8;
        const int32_t inW = 1 + r.Below(40), inH = 1 + r.Below(30);
        ImageProcessorParams p;
        p.inputWidth = inW;
        p.inputHeight = inH;
        p.inputStride = inW * bpp + r.Below(3);
        p.inputBitsPerPixel = bits;
        p.centerX = r.Below(inW + 4) - 2;
        p.centerY = r.Below(inH + 4) - 2;
        p.radius = r.Below(3) == 0 ? r.Below(4) : 1 + r.Below(40);
        p.allocateInput = false;
        p.outputWidth = viewSizes[r.Below(8)];
        p.outputHeight = viewSizes[r.Below(8)] | 1;  // odd heights: the last row is never written
        p.outputStride = p.outputWidth * bpp + r.Below(3);
        p.allocateOutput = false;
        p.cacheOutputMap = r.Below(2) == 1;
        p.outputInterpolation = kModes[r.Below(4)];
        p.panoramaWidth = viewSizes[r.Below(8)] + r.Below(2);
        p.panoramaHeight = 1 + r.Below(9);
        p.panoramaStride = p.panoramaWidth * bpp + r.Below(3);
        p.allocatePanorama = false;
        p.cachePanoramaMap = r.Below(2) == 1;
        p.panoramaInterpolation = kModes[r.Below(4)];

        ImageProcessor processor;
        processor.SetParameters(p);
        Tight input(static_cast<size_t>(inH - 1) * p.inputStride + static_cast<size_t>(inW) * bpp, 77 + k);
        ImageData& in = ProcessorAccess::Input(processor);
        in.width = inW;
        in.height = inH;
        in.stride = p.inputStride;
        in.bitsPerPixel = bits;
        in.data = input.data;
        in.ownsData = false;
        // The view writes the first 2 x (width / 2) columns of the first
        // 2 x (height / 2) rows; the panorama every pixel.
        const int32_t viewRows = 2 * (p.outputHeight / 2), viewColumns = 2 * (p.outputWidth / 2);
        Tight view(viewRows == 0 ? 0 : static_cast<size_t>(viewRows - 1) * p.outputStride +
                                           static_cast<size_t>(viewColumns) * bpp,
                   5 + k);
        Tight panorama(static_cast<size_t>(p.panoramaHeight - 1) * p.panoramaStride +
                           static_cast<size_t>(p.panoramaWidth) * bpp,
                       9 + k);
        ImageData& out = ProcessorAccess::View(processor);
        out.data = viewRows == 0 || viewColumns == 0 ? nullptr : view.data;
        ImageData& pan = ProcessorAccess::Panorama(processor);
        pan.data = panorama.data;
        processor.SetPanTiltZoom(r.Unit() * 400 - 20, r.Unit() * 200 - 100, r.Unit() * 2.5);

        for (int pass = 0; pass < 2; ++pass) {
            processor.ProcessImage();
            processor.ProcessPanoramaImage();
            const RemapCache* cache = ProcessorAccess::Cache(processor);
            std::vector<unsigned char> all = view.Bytes();
            const std::vector<unsigned char> pano = panorama.Bytes();
            all.insert(all.end(), pano.begin(), pano.end());
            // The map entries the renders wrote: the view's rendered area, and
            // the panorama's whole map once a pass has completed it.
            if (p.cacheOutputMap && out.data != nullptr) {
                for (int32_t row = 0; row < viewRows; ++row) {
                    const auto* m = reinterpret_cast<const unsigned char*>(cache->view.points + row * p.outputWidth);
                    all.insert(all.end(), m, m + viewColumns * sizeof(PackedSourcePoint));
                }
            }
            const size_t panoramaCount = static_cast<size_t>(p.panoramaWidth) * p.panoramaHeight;
            if (p.cachePanoramaMap && cache->panorama.filled) {
                const auto* m = reinterpret_cast<const unsigned char*>(cache->panorama.points);
                all.insert(all.end(), m, m + panoramaCount * sizeof(PackedSourcePoint));
            }
            hash = Fold(hash, all.data(), all.size());
            outputs->push_back(all);
        }
    }
    return hash;
}

// The same renders through every kernel set this machine can run, chosen by
// masking CPU features: the renderers themselves pick the set.
TEST(KernelEquality, SeededRendersGiveOneChecksumWithEveryKernelSet) {
    MaskGuard guard;
    const int renders = 300;
    std::vector<std::vector<unsigned char>> plainOutputs;
    hemiview::processor::MaskCpuFlags(0);
    ASSERT_STREQ(hemiview::processor::SelectedKernels().name, "plain");
    const uint64_t plain = RenderMany(renders, &plainOutputs);
    for (int mask : KernelMasks()) {
        if (mask == 0) continue;
        hemiview::processor::MaskCpuFlags(mask);
        const std::string name = hemiview::processor::SelectedKernels().name;
        std::vector<std::vector<unsigned char>> fastOutputs;
        const uint64_t fast = RenderMany(renders, &fastOutputs);
        ASSERT_EQ(plainOutputs.size(), fastOutputs.size());
        for (size_t i = 0; i < plainOutputs.size(); ++i) {
            size_t first = 0;
            while (first < plainOutputs[i].size() && first < fastOutputs[i].size() &&
                   plainOutputs[i][first] == fastOutputs[i][first]) {
                ++first;
            }
            ASSERT_TRUE(plainOutputs[i] == fastOutputs[i])
                << name << " render " << i / 2 << " pass " << i % 2 << ": first difference at byte " << first
                << " of " << plainOutputs[i].size();
        }
        EXPECT_EQ(plain, fast) << name;
    }
}

// The full-size frame of the benchmarks, both renderers, both ways.
TEST(KernelEquality, FullSizeRendersEqualThePlainKernels) {
    MaskGuard guard;
    const std::vector<int> masks = KernelMasks();
    for (uint32_t mode : {0u, 1u, 2u}) {
        std::vector<std::vector<unsigned char>> results(masks.size());
        for (size_t way = 0; way < masks.size(); ++way) {
            hemiview::processor::MaskCpuFlags(masks[way]);
            ImageProcessorParams p;
            p.inputWidth = 1280;
            p.inputHeight = 960;
            p.inputStride = 1280 * 3;
            p.inputBitsPerPixel = 24;
            p.centerX = 640;
            p.centerY = 480;
            p.radius = 480;
            p.allocateInput = true;
            p.outputWidth = 640;
            p.outputHeight = 480;
            p.outputStride = 640 * 3;
            p.allocateOutput = true;
            p.cacheOutputMap = true;
            p.outputInterpolation = mode;
            p.panoramaWidth = 1000;
            p.panoramaHeight = 250;
            p.panoramaStride = 1000 * 3;
            p.allocatePanorama = true;
            p.cachePanoramaMap = true;
            p.panoramaInterpolation = mode;
            ImageProcessor processor;
            processor.SetParameters(p);
            Tight frame(static_cast<size_t>(1280) * 960 * 3, 3);
            ImageData record;
            record.width = 1280;
            record.height = 960;
            record.stride = 1280 * 3;
            record.bitsPerPixel = 24;
            record.data = frame.data;
            processor.InputImage(record);
            processor.SetPanTiltZoom(30.0, 40.0, 1.2);
            for (int pass = 0; pass < 2; ++pass) {
                processor.ProcessImage();
                processor.ProcessPanoramaImage();
                const ImageData& v = processor.GetOutputImageDirect();
                const ImageData& q = processor.GetOutputPanoramaImageDirect();
                results[way].insert(results[way].end(), v.data, v.data + static_cast<size_t>(v.stride) * v.height);
                results[way].insert(results[way].end(), q.data, q.data + static_cast<size_t>(q.stride) * q.height);
            }
        }
        for (size_t way = 1; way < masks.size(); ++way) {
            EXPECT_TRUE(results[0] == results[way]) << "mode " << mode << " mask " << masks[way];
        }
    }
}

}  // namespace
