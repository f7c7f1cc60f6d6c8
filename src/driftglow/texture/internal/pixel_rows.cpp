#include <driftglow/texture/internal/pixel_rows.h>

#include <array>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define DRIFTGLOW_X86 1
#endif

namespace driftglow {

namespace pixel_rows {

void bgrToRgbScalar(const uint8_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i, in += 3, out += 3) {
        const uint8_t b = in[0];
        out[0] = in[2];
        out[1] = in[1];
        out[2] = b;
    }
}

void bgraToRgbaScalar(const uint8_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i, in += 4, out += 4) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        // B G R A in memory -> R G B A: swap the first and third bytes.
        v = (v & 0xFF00FF00u) | ((v & 0x00FF0000u) >> 16) | ((v & 0x000000FFu) << 16);
        std::memcpy(out, &v, 4);
    }
}

void bgrToRgbxScalar(const uint8_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
}

#ifdef DRIFTGLOW_X86

namespace {

// Sixteen pixels are 48 bytes, three registers. Output byte k takes input
// byte k + 2 - 2 * (k % 3), which may sit in the neighbouring register; the
// mask for output register o and input register s picks the bytes of s
// (the rest give zero), and the three shuffles are or-ed together.
using Mask = std::array<int8_t, 16>;

constexpr Mask bgrMask(int o, int s)
{
    Mask m{};
    for (int p = 0; p < 16; ++p) {
        const int k = 16 * o + p;
        const int from = k + 2 - 2 * (k % 3);
        m[static_cast<size_t>(p)] = from / 16 == s ? static_cast<int8_t>(from % 16) : static_cast<int8_t>(-128);
    }
    return m;
}

constexpr Mask bgrMasks[3][3] = {
    {bgrMask(0, 0), bgrMask(0, 1), bgrMask(0, 2)},
    {bgrMask(1, 0), bgrMask(1, 1), bgrMask(1, 2)},
    {bgrMask(2, 0), bgrMask(2, 1), bgrMask(2, 2)},
};

constexpr Mask bgraMask = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
// Four B, G, R pixels from the first 12 bytes of a register to R, G, B, 0.
constexpr Mask bgrxMask = {2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128};

__attribute__((target("ssse3"))) inline __m128i load(const Mask& m)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

}  // namespace

__attribute__((target("ssse3"))) void bgrToRgbSsse3(const uint8_t* in, uint8_t* out, int n)
{
    const __m128i m00 = load(bgrMasks[0][0]), m01 = load(bgrMasks[0][1]);
    const __m128i m10 = load(bgrMasks[1][0]), m11 = load(bgrMasks[1][1]), m12 = load(bgrMasks[1][2]);
    const __m128i m21 = load(bgrMasks[2][1]), m22 = load(bgrMasks[2][2]);
    int i = 0;
    for (; i + 16 <= n; i += 16, in += 48, out += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
        const __m128i o1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)), _mm_shuffle_epi8(c, m12));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
    }
    bgrToRgbScalar(in, out, n - i);
}

__attribute__((target("ssse3"))) void bgraToRgbaSsse3(const uint8_t* in, uint8_t* out, int n)
{
    const __m128i m = load(bgraMask);
    int i = 0;
    for (; i + 4 <= n; i += 4, in += 16, out += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), m));
    bgraToRgbaScalar(in, out, n - i);
}

// Sixteen pixels, 48 bytes in three registers, make four registers out;
// each takes its 12 bytes from a window that alignr cuts across two inputs.
__attribute__((target("ssse3"))) void bgrToRgbxSsse3(const uint8_t* in, uint8_t* out, int n)
{
    const __m128i m = load(bgrxMask);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 16 <= n; i += 16, in += 48, out += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i windows[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                             _mm_or_si128(_mm_shuffle_epi8(windows[k], m), opaque));
    }
    bgrToRgbxScalar(in, out, n - i);
}

bool hasSsse3()
{
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}

#else

bool hasSsse3() { return false; }
void bgrToRgbSsse3(const uint8_t* in, uint8_t* out, int n) { bgrToRgbScalar(in, out, n); }
void bgraToRgbaSsse3(const uint8_t* in, uint8_t* out, int n) { bgraToRgbaScalar(in, out, n); }
void bgrToRgbxSsse3(const uint8_t* in, uint8_t* out, int n) { bgrToRgbxScalar(in, out, n); }

#endif

void bgrToRgbx(const uint8_t* in, uint8_t* out, int n)
{
    static void (*const f)(const uint8_t*, uint8_t*, int) = hasSsse3() ? bgrToRgbxSsse3 : bgrToRgbxScalar;
    f(in, out, n);
}

void reversePixels(uint8_t* row, int n, int components)
{
    if (n < 2)
        return;
    const size_t c = static_cast<size_t>(components);
    for (uint8_t *a = row, *b = row + (static_cast<size_t>(n) - 1) * c; a < b; a += c, b -= c)
        for (size_t k = 0; k < c; ++k)
            std::swap(a[k], b[k]);
}

// Chosen on first use, not at static initialisation: a decoder may run
// from another static initialiser before this file's have.
void bgrToRgb(const uint8_t* in, uint8_t* out, int n)
{
    static void (*const f)(const uint8_t*, uint8_t*, int) = hasSsse3() ? bgrToRgbSsse3 : bgrToRgbScalar;
    f(in, out, n);
}

void bgraToRgba(const uint8_t* in, uint8_t* out, int n)
{
    static void (*const f)(const uint8_t*, uint8_t*, int) = hasSsse3() ? bgraToRgbaSsse3 : bgraToRgbaScalar;
    f(in, out, n);
}

}  // namespace pixel_rows

}  // namespace driftglow
