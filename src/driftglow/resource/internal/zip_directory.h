// Finds and reads the central directory of a ZIP archive, judging each
// candidate end record by whether its directory is really there, with the
// shift of an archive that has something in front of it applied.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/zip_file_system.h>

namespace driftglow {

constexpr size_t zipMaxNameLength = 1023;

// A name folded as lookups fold it: A-Z to a-z, '\' to '/'.
inline char foldZipName(char c)
{
    return c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

#if defined(__SSE2__)
// foldZipName on 8 or 16 bytes at once.
inline __m128i foldZipNames(__m128i v)
{
    const __m128i fromA = _mm_sub_epi8(v, _mm_set1_epi8('A'));
    const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(fromA, _mm_set1_epi8(25)), fromA);
    v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8('a' - 'A')));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_sub_epi8(v, _mm_and_si128(backslash, _mm_set1_epi8('\\' - '/')));
}
#endif

// The n bytes of in, folded, to out (which may not overlap in): a lookup's
// key. The last block overlaps the one before rather than going byte by byte.
inline void foldZipName(const char* in, size_t n, char* out)
{
#if defined(__SSE2__)
    if (n >= 16) {
        for (size_t i = 0; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             foldZipNames(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16),
                         foldZipNames(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n - 16))));
        return;
    }
    if (n >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         foldZipNames(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 8),
                         foldZipNames(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8))));
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        out[i] = foldZipName(in[i]);
}

struct ZipDirectory {
    std::vector<ZipFileSystem::Entry> entries;  // in archive order; names folded
    // A directory damaged, unreadable or on another disk; the entries read
    // before a damaged record stay.
    bool broken = false;
    // The names as stored, of the entries whose stored name is not already
    // folded, by position in entries (ascending).
    std::vector<std::pair<size_t, std::string>> storedNames;
    // What tells a version of the file from another where its status cannot
    // (a rewrite within one clock tick): CRC-32s of the bytes searched for
    // the end record, from tailStart to the end, and of the directory's.
    uint64_t tailStart = 0;
    uint32_t tailCrc = 0;
    uint64_t start = 0;
    uint64_t bytes = 0;
    uint32_t crc = 0;
};

// Test seam: file sources opened after this call hold an archive in memory
// only up to `bytes` (negative: the default, 16 MiB; 0: never), so that the
// reads from the file are exercised on small archives too.
void setZipHeldLimitForTesting(int64_t bytes);

// Reads the directory of the archive; every refusal is posted under
// archiveName. No end record at all gives no entries and not broken.
ZipDirectory readZipDirectory(const ByteReader& archive, const std::string& archiveName);

}  // namespace driftglow
