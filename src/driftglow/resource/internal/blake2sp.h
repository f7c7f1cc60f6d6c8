// BLAKE2sp, the hash RAR 5.0 may record for a member's unpacked bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driftglow {

// The 32-byte digest of the data; false when libb2 refuses its parameters.
bool blake2sp(const uint8_t* data, size_t size, uint8_t out[32]);

}  // namespace driftglow
