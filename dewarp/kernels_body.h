// The optimised kernels, written once over a vector of four doubles.
//
// Included by kernels_sse2.cpp and kernels_avx2.cpp inside an anonymous
// namespace, after each has defined VecD and its operations (LoadD, SetD,
// StoreD, AddD, SubD, MulD, DivD, SqrtD, LessMask, TruncI, FloorI, ToD, ToF, TapsD,
// StoreFractions);
// every function here therefore has internal linkage and is compiled for the
// including file's instruction set.
//
// Every lane does exactly the IEEE operations of the plain kernel for its
// pixel, in the same order: vector square root, division, multiplication,
// floor and the conversions to float and to int32 round exactly as their
// scalar forms, and the truncating conversion gives INT32_MIN for NaN and for
// values out of range, as TruncateToInt32 does.
//
// Wide accesses of the sampling kernels: a pixel of 3 bytes is read as 4 and,
// except for the last pixel a kernel writes, stored as 4 (the next pixel
// overwrites the extra byte). A read that would pass the last byte the plain
// kernel may read, the end of the input's last configured pixel, goes through
// the plain operation.

// The bytes from data the plain kernels may read.
inline int64_t ReadableBytes(const SourceFrame& s) {
    if (s.width <= 0 || s.height <= 0 || s.bytesPerPixel <= 0) return 0;
    return static_cast<int64_t>(s.height - 1) * s.stride + static_cast<int64_t>(s.width) * s.bytesPerPixel;
}

inline uint32_t Load4(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The low byte of each of four int32 lanes.
inline uint32_t LowBytes(__m128i v) {
    v = _mm_and_si128(v, _mm_set1_epi32(0xFF));
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Stores a pixel of kBpp bytes held in v; wide allows 4 bytes for a pixel of 3.
template <int kBpp>
inline void StorePixel(unsigned char* out, uint32_t v, bool wide) {
    if (kBpp == 4 || wide) {
        std::memcpy(out, &v, 4);
    } else {
        std::memcpy(out, &v, 3);
    }
}

// BilinearSample for every channel at once (a lane per channel): the taps of
// the pixel at a, a + kBpp, a + stride, a + stride + kBpp, each read as 4 bytes.
template <int kBpp>
inline uint32_t Blend(const unsigned char* a, int64_t stride, FractionPair f) {
    const double fx = f.fractionX;
    const double fy = f.fractionY;
    const VecD wx0 = SetD(1.0 - fx);
    const VecD wx1 = SetD(fx);
    const VecD wy0 = SetD(1.0 - fy);
    const VecD wy1 = SetD(fy);
    VecD s = MulD(MulD(TapsD(a), wy0), wx0);
    s = AddD(s, MulD(MulD(TapsD(a + kBpp), wy0), wx1));
    s = AddD(s, MulD(MulD(TapsD(a + stride), wy1), wx0));
    s = AddD(s, MulD(MulD(TapsD(a + stride + kBpp), wy1), wx1));
    return LowBytes(TruncI(s));
}

// Nearest sampling, pixels of 3 or 4 bytes.
template <int kBpp>
void ReplayNearest(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, int32_t count) {
    const int64_t lastWideRead = ReadableBytes(s) - 4;
    const int64_t stride = s.stride;
    for (int32_t i = 0; i < count; ++i) {
        const PackedSourcePoint p = map[i];
        const int32_t x = PackedColumn(p);
        const int32_t y = PackedRow(p);
        unsigned char* o = out + static_cast<int64_t>(i) * kBpp;
        uint32_t v = 0;
        if (y >= 0) {
            const int64_t offset = y * stride + static_cast<int64_t>(x) * kBpp;
            if (offset > lastWideRead) {
                NearestCopy(o, s, x, y);
                continue;
            }
            v = Load4(s.data + offset);
        }
        StorePixel<kBpp>(o, v, i + 1 < count);
    }
}

// Blending sampling, pixels of 3 or 4 bytes.
template <int kBpp>
void ReplayBlend(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, const FractionPair* fractions,
                 int32_t count) {
    const int64_t readable = ReadableBytes(s);
    const int64_t stride = s.stride;
    const int64_t lastX = static_cast<int64_t>(s.width) - 1;
    const int64_t lastY = static_cast<int64_t>(s.height) - 1;
    for (int32_t i = 0; i < count; ++i) {
        const PackedSourcePoint p = map[i];
        const int32_t x = PackedColumn(p);
        const int32_t y = PackedRow(p);
        unsigned char* o = out + static_cast<int64_t>(i) * kBpp;
        uint32_t v = 0;
        if (y >= 0) {
            const int64_t offset = y * stride + static_cast<int64_t>(x) * kBpp;
            if (x < lastX && y < lastY) {
                if (offset + stride + kBpp + 4 > readable) {
                    BilinearFill(o, s, x, y, fractions[i]);
                    continue;
                }
                v = Blend<kBpp>(s.data + offset, stride, fractions[i]);
            } else {
                if (offset + 4 > readable) {
                    NearestCopy(o, s, x, y);
                    continue;
                }
                v = Load4(s.data + offset);
            }
        }
        StorePixel<kBpp>(o, v, i + 1 < count);
    }
}

// Sampling of pixels of 3 bytes, nearest and blending: each including file
// gives its own, after this body.
void NearestRow3(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, int32_t count);
void BlendRow3(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, const FractionPair* fractions,
               int32_t count);

void SampleRowFast(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* map,
                   const FractionPair* fractions, int32_t count) {
    const bool nearest = sampling == Sampling::nearest;
    switch (source.bytesPerPixel) {
        case 3:
            if (nearest) {
                NearestRow3(out, source, map, count);
            } else {
                BlendRow3(out, source, map, fractions, count);
            }
            return;
        case 4:
            if (nearest) {
                ReplayNearest<4>(out, source, map, count);
            } else {
                ReplayBlend<4>(out, source, map, fractions, count);
            }
            return;
        default:
            SampleRow_C(out, source, sampling, map, fractions, count);
    }
}

// What the blocks of one stretch share, held in registers: loaded once, since
// the stores of the points might otherwise be taken to change them.
struct BlockConstants {
    __m128i centerX, centerY, width, height, lastX, lastY;
    bool fractions;
    explicit BlockConstants(const GeometryContext& c)
        : centerX(_mm_set1_epi32(c.centerX)),
          centerY(_mm_set1_epi32(c.centerY)),
          width(_mm_set1_epi32(c.source.width)),
          height(_mm_set1_epi32(c.source.height)),
          // Compared only in lanes whose point lies inside the frame, where
          // width and height are at least 1; wrapping keeps the others defined.
          lastX(_mm_set1_epi32(WrappingAdd(c.source.width, -1))),
          lastY(_mm_set1_epi32(WrappingAdd(c.source.height, -1))),
          fractions(ComputesFractions(c.mode)) {}
};

// The source points of four offsets, and the fractions of those that take
// them. inside holds, per lane, all ones where the offset passed the
// geometry's own limit. Fractions are stored lane by lane, so that the
// entries of the other pixels keep what they held.
inline void PointsBlock(const BlockConstants& k, VecD ox, VecD oy, __m128i inside, PackedSourcePoint* points,
                        FractionPair* fractions) {
    const __m128i minus1 = _mm_set1_epi32(-1);
    __m128i sx = _mm_add_epi32(TruncI(ox), k.centerX);
    __m128i sy = _mm_add_epi32(TruncI(oy), k.centerY);
    __m128i ok = _mm_and_si128(inside, _mm_and_si128(_mm_cmpgt_epi32(sx, minus1), _mm_cmpgt_epi32(sy, minus1)));
    ok = _mm_and_si128(ok, _mm_and_si128(_mm_cmplt_epi32(sx, k.width), _mm_cmplt_epi32(sy, k.height)));
    sx = _mm_or_si128(_mm_and_si128(ok, sx), _mm_andnot_si128(ok, minus1));
    sy = _mm_or_si128(_mm_and_si128(ok, sy), _mm_andnot_si128(ok, minus1));
    const __m128i packed = _mm_or_si128(_mm_slli_epi32(sy, 16), _mm_and_si128(sx, _mm_set1_epi32(0xFFFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(points), packed);
    if (!k.fractions) return;
    // sx < width - 1 and sy < height - 1 where the lane is ok.
    const __m128i bi =
        _mm_and_si128(ok, _mm_and_si128(_mm_cmplt_epi32(sx, k.lastX), _mm_cmplt_epi32(sy, k.lastY)));
    const int biBits = _mm_movemask_ps(_mm_castsi128_ps(bi));
    if (biBits == 0) return;
    alignas(16) float fxs[4];
    alignas(16) float fys[4];
    _mm_store_ps(fxs, ToF(SubD(ox, ToD(FloorI(ox)))));
    _mm_store_ps(fys, ToF(SubD(oy, ToD(FloorI(oy)))));
    StoreFractions(fractions, fxs, fys, biBits);
}

// The view's scales, a whole number of blocks of four.
void ScaleBlocks(const double* columnXSquared, double A, double R, double* scales, int32_t count) {
    const VecD a = SetD(A);
    const VecD r = SetD(R);
    for (int32_t i = 0; i < count; i += 4) StoreD(scales + i, DivD(r, SqrtD(AddD(LoadD(columnXSquared + i), a))));
}

void ViewScalesFast(const double* columnXSquared, double A, double R, double* scales, int32_t count) {
    const int32_t whole = count - count % 4;
    if (whole > 0) ScaleBlocks(columnXSquared, A, R, scales, whole);
    if (whole < count) ViewScales_C(columnXSquared + whole, A, R, scales + whole, count - whole);
}

// A stretch of a view row, a whole number of blocks of four pixels.
template <bool kGivenScales>
void ViewBlocks(const GeometryContext& c, const ViewRowTerms& r, const PointRow& to, int32_t count) {
    const VecD A = SetD(r.A);
    const VecD B = SetD(r.B);
    const VecD C = SetD(r.C);
    const VecD R = SetD(r.R);
    const VecD R2 = SetD(r.R2);
    const BlockConstants k(c);
    PackedSourcePoint* const points = to.points;
    FractionPair* const fractions = to.fractions;
    const double* const scales = r.scales;
    const double* const xSquared = r.columnXSquared;
    const double* const xCosPan = r.columnXCosPan;
    const double* const xSinPan = r.columnXSinPan;
    for (int32_t i = 0; i < count; i += 4) {
        const VecD s = kGivenScales ? LoadD(scales + i) : DivD(R, SqrtD(AddD(LoadD(xSquared + i), A)));
        const VecD ox = MulD(SubD(LoadD(xCosPan + i), B), s);
        const VecD oy = MulD(SubD(LoadD(xSinPan + i), C), s);
        const __m128i inside = LessMask(AddD(MulD(ox, ox), MulD(oy, oy)), R2);
        PointsBlock(k, ox, oy, inside, points + i, fractions + i);
    }
}

// A stretch of a panorama row, a whole number of blocks of four pixels.
void PanoramaBlocks(const GeometryContext& c, const PanoramaRowTerms& r, const PointRow& to, int32_t count) {
    const VecD ring = SetD(r.ring);
    const __m128i all = _mm_set1_epi32(-1);
    const BlockConstants k(c);
    const double* const cosines = r.columnCos;
    const double* const sines = r.columnSin;
    PackedSourcePoint* const points = to.points;
    FractionPair* const fractions = to.fractions;
    for (int32_t i = 0; i < count; i += 4) {
        const VecD ox = MulD(ring, LoadD(cosines + i));
        const VecD oy = MulD(ring, LoadD(sines + i));
        PointsBlock(k, ox, oy, all, points + i, fractions + i);
    }
}

// The kernels of the including file's set. The unpacked points (wide) are
// left to the plain kernels: the renders give them only to the plain set.
void ViewPointsFast(const GeometryContext& c, const ViewRowTerms& r, const PointRow& to, int32_t count) {
    if (to.wide != nullptr) {
        ViewPoints_C(c, r, to, count);
        return;
    }
    if (r.scales != nullptr) {
        ViewPointsAny<4, ViewBlocks<true>>(c, r, to, count);
    } else {
        ViewPointsAny<4, ViewBlocks<false>>(c, r, to, count);
    }
}

void PanoramaPointsFast(const GeometryContext& c, const PanoramaRowTerms& r, const PointRow& to, int32_t count) {
    if (to.wide != nullptr) {
        PanoramaPoints_C(c, r, to, count);
        return;
    }
    PanoramaPointsAny<4, PanoramaBlocks>(c, r, to, count);
}
