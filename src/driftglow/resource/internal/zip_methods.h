// The compression methods of ZIP members that the ZIP source decodes, each
// through a well-kept library: stored (0), deflate (8, libdeflate), bzip2
// (12, libbz2), LZMA (14, liblzma's raw LZMA1 behind ZIP's own 4-byte
// header), Zstandard (93, libzstd) and XZ (95, liblzma). Each decoder fills
// a block of the declared size and nothing past it; its working memory is
// bounded whatever the stream's header asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driftglow {

// Null when the method is one of the above; else the reason it is refused,
// e.g. "method 9 (Deflate64)".
const char* zipMethodRefusal(uint16_t method);

// Decodes the member's data into out, which it must fill exactly: a stream
// that ends early, runs on past outSize or is damaged fails. Null on
// success, else the reason. Decoder state is kept per thread and reused.
const char* decodeZipMember(uint16_t method, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

// Whether a member whose data is `compressed` bytes may declare
// `uncompressed` bytes, checked before its block is allocated: deflate
// never passes 1032:1 (258 bytes per two bits); bzip2, LZMA, XZ and
// Zstandard can, so they are held to the ratio of setZipExpansionRatio
// plus a fixed allowance that lets small members of any kind through.
// Stored members must declare their size exactly (checked elsewhere).
constexpr uint64_t zipDeflateMaxRatio = 1032;
constexpr uint64_t zipExpansionAllowance = uint64_t{1} << 20;
bool zipExpansionAllowed(uint16_t method, uint64_t compressed, uint64_t uncompressed);

// Working memory allowed to the XZ decoder: every preset up to -9e needs
// less (65 MiB).
constexpr uint64_t xzMemoryLimit = uint64_t{128} << 20;

}  // namespace driftglow
