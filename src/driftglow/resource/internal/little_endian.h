// Little-endian fields of the file formats, read from bytes whose range the
// caller has already checked.
#pragma once

#include <cstdint>

namespace driftglow {

inline uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t readLe32(const uint8_t* p) { return readLe16(p) | static_cast<uint32_t>(readLe16(p + 2)) << 16; }

}  // namespace driftglow
