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

using Mask = std::array<int8_t, 16>;

// Five B, G, R pixels to R, G, B; the sixteenth byte stays as it is.
constexpr Mask bgrMask = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
constexpr Mask bgraMask = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
// Four B, G, R pixels from the first 12 bytes of a register to R, G, B, 0.
constexpr Mask bgrxMask = {2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128};

__attribute__((target("ssse3"))) inline __m128i load(const Mask& m)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

}  // namespace

// Five pixels (15 bytes) a step, one shuffle each: the shuffle unit is the
// bottleneck, and three registers of sixteen pixels took seven. The
// sixteenth byte goes out unchanged and the next step writes it again, so
// the vector steps stop while fewer than 16 bytes are left.
__attribute__((target("ssse3"))) void bgrToRgbSsse3(const uint8_t* in, uint8_t* out, int n)
{
    const __m128i m = load(bgrMask);
    int i = 0;
    for (; i + 21 <= n; i += 20, in += 60, out += 60) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 15));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 30));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 45));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(a, m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 15), _mm_shuffle_epi8(b, m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 30), _mm_shuffle_epi8(c, m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 45), _mm_shuffle_epi8(d, m));
    }
    for (; i + 6 <= n; i += 5, in += 15, out += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), m));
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
