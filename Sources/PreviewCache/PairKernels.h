#pragma once
// The inner loops of overview trees: merging (minimum, maximum) pairs and
// reducing float audio into pairs. A pair is two int16 values, minimum first;
// read as one little-endian 32-bit word the maximum is the upper half.
//
// The SSE2 paths fold the maximum into a minimum by flipping its bits
// (~x = -x - 1 reverses the order of int16 values), so one PMINSW merges both
// halves of four pairs at once.

#include "PreviewCache/CacheNode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PN::PairKernels {

inline void FillPairs(PreviewCacheSample* pairs, size_t count, PreviewCacheSample min, PreviewCacheSample max)
{
    uint32_t word = static_cast<uint16_t>(min) | (static_cast<uint32_t>(static_cast<uint16_t>(max)) << 16);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(pairs + 2 * i, &word, 4);
}

inline void MergeOne(PreviewCacheSample* dst, const PreviewCacheSample* src)
{
    if (src[0] < dst[0])
        dst[0] = src[0];
    if (src[1] > dst[1])
        dst[1] = src[1];
}

#if defined(__SSE2__)
inline __m128i FlipMaxima() { return _mm_set1_epi32(static_cast<int>(0xFFFF0000u)); }
inline __m128i Load(const PreviewCacheSample* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(PreviewCacheSample* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// dst pair i = merge(dst pair i, src pair i) for i < count.
inline void MergeSameFactor(PreviewCacheSample* dst, const PreviewCacheSample* src, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i flip = FlipMaxima();
    for (; i + 4 <= count; i += 4) {
        __m128i d = _mm_xor_si128(Load(dst + 2 * i), flip);
        __m128i s = _mm_xor_si128(Load(src + 2 * i), flip);
        Store(dst + 2 * i, _mm_xor_si128(_mm_min_epi16(d, s), flip));
    }
#endif
    for (; i < count; ++i)
        MergeOne(dst + 2 * i, src + 2 * i);
}

// dst pair i = merge(dst pair i, src pairs 4i ... 4i+3) for i < count.
inline void MergeByFour(PreviewCacheSample* dst, const PreviewCacheSample* src, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i flip = FlipMaxima();
    for (; i + 4 <= count; i += 4) {
        const PreviewCacheSample* s = src + 8 * i;
        __m128i a = _mm_xor_si128(Load(s), flip);
        __m128i b = _mm_xor_si128(Load(s + 8), flip);
        __m128i c = _mm_xor_si128(Load(s + 16), flip);
        __m128i d = _mm_xor_si128(Load(s + 24), flip);
        __m128i ab = _mm_min_epi16(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        __m128i cd = _mm_min_epi16(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
        __m128i m = _mm_min_epi16(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
        __m128i old = _mm_xor_si128(Load(dst + 2 * i), flip);
        Store(dst + 2 * i, _mm_xor_si128(_mm_min_epi16(m, old), flip));
    }
#endif
    for (; i < count; ++i)
        for (int k = 0; k < 4; ++k)
            MergeOne(dst + 2 * i, src + 8 * i + 2 * k);
}

// dst pair i = merge(dst pair i, src pairs ratio*i ... ratio*i + ratio - 1).
inline void MergeGroups(PreviewCacheSample* dst, const PreviewCacheSample* src, SampleTime ratio, size_t count)
{
    if (ratio == 1)
        return MergeSameFactor(dst, src, count);
    if (ratio == 4)
        return MergeByFour(dst, src, count);
    for (size_t i = 0; i < count; ++i) {
        PreviewCacheSample* d = dst + 2 * i;
        const PreviewCacheSample* s = src + 2 * static_cast<size_t>(ratio) * i;
        for (SampleTime k = 0; k < ratio; ++k)
            MergeOne(d, s + 2 * k);
    }
}

// The smallest minimum and largest maximum of `count` pairs (empty pair for none).
inline void ReducePairs(const PreviewCacheSample* src, size_t count, PreviewCacheSample& min, PreviewCacheSample& max)
{
    PreviewCacheSample pair[2] = {emptyPairMin, emptyPairMax};
    size_t i = 0;
#if defined(__SSE2__)
    if (count >= 8) {
        const __m128i flip = FlipMaxima();
        __m128i acc = _mm_xor_si128(Load(src), flip);
        for (i = 4; i + 4 <= count; i += 4)
            acc = _mm_min_epi16(acc, _mm_xor_si128(Load(src + 2 * i), flip));
        acc = _mm_min_epi16(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_min_epi16(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        acc = _mm_xor_si128(acc, flip);
        uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
        std::memcpy(pair, &word, 4);
    }
#endif
    for (; i < count; ++i)
        MergeOne(pair, src + 2 * i);
    min = pair[0];
    max = pair[1];
}

// Folds `count` floats into (min, max), skipping NaNs.
inline void ReduceFloats(const float* values, size_t count, float& min, float& max)
{
    size_t i = 0;
#if defined(__SSE2__)
    if (count >= 4) {
        __m128 lo = _mm_set1_ps(min);
        __m128 hi = _mm_set1_ps(max);
        for (; i + 4 <= count; i += 4) {
            __m128 v = _mm_loadu_ps(values + i);
            lo = _mm_min_ps(v, lo); // a NaN in v keeps the accumulator
            hi = _mm_max_ps(v, hi);
        }
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
        hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
        hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
        min = _mm_cvtss_f32(lo);
        max = _mm_cvtss_f32(hi);
    }
#endif
    for (; i < count; ++i) {
        float v = values[i];
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
}

// Merges the pair of `count` floats into a stored pair. The floats' pair is
// taken whole (clamped to [-1, 1], times 32767, truncated) and merged as
// integers, so a stored value changes only when a new value goes beyond it
// and a pair comes out the same however its frames were split into blocks.
inline void MergeFloatPair(PreviewCacheSample* pair, float min, float max)
{
    const PreviewCacheSample lo = PreviewFromFloat(min), hi = PreviewFromFloat(max);
    if (lo < pair[0])
        pair[0] = lo;
    if (hi > pair[1])
        pair[1] = hi;
}

constexpr float kNoMin = 3.4028235e38f, kNoMax = -3.4028235e38f;

inline void MergeAudio(PreviewCacheSample* pair, const float* values, size_t count)
{
    float min = kNoMin, max = kNoMax;
    ReduceFloats(values, count, min, max);
    MergeFloatPair(pair, min, max);
}

// Leaves: `pairCount` pairs of exactly 20 values each.
inline void MergeAudio20(PreviewCacheSample* pairs, const float* values, size_t pairCount)
{
#if defined(__SSE2__)
    for (size_t p = 0; p < pairCount; ++p, values += 20) {
        __m128 v0 = _mm_loadu_ps(values), v1 = _mm_loadu_ps(values + 4), v2 = _mm_loadu_ps(values + 8);
        __m128 v3 = _mm_loadu_ps(values + 12), v4 = _mm_loadu_ps(values + 16);
        __m128 lo = _mm_set1_ps(kNoMin);
        __m128 hi = _mm_set1_ps(kNoMax);
        lo = _mm_min_ps(v0, lo), hi = _mm_max_ps(v0, hi);
        lo = _mm_min_ps(v1, lo), hi = _mm_max_ps(v1, hi);
        lo = _mm_min_ps(v2, lo), hi = _mm_max_ps(v2, hi);
        lo = _mm_min_ps(v3, lo), hi = _mm_max_ps(v3, hi);
        lo = _mm_min_ps(v4, lo), hi = _mm_max_ps(v4, hi);
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
        hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
        hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
        MergeFloatPair(pairs + 2 * p, _mm_cvtss_f32(lo), _mm_cvtss_f32(hi));
    }
#else
    for (size_t p = 0; p < pairCount; ++p)
        MergeAudio(pairs + 2 * p, values + 20 * p, 20);
#endif
}

} // namespace PN::PairKernels
