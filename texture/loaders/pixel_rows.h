// Row converters shared by the decoders: they run over ranges whose length
// the caller has already checked, writing straight into texture rows.
#pragma once

#include <cstdint>
#include <cstring>

namespace pixel_rows {

inline void bgrToRgb(const uint8_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

inline void bgraToRgba(const uint8_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i, in += 4, out += 4) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        // B G R A in memory -> R G B A: swap the first and third bytes.
        v = (v & 0xFF00FF00u) | ((v & 0x00FF0000u) >> 16) | ((v & 0x000000FFu) << 16);
        std::memcpy(out, &v, 4);
    }
}

// A palette of RGBA entries (memory order R, G, B, A) written as 3 or 4
// components.
inline void storePixel(const uint8_t* rgba, uint8_t* out, int components)
{
    if (components == 4)
        std::memcpy(out, rgba, 4);
    else {
        out[0] = rgba[0];
        out[1] = rgba[1];
        out[2] = rgba[2];
    }
}

// A 5-bit field widened to 8 bits by repeating its top bits: 31 -> 255.
inline uint8_t widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

}  // namespace pixel_rows
