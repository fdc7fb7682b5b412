#pragma once
// Conversions between the program's float samples and the integer forms that
// cache files and libsox use. Kept inline: they run over every sample that goes
// to or from disk.

#include <cstddef>
#include <cstdint>

namespace PN {

// Cache-file int16: v * 32768 in single precision, clipped to [-32768, 32767],
// truncated toward zero. NaN is stored as 0.
inline int16_t Int16FromFloat(float v)
{
    float x = v * 32768.0f;
    x = x == x ? x : 0.0f;
    x = x >= 32767.0f ? 32767.0f : x;
    x = x <= -32768.0f ? -32768.0f : x;
    return static_cast<int16_t>(static_cast<int32_t>(x));
}

inline float FloatFromInt16(int16_t s)
{
    return static_cast<float>(s) * (1.0f / 32768.0f);
}

// The same over whole buffers, with SIMD where the processor has it.
void ConvertFloatToInt16(const float* in, int16_t* out, size_t count);
void ConvertInt16ToFloat(const int16_t* in, float* out, size_t count);

// libsox's 32-bit samples: v * 2^31 in double, clipped, truncated toward zero.
inline int32_t SOXSampleFromFloat(float v)
{
    double x = static_cast<double>(v) * 2147483648.0;
    if (x != x)
        return 0;
    if (x < -2147483648.0)
        return INT32_MIN;
    if (x >= 2147483648.0)
        return INT32_MAX;
    return static_cast<int32_t>(x);
}

// Rounded to the 24 bits a float holds; the top 64 values read as 1.0.
inline float FloatFromSOXSample(int32_t s)
{
    if (s >= INT32_MAX - 64)
        return 1.0f;
    return static_cast<float>(static_cast<double>((s + 64) & ~127) * (1.0 / 2147483648.0));
}

void ConvertFloatToSOXSamples(const float* in, int32_t* out, size_t count);
void ConvertSOXSamplesToFloat(const int32_t* in, float* out, size_t count);

// What libsndfile writes for a float to integer PCM with clipping on: the
// float times 2^31 in single precision, clipped at full scale, else rounded
// to the nearest (even) integer, of which 16- and 24-bit PCM keep the top
// bits. Ours is several times faster and gives the same bytes, but for NaN,
// which it writes as a full-scale negative sample: here it is silence, as in
// a FLAC export.
inline int32_t SndFile32FromFloat(float v)
{
    const float x = v * 2147483648.0f;
    if (x != x)
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(__builtin_lrintf(x));
}

void ConvertFloatToSndFile32(const float* in, int32_t* out, size_t count);
// And back, as libsndfile reads integer PCM (16 and 24 bits in the top bits):
// the integer in single precision times 2^-31.
void ConvertSndFile32ToFloat(const int32_t* in, float* out, size_t count);
// Little-endian 24- and 16-bit PCM bytes straight to the same floats (the
// integer in the top bits, times 2^-31), one pass instead of two.
void ConvertPCM24LEToFloat(const unsigned char* in, float* out, size_t count);
void ConvertPCM16LEToFloat(const unsigned char* in, float* out, size_t count);
// Big-endian ones (AIFF, RIFX) likewise, swapping the bytes on the way.
void ConvertPCM24BEToFloat(const unsigned char* in, float* out, size_t count);
void ConvertPCM16BEToFloat(const unsigned char* in, float* out, size_t count);

} // namespace PN
