// CRC-32 (the ZIP and gzip one) of a member's bytes, and the same while the
// bytes are copied: on a processor with 512-bit carry-less multiplies the
// bytes are folded 256 at a time (Gopal et al., "Fast CRC computation for
// generic polynomials using PCLMULQDQ"), several times faster than
// libdeflate's 128-bit folding, and a copy then costs one pass over the
// bytes rather than two; elsewhere libdeflate's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driftglow {

// The CRC of n bytes at p, continuing crc (0 to start), as libdeflate_crc32.
uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n);

// Copies n bytes from in to out (which do not overlap) and returns their CRC
// as crc32(crc, in, n).
uint32_t copyWithCrc32(uint8_t* out, const uint8_t* in, size_t n, uint32_t crc);

}  // namespace driftglow
