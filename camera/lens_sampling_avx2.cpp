// The lens kernels for AVX2: nearest from gathers; bilinear, the SSSE3
// kernel's arithmetic (see lens_sampling_ssse3.cpp) on eight pixels at a
// time, each 128-bit lane holding what one SSSE3 register holds; bicubic and
// Lanczos a pixel at a time in pmaddwd and pmulld (see KernelRow). Compiled
// with -mavx2 (nothing beyond it), reached where CpuHas(CpuFlags(),
// kCpuHasAVX2) (dewarp/cpu.h).
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "camera/lens_sampling_simd.h"

namespace hemiview {
namespace {

inline __m256i Both(__m128i v) { return _mm256_broadcastsi128_si256(v); }

template <int BPP>
struct Masks {
    __m256i p00, p10, compact, wx, wyA, wyB;
    Masks() {
        const LensPixelShuffles<BPP> t;
        p00 = Both(_mm_load_si128(reinterpret_cast<const __m128i*>(t.p00)));
        p10 = Both(_mm_load_si128(reinterpret_cast<const __m128i*>(t.p10)));
        compact = Both(_mm_load_si128(reinterpret_cast<const __m128i*>(t.compact)));
        // wx of the lane's first tap (bytes 4-5) in its low four 16-bit
        // lanes, of its second tap (bytes 12-13) in the high four; wy
        // (bytes 6-7, 14-15) in every lane.
        wx = Both(_mm_set_epi16(0x0d0c, 0x0d0c, 0x0d0c, 0x0d0c, 0x0504, 0x0504, 0x0504, 0x0504));
        wyA = _mm256_set1_epi16(0x0706);
        wyB = _mm256_set1_epi16(0x0f0e);
    }
};

inline __m256i Load4(const uint8_t* const* p, int64_t dy) {
    const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[0] + dy)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[1] + dy)));
    const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[2] + dy)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[3] + dy)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <int BPP>
inline __m256i Row4(const Masks<BPP>& m, __m256i v, __m256i wx, __m256i wxc) {
    const __m256i p00 = _mm256_shuffle_epi8(v, m.p00);
    const __m256i p10 = _mm256_shuffle_epi8(v, m.p10);
    return _mm256_xor_si256(_mm256_add_epi16(_mm256_mullo_epi16(p00, wxc), _mm256_mullo_epi16(p10, wx)),
                            _mm256_set1_epi16(-32768));
}

inline __m256i Pairs(__m256i taps, __m256i spread) {
    const __m256i w = _mm256_shuffle_epi8(taps, spread);
    return _mm256_add_epi16(_mm256_xor_si256(w, _mm256_set1_epi32(0x0000ffff)), _mm256_set1_epi32(257));
}

// Four pixels (taps t: two per 128-bit lane) from their rows.
template <int BPP>
inline __m256i Pixels4(const Masks<BPP>& m, __m256i t, const uint8_t* const* p, int64_t dy) {
    const __m256i wx = _mm256_shuffle_epi8(t, m.wx);
    const __m256i wxc = _mm256_sub_epi16(_mm256_set1_epi16(256), wx);
    const __m256i top = Row4<BPP>(m, Load4(p, 0), wx, wxc);
    const __m256i bottom = Row4<BPP>(m, Load4(p, dy), wx, wxc);
    const __m256i bias = _mm256_set1_epi32((1 << 23) + (1 << 15));
    const __m256i va = _mm256_madd_epi16(_mm256_unpacklo_epi16(top, bottom), Pairs(t, m.wyA));
    const __m256i vb = _mm256_madd_epi16(_mm256_unpackhi_epi16(top, bottom), Pairs(t, m.wyB));
    return _mm256_packs_epi32(_mm256_srli_epi32(_mm256_add_epi32(va, bias), 16),
                              _mm256_srli_epi32(_mm256_add_epi32(vb, bias), 16));
}

template <int BPP>
inline void Store8(const Masks<BPP>& m, uint8_t* out, __m256i v) {
    if (BPP == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        return;
    }
    const __m256i c = _mm256_shuffle_epi8(v, m.compact);
    const __m128i lo = _mm256_castsi256_si128(c);
    const __m128i hi = _mm256_extracti128_si256(c, 1);
    if (BPP == 3) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
        uint32_t rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lo, 8)));
        std::memcpy(out + 8, &rest, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), hi);
        rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(hi, 8)));
        std::memcpy(out + 20, &rest, 4);
    } else if (BPP == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), hi);
    } else {
        const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(lo));
        const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(hi));
        std::memcpy(out, &a, 4);
        std::memcpy(out + 4, &b, 4);
    }
}

// The (x, y) words of eight taps, in tap order.
inline __m256i TapWords(__m256i t0, __m256i t1) {
    return _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(t0), _mm256_castsi256_ps(t1), _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
}

// Byte offsets y * stride + x * bpp of eight (x, y) words: one pmaddwd
// where the stride fits in 16 bits.
inline __m256i Offsets(__m256i xy, __m256i factors, bool small, __m256i stride, int bpp) {
    if (small) return _mm256_madd_epi16(xy, factors);
    const __m256i x = _mm256_srai_epi32(_mm256_slli_epi32(xy, 16), 16);
    const __m256i y = _mm256_srai_epi32(xy, 16);
    return _mm256_add_epi32(_mm256_mullo_epi32(y, stride), _mm256_mullo_epi32(x, _mm256_set1_epi32(bpp)));
}

// The (wx, wy) words of eight taps, in tap order.
inline __m256i TapWeights(__m256i t0, __m256i t1) {
    return _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(t0), _mm256_castsi256_ps(t1), _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
}

// Gathers take 32-bit offsets: planes whose last byte lies beyond them take
// the other kernels.
inline bool GatherPlane(const LensPlane& plane) {
    return plane.stride * (plane.height - 1) + static_cast<int64_t>(plane.width) * plane.bytesPerPixel + 8 <=
           INT32_MAX;
}

// Nearest: one gathered 4-byte word per pixel (black lanes take the black
// pixel), packed to BPP bytes. A block with a word that would pass the
// plane's last byte takes the plain kernel.
template <int BPP>
void NearestRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    int32_t i = 0;
    if (GatherPlane(plane)) {
        const int32_t last = static_cast<int32_t>(plane.stride * (plane.height - 1) +
                                                  static_cast<int64_t>(plane.width) * BPP - 4);
        const int* data = reinterpret_cast<const int*>(plane.data);
        const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(plane.stride));
        const bool small = plane.stride <= INT16_MAX;
        const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>(BPP | (plane.stride & 0xffff) << 16));
        const __m256i lastV = _mm256_set1_epi32(last);
        const __m256i noTap = _mm256_set1_epi32(kNoTap);
        const __m256i low = _mm256_set1_epi32(0xffff);
        uint32_t dark = 0;
        std::memcpy(&dark, black, BPP);
        if (BPP < 4) {
            // A black word of four bytes holds the black pixel repeated.
            uint8_t word[4];
            for (int k = 0; k < 4; ++k) word[k] = black[k % BPP];
            std::memcpy(&dark, word, 4);
        }
        const __m256i darkV = _mm256_set1_epi32(static_cast<int32_t>(dark));
        const LensPixelShuffles<BPP> shuffles;
        const __m256i compact = Both(_mm_load_si128(reinterpret_cast<const __m128i*>(shuffles.compact)));
        for (; i + 8 <= count; i += 8) {
            const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i));
            const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i + 4));
            const __m256i xy = TapWords(t0, t1);
            const __m256i none = _mm256_cmpeq_epi32(_mm256_and_si256(xy, low), _mm256_and_si256(noTap, low));
            const __m256i off = _mm256_andnot_si256(none, Offsets(xy, factors, small, stride, BPP));
            if (BPP != 4 && !_mm256_testz_si256(_mm256_cmpgt_epi32(off, lastV), _mm256_cmpgt_epi32(off, lastV))) {
                LensNearestRow_C(out + static_cast<int64_t>(i) * BPP, plane, taps + i, 8, black);
                continue;
            }
            const __m256i g = _mm256_blendv_epi8(_mm256_i32gather_epi32(data, off, 1), darkV, none);
            uint8_t* o = out + static_cast<int64_t>(i) * BPP;
            if (BPP == 4) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), g);
                continue;
            }
            const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g, compact),
                                                               _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
            if (BPP == 3) {
                if (count - i >= 11) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), packed);
                } else {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
                }
            } else if (BPP == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                                     _mm256_shuffle_epi8(g, compact), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7))));
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                                 _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                                     _mm256_shuffle_epi8(g, compact), _mm256_setr_epi32(0, 4, 1, 2, 3, 5, 6, 7))));
            }
        }
    }
    if (i < count) LensNearestRow_SSE2(out + static_cast<int64_t>(i) * BPP, plane, taps + i, count - i, black);
}

// Bilinear of one byte per pixel: two gathered words per pixel hold
// (p00, p10) and (p01, p11); one pmaddwd gives top and bottom together.
void BilinearRow1(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    int32_t i = 0;
    if (LensFastBilinearPlane(plane) && GatherPlane(plane)) {
        const int* data = reinterpret_cast<const int*>(plane.data);
        const int* below = reinterpret_cast<const int*>(plane.data + (plane.height > 1 ? plane.stride : 0));
        const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(plane.stride));
        const __m256i yMax = _mm256_set1_epi32(plane.height - 3);
        const __m256i noTap = _mm256_set1_epi32(kNoTap);
        const bool small = plane.stride <= INT16_MAX;
        const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>(1 | (plane.stride & 0xffff) << 16));
        const __m256i spread = Both(_mm_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13));
        const __m256i flip = _mm256_set1_epi32(0x0000ffff);
        const __m256i plus = _mm256_set1_epi32(257);
        const __m256i bias16 = _mm256_set1_epi32(32768);
        const __m256i bias = _mm256_set1_epi32((1 << 23) + (1 << 15));
        const __m256i zero = _mm256_setzero_si256();
        for (; i + 8 <= count; i += 8) {
            const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i));
            const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i + 4));
            const __m256i xy = TapWords(t0, t1);
            const __m256i x = _mm256_srai_epi32(_mm256_slli_epi32(xy, 16), 16);
            const __m256i y = _mm256_srai_epi32(xy, 16);
            const __m256i bad = _mm256_or_si256(_mm256_cmpeq_epi32(x, noTap), _mm256_cmpgt_epi32(y, yMax));
            if (!_mm256_testz_si256(bad, bad)) {
                LensBilinearRow_C(out + i, plane, taps + i, 8, black);
                continue;
            }
            const __m256i off = Offsets(xy, factors, small, stride, 1);
            const __m256i g0 = _mm256_i32gather_epi32(data, off, 1);
            const __m256i g1 = _mm256_i32gather_epi32(below, off, 1);
            // Per pixel the bytes p00 p10 p01 p11.
            const __m256i quad = _mm256_blend_epi16(g0, _mm256_slli_epi32(g1, 16), 0xaa);
            // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7, with the taps in the same order.
            const __m256i lo = _mm256_unpacklo_epi8(quad, zero);
            const __m256i hi = _mm256_unpackhi_epi8(quad, zero);
            const __m256i tLo = _mm256_permute2x128_si256(t0, t1, 0x20);
            const __m256i tHi = _mm256_permute2x128_si256(t0, t1, 0x31);
            const __m256i wLo = _mm256_add_epi16(_mm256_xor_si256(_mm256_shuffle_epi8(tLo, spread), flip), plus);
            const __m256i wHi = _mm256_add_epi16(_mm256_xor_si256(_mm256_shuffle_epi8(tHi, spread), flip), plus);
            const __m256i mLo = _mm256_sub_epi32(_mm256_madd_epi16(lo, wLo), bias16);
            const __m256i mHi = _mm256_sub_epi32(_mm256_madd_epi16(hi, wHi), bias16);
            // (top, bottom) pairs of pixels 0-3 | 4-7.
            const __m256i pairs = _mm256_packs_epi32(mLo, mHi);
            const __m256i wy = _mm256_srli_epi32(TapWeights(t0, t1), 16);
            const __m256i wyPairs = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), wy), _mm256_slli_epi32(wy, 16));
            const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, wyPairs), bias), 16);
            const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(v, v), zero);
            const __m256i bytes = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 2, 3, 5, 6, 7));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
        }
    }
    if (i < count) LensBilinearRow_C(out + i, plane, taps + i, count - i, black);
}

template <int BPP>
void BilinearRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    static const Masks<BPP> m;
    int32_t i = 0;
    if (LensFastBilinearPlane(plane)) {
        const int64_t stride = plane.stride;
        const int64_t dy = plane.height > 1 ? stride : 0;
        const __m256i noTap = _mm256_set1_epi64x(static_cast<uint16_t>(kNoTap));
        const __m256i yMax = _mm256_set1_epi16(static_cast<int16_t>(plane.height - 3));
        const __m256i xLanes = _mm256_set1_epi64x(0xffff);
        const __m256i yLanes = _mm256_set1_epi64x(0xffff0000);
        for (; i + 8 <= count; i += 8) {
            const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i));
            const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i + 4));
            const __m256i bad = _mm256_or_si256(
                _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi16(t0, noTap), _mm256_cmpeq_epi16(t1, noTap)), xLanes),
                _mm256_and_si256(_mm256_or_si256(_mm256_cmpgt_epi16(t0, yMax), _mm256_cmpgt_epi16(t1, yMax)), yLanes));
            if (!_mm256_testz_si256(bad, bad)) {
                LensBilinearRow_C(out + static_cast<int64_t>(i) * BPP, plane, taps + i, 8, black);
                continue;
            }
            const uint8_t* p[8];
            for (int k = 0; k < 8; ++k)
                p[k] = plane.data + taps[i + k].y * stride + static_cast<int64_t>(taps[i + k].x) * BPP;
            const __m256i v0 = Pixels4<BPP>(m, t0, p, dy);
            const __m256i v1 = Pixels4<BPP>(m, t1, p + 4, dy);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), _MM_SHUFFLE(3, 1, 2, 0));
            Store8<BPP>(m, out + static_cast<int64_t>(i) * BPP, bytes);
        }
    }
    if (i < count) LensBilinearRow_C(out + static_cast<int64_t>(i) * BPP, plane, taps + i, count - i, black);
}

// Bicubic and Lanczos of two to four bytes per pixel (one byte per pixel
// takes the SSSE3 kernels, whose 128-bit arithmetic suits it better): a
// pixel at a time in the plain kernel's arithmetic, exactly. A "unit" is a
// vector of bytes whose 128-bit lanes each hold four streams of four bytes:
// a stream is one channel of one source row (for two bytes per pixel, a
// channel of one of two rows), its four bytes four neighbouring columns.
// pmaddwd against the tap's horizontal weights and phaddd give each stream's
// h in 32 bits. A bicubic unit holds two groups of streams (one per lane) of
// all four columns; a Lanczos unit holds columns 0-3 of four streams in its
// low lane and columns 4-5 (and two zero bytes) in its high lane, and Join
// adds two units' halves into [first's h | second's h]. h' is
// (h + 128) >> 8 (psrad), multiplied in 32 bits by the stream's vertical
// weight (pmulld); the sum of a channel's streams gives the plain kernel's
// sum, which rounds and saturates to bytes (packssdw, packuswb) as the plain
// kernel clamps. Taps that LensKernelTaps does not take go to the plain
// kernel.

// The bytes read from a neighbourhood's first byte in each row: the 4 or 6
// pixels, rounded up to the loads' sizes.
template <int N, int BPP>
constexpr int KernelReach() {
    return N == 4 ? (BPP == 2 ? 8 : 16) : (BPP == 2 ? 16 : 24);
}

// The pshufb that forms a unit from the loaded bytes (see KernelSums for
// where each lane's bytes come from); -128 clears a byte.
template <int N, int BPP>
struct KernelShuffle {
    alignas(32) int8_t bytes[32];
    constexpr KernelShuffle() : bytes() {
        for (int lane = 0; lane < 2; ++lane) {
            for (int o = 0; o < 16; ++o) {
                const int s = o / 4, c = o % 4;
                int in = BPP == 2 ? 8 * (s / 2) + 2 * c + s % 2 : s < BPP ? c * BPP + s : -128;
                if (N == 6 && lane == 1) {
                    if (c >= 2) {
                        in = -128;
                    } else if (BPP >= 3 && s < BPP) {
                        in = (4 + c) * BPP + s - 8;
                    }
                }
                bytes[16 * lane + o] = static_cast<int8_t>(in);
            }
        }
    }
};

template <int N, int BPP>
constexpr KernelShuffle<N, BPP> kKernelShuffle{};

inline uint32_t Load32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline int64_t Load64(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Two 8-byte loads in one register.
inline __m128i Load8x2(const uint8_t* a, const uint8_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

inline __m256i Load16x2(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
}

// Each stream's sum of its four bytes times the weights w (16-bit, four per
// 64 bits, the same for every stream of a lane).
inline __m256i Streams(__m256i unit, __m256i w) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(unit, zero), w),
                             _mm256_madd_epi16(_mm256_unpackhi_epi8(unit, zero), w));
}

// Two Lanczos units' streams, each the sum of its two halves: [u | v].
inline __m256i Join(__m256i u, __m256i v) {
    return _mm256_add_epi32(_mm256_permute2x128_si256(u, v, 0x20), _mm256_permute2x128_si256(u, v, 0x31));
}

// h' times the vertical weights w (32-bit).
inline __m256i Weighed(__m256i h, __m256i w) {
    return _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(128)), 8), w);
}

inline __m128i Fold(__m256i v) {
    return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline __m256i Spread(__m256i v, int a, int b, int c, int d, int e, int f, int g, int h) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(a, b, c, d, e, f, g, h));
}

// The sums of one pixel (before the final rounding), channel k in 32-bit
// element k, from the first byte of its neighbourhood and its weights.
template <int N, int BPP>
inline __m128i KernelSums(const uint8_t* p, int64_t stride, const int16_t* wx, const int16_t* wy) {
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(kKernelShuffle<N, BPP>.bytes));
    if (N == 4) {
        const __m256i w = _mm256_set1_epi64x(Load64(wx));
        const __m256i v = _mm256_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wy)));
        if (BPP == 2) {
            // Lanes: rows 0 and 1, rows 2 and 3; streams (row, channel).
            const __m256i u = _mm256_shuffle_epi8(
                _mm256_set_m128i(Load8x2(p + 2 * stride, p + 3 * stride), Load8x2(p, p + stride)), shuffle);
            const __m128i s = Fold(Weighed(Streams(u, w), Spread(v, 0, 0, 1, 1, 2, 2, 3, 3)));
            return _mm_add_epi32(s, _mm_srli_si128(s, 8));
        }
        // Lanes: one row each; streams the channels.
        const __m256i u01 = _mm256_shuffle_epi8(Load16x2(p, p + stride), shuffle);
        const __m256i u23 = _mm256_shuffle_epi8(Load16x2(p + 2 * stride, p + 3 * stride), shuffle);
        return Fold(_mm256_add_epi32(Weighed(Streams(u01, w), Spread(v, 0, 0, 0, 0, 1, 1, 1, 1)),
                                     Weighed(Streams(u23, w), Spread(v, 2, 2, 2, 2, 3, 3, 3, 3))));
    }
    // Lanczos: columns 0-3 weighed in the low lane, 4-5 in the high one.
    const __m256i w =
        _mm256_set_m128i(_mm_set1_epi64x(static_cast<int64_t>(Load32(wx + 4))), _mm_set1_epi64x(Load64(wx)));
    const __m256i v =
        _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wy)),
                                                 _mm_cvtsi32_si128(static_cast<int>(Load32(wy + 4)))));
    if (BPP == 2) {
        // Streams (row, channel) of two rows: 16-byte loads of rows 2j and
        // 2j + 1, their first 8 bytes (columns 0-3) in the low lane.
        __m256i u[3];
        for (int j = 0; j < 3; ++j)
            u[j] = Streams(_mm256_shuffle_epi8(_mm256_permute4x64_epi64(
                                                   Load16x2(p + 2 * j * stride, p + (2 * j + 1) * stride),
                                                   _MM_SHUFFLE(3, 1, 2, 0)),
                                               shuffle),
                           w);
        const __m128i s = Fold(
            _mm256_add_epi32(Weighed(Join(u[0], u[1]), Spread(v, 0, 0, 1, 1, 2, 2, 3, 3)),
                             Weighed(Join(u[2], _mm256_setzero_si256()), Spread(v, 4, 4, 5, 5, 4, 4, 5, 5))));
        return _mm_add_epi32(s, _mm_srli_si128(s, 8));
    }
    // Streams the channels of one row: columns 0-3 from a load at the
    // neighbourhood's first byte, 4-5 from one 8 bytes on.
    __m256i u[6];
    for (int j = 0; j < 6; ++j)
        u[j] = Streams(_mm256_shuffle_epi8(Load16x2(p + j * stride, p + j * stride + 8), shuffle), w);
    return Fold(
        _mm256_add_epi32(_mm256_add_epi32(Weighed(Join(u[0], u[1]), Spread(v, 0, 0, 0, 0, 1, 1, 1, 1)),
                                          Weighed(Join(u[2], u[3]), Spread(v, 2, 2, 2, 2, 3, 3, 3, 3))),
                         Weighed(Join(u[4], u[5]), Spread(v, 4, 4, 4, 4, 5, 5, 5, 5))));
}

template <int N, int BPP>
void KernelRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    LensKernelRow<N, BPP, KernelReach<N, BPP>(), KernelSums<N, BPP>>(out, plane, taps, count, black);
}

}  // namespace

void LensBilinearRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black) {
    switch (plane.bytesPerPixel) {
        case 1: return BilinearRow1(out, plane, taps, count, black);
        case 2: return BilinearRow<2>(out, plane, taps, count, black);
        case 3: return BilinearRow<3>(out, plane, taps, count, black);
        default: return BilinearRow<4>(out, plane, taps, count, black);
    }
}

namespace {

// Bicubic (N = 4) or Lanczos (N = 6): two to four bytes a pixel here, one
// byte by the SSSE3 kernels.
template <int N>
void KernelRows(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    switch (plane.bytesPerPixel) {
        case 1: return (N == 4 ? LensBicubicRow_SSSE3 : LensLanczosRow_SSSE3)(out, plane, taps, count, black);
        case 2: return KernelRow<N, 2>(out, plane, taps, count, black);
        case 3: return KernelRow<N, 3>(out, plane, taps, count, black);
        default: return KernelRow<N, 4>(out, plane, taps, count, black);
    }
}

}  // namespace

void LensBicubicRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black) {
    KernelRows<4>(out, plane, taps, count, black);
}

void LensLanczosRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black) {
    KernelRows<6>(out, plane, taps, count, black);
}

void LensNearestRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black) {
    switch (plane.bytesPerPixel) {
        case 1: return NearestRow<1>(out, plane, taps, count, black);
        case 2: return NearestRow<2>(out, plane, taps, count, black);
        case 3: return NearestRow<3>(out, plane, taps, count, black);
        default: return NearestRow<4>(out, plane, taps, count, black);
    }
}

}  // namespace hemiview
#endif
