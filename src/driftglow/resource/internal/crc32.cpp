#include <driftglow/resource/internal/crc32.h>

#include <libdeflate.h>

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DRIFTGLOW_CRC_FOLD512 1
#endif

namespace driftglow {

namespace {

#if DRIFTGLOW_CRC_FOLD512

// Folding constants for the reflected polynomial 0xEDB88320: for a distance
// of d bits, x^(d+32) and x^(d-32) modulo the polynomial, bit-reflected and
// shifted left once, as the carry-less multiply of reflected operands wants.
constexpr uint64_t fold2048[2] = {0x11542778a, 0x1322d1430};
constexpr uint64_t fold1536[2] = {0x1821d8bc0, 0x12e958ac4};
constexpr uint64_t fold1024[2] = {0x1e88ef372, 0x14a7fe880};
constexpr uint64_t fold512[2] = {0x154442bd4, 0x1c6e41596};
constexpr uint64_t fold384[2] = {0x3db1ecdc, 0x174359406};
constexpr uint64_t fold256[2] = {0xf1da05aa, 0x15a546366};
constexpr uint64_t fold128[2] = {0x1751997d0, 0xccaa009e};

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold(__m512i x, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     next, 0x96);
}

__attribute__((target("avx512f"))) inline __m512i everyLane(const uint64_t (&k)[2])
{
    const long long lo = static_cast<long long>(k[0]);
    const long long hi = static_cast<long long>(k[1]);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// The CRC of the first 256 * blocks bytes (blocks >= 1), copied to out
// unless it is null: sixteen 128-bit lanes folded 2048 bits ahead at a
// time, then into the last lane, whose 16 bytes have the same CRC as all.
template <bool copy>
__attribute__((target("avx512f,vpclmulqdq"))) uint32_t fold512Blocks(uint8_t* out, const uint8_t* in, size_t blocks,
                                                                        uint32_t crc)
{
    __m512i x0 = _mm512_loadu_si512(in);
    __m512i x1 = _mm512_loadu_si512(in + 64);
    __m512i x2 = _mm512_loadu_si512(in + 128);
    __m512i x3 = _mm512_loadu_si512(in + 192);
    if (copy) {
        _mm512_storeu_si512(out, x0);
        _mm512_storeu_si512(out + 64, x1);
        _mm512_storeu_si512(out + 128, x2);
        _mm512_storeu_si512(out + 192, x3);
    }
    // The register before the first byte: the complement, as for zlib.
    x0 = _mm512_xor_si512(x0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    const __m512i k = everyLane(fold2048);
    for (size_t b = 1; b < blocks; ++b) {
        in += 256;
        const __m512i y0 = _mm512_loadu_si512(in);
        const __m512i y1 = _mm512_loadu_si512(in + 64);
        const __m512i y2 = _mm512_loadu_si512(in + 128);
        const __m512i y3 = _mm512_loadu_si512(in + 192);
        if (copy) {
            out += 256;
            _mm512_storeu_si512(out, y0);
            _mm512_storeu_si512(out + 64, y1);
            _mm512_storeu_si512(out + 128, y2);
            _mm512_storeu_si512(out + 192, y3);
        }
        x0 = fold(x0, k, y0);
        x1 = fold(x1, k, y1);
        x2 = fold(x2, k, y2);
        x3 = fold(x3, k, y3);
    }
    x3 = fold(x0, everyLane(fold1536), x3);
    x3 = fold(x1, everyLane(fold1024), x3);
    x3 = fold(x2, everyLane(fold512), x3);
    // Lanes 12-14 onto lane 15, which itself stays.
    const __m512i last = _mm512_set_epi64(0, 0, static_cast<long long>(fold128[1]), static_cast<long long>(fold128[0]),
                                          static_cast<long long>(fold256[1]), static_cast<long long>(fold256[0]),
                                          static_cast<long long>(fold384[1]), static_cast<long long>(fold384[0]));
    alignas(64) uint64_t lanes[16];
    _mm512_store_si512(lanes, fold(x3, last, _mm512_setzero_si512()));
    _mm512_store_si512(lanes + 8, x3);
    uint64_t sum[2] = {lanes[0] ^ lanes[2] ^ lanes[4] ^ lanes[6] ^ lanes[14],
                       lanes[1] ^ lanes[3] ^ lanes[5] ^ lanes[7] ^ lanes[15]};
    uint8_t bytes[16];
    std::memcpy(bytes, sum, 16);  // little-endian: the lane's bytes in order
    // The lane as a message of its own, from a register of zero.
    return static_cast<uint32_t>(libdeflate_crc32(0xFFFFFFFF, bytes, 16));
}

bool hasFold512()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return has;
}

#endif

// Shorter runs gain nothing from the wide folding.
constexpr size_t foldFrom = 1024;

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n)
{
#if DRIFTGLOW_CRC_FOLD512
    if (n >= foldFrom && hasFold512()) {
        const size_t folded = n - n % 256;
        crc = fold512Blocks<false>(nullptr, p, folded / 256, crc);
        p += folded;
        n -= folded;
    }
#endif
    return static_cast<uint32_t>(libdeflate_crc32(crc, p, n));
}

uint32_t copyWithCrc32(uint8_t* out, const uint8_t* in, size_t n, uint32_t crc)
{
#if DRIFTGLOW_CRC_FOLD512
    if (n >= foldFrom && hasFold512()) {
        const size_t folded = n - n % 256;
        crc = fold512Blocks<true>(out, in, folded / 256, crc);
        out += folded;
        in += folded;
        n -= folded;
    }
#endif
    if (n > 0)
        std::memcpy(out, in, n);
    return static_cast<uint32_t>(libdeflate_crc32(crc, in, n));
}

}  // namespace driftglow
