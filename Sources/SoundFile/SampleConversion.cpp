#include "SoundFile/SampleConversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace PN {

// Written with SSE2 (every x86-64 has it) rather than left to the compiler, whose
// vectoriser skips these loops at the optimisation level of ordinary builds.
void ConvertFloatToInt16(const float* in, int16_t* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    for (; i + 8 <= count; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), scale);
        a = _mm_and_ps(a, _mm_cmpord_ps(a, a)); // NaN becomes 0
        b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
        a = _mm_max_ps(_mm_min_ps(a, high), low);
        b = _mm_max_ps(_mm_min_ps(b, high), low);
        const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i)
        out[i] = Int16FromFloat(in[i]);
}

void ConvertInt16ToFloat(const int16_t* in, float* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
    }
#endif
    for (; i < count; ++i)
        out[i] = FloatFromInt16(in[i]);
}

namespace {

// v * 2^31 in single precision, saturated, NaN as 0: truncated toward zero
// (libsox) or rounded as lrintf rounds, to nearest even in the processor's
// mode, which is what the rounding conversion instruction does (libsndfile).
template <bool Rounded>
void ConvertFloatToFullScale32(const float* in, int32_t* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(2147483648.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        // Out of range and NaN convert to INT32_MIN: flip the positive overflows
        // to INT32_MAX and clear the NaNs.
        __m128i r = Rounded ? _mm_cvtps_epi32(x) : _mm_cvttps_epi32(x);
        r = _mm_xor_si128(r, _mm_castps_si128(_mm_cmpge_ps(x, scale)));
        r = _mm_and_si128(r, _mm_castps_si128(_mm_cmpord_ps(x, x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
    }
#endif
    for (; i < count; ++i)
        out[i] = Rounded ? SndFile32FromFloat(in[i]) : SOXSampleFromFloat(in[i]);
}

} // namespace

// The same in single precision: v * 2^31 is exact in a float, and so is every
// multiple of 128 below 2^31, so the results match the double-precision rules.
void ConvertFloatToSOXSamples(const float* in, int32_t* out, size_t count)
{
    ConvertFloatToFullScale32<false>(in, out, count);
}

void ConvertSOXSamplesToFloat(const int32_t* in, float* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(64);
    const __m128i mask = _mm_set1_epi32(~127);
    const __m128i top = _mm_set1_epi32(INT32_MAX - 65);
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128 full = _mm_castsi128_ps(_mm_cmpgt_epi32(s, top));
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_add_epi32(s, round), mask)), scale);
        _mm_storeu_ps(out + i, _mm_or_ps(_mm_andnot_ps(full, f), _mm_and_ps(full, one)));
    }
#endif
    for (; i < count; ++i)
        out[i] = FloatFromSOXSample(in[i]);
}

void ConvertFloatToSndFile32(const float* in, int32_t* out, size_t count)
{
    ConvertFloatToFullScale32<true>(in, out, count);
}

void ConvertSndFile32ToFloat(const int32_t* in, float* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(s), scale));
    }
#endif
    for (; i < count; ++i)
        out[i] = static_cast<float>(in[i]) * (1.0f / 2147483648.0f);
}

namespace {

// Byte order is a template argument: the same loops serve both, and each
// instance keeps its constant shuffle and shifts.
enum class ByteOrder { kLittle, kBig };

// The sample as the top bits of an integer, from its `width` bytes.
template <ByteOrder order, int width>
int32_t TopAligned(const unsigned char* in)
{
    uint32_t v = 0;
    for (int b = 0; b < width; ++b)
        v |= uint32_t(in[order == ByteOrder::kLittle ? b : width - 1 - b]) << (32 - 8 * width + 8 * b);
    return static_cast<int32_t>(v);
}

#if defined(__SSE2__)
// Four samples of three bytes into the top bytes of four integers in one
// shuffle: SSSE3, which x86-64's baseline lacks, so it is chosen at run time.
template <ByteOrder order>
__attribute__((target("ssse3"))) size_t ConvertPCM24ToFloatSSSE3(const unsigned char* in, float* out, size_t count)
{
    const __m128i spread = order == ByteOrder::kLittle
                               ? _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11)
                               : _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9);
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    size_t i = 0;
    // Each load takes 16 bytes for the 12 it uses: it stops two samples short of the end.
    for (; i + 6 <= count; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, spread)), scale));
    }
    return i;
}
#endif

template <ByteOrder order>
void ConvertPCM24ToFloat(const unsigned char* in, float* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles)
        i = ConvertPCM24ToFloatSSSE3<order>(in, out, count);
#endif
    for (in += 3 * i; i < count; ++i, in += 3)
        out[i] = static_cast<float>(TopAligned<order, 3>(in)) * (1.0f / 2147483648.0f);
}

// Eight samples at a time; swapping the two bytes of a 16-bit lane takes two
// shifts, which SSE2 has: a shuffle would gain nothing here.
template <ByteOrder order>
void ConvertPCM16ToFloat(const unsigned char* in, float* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        if constexpr (order == ByteOrder::kBig)
            s = _mm_or_si128(_mm_slli_epi16(s, 8), _mm_srli_epi16(s, 8));
        // Each sample into the top half of an integer.
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, s)), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, s)), scale));
    }
#endif
    for (in += 2 * i; i < count; ++i, in += 2)
        out[i] = static_cast<float>(TopAligned<order, 2>(in)) * (1.0f / 2147483648.0f);
}

} // namespace

void ConvertPCM24LEToFloat(const unsigned char* in, float* out, size_t count)
{
    ConvertPCM24ToFloat<ByteOrder::kLittle>(in, out, count);
}

void ConvertPCM16LEToFloat(const unsigned char* in, float* out, size_t count)
{
    ConvertPCM16ToFloat<ByteOrder::kLittle>(in, out, count);
}

void ConvertPCM24BEToFloat(const unsigned char* in, float* out, size_t count)
{
    ConvertPCM24ToFloat<ByteOrder::kBig>(in, out, count);
}

void ConvertPCM16BEToFloat(const unsigned char* in, float* out, size_t count)
{
    ConvertPCM16ToFloat<ByteOrder::kBig>(in, out, count);
}

} // namespace PN
