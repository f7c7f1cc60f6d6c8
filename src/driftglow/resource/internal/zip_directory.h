// Finds and reads the central directory of a ZIP archive, judging each
// candidate end record by whether its directory is really there, with the
// shift of an archive that has something in front of it applied.
#pragma once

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
