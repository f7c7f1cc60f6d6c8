// Row converters shared by the decoders: they run over ranges whose length
// the caller has already checked, writing straight into texture rows. The
// byte swaps have a scalar form and an SSSE3 form chosen once at run time;
// both give identical bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace driftglow {

namespace pixel_rows {

// n pixels of B, G, R in, R, G, B out; in and out do not overlap.
void bgrToRgb(const uint8_t* in, uint8_t* out, int n);
// n pixels of B, G, R, A in, R, G, B, A out; in and out do not overlap.
void bgraToRgba(const uint8_t* in, uint8_t* out, int n);
// n pixels of B, G, R in, R, G, B, 255 out; in and out do not overlap.
void bgrToRgbx(const uint8_t* in, uint8_t* out, int n);

// The two forms behind the calls above, for tests and benchmarks. The SSSE3
// ones may only be called when hasSsse3() says so.
bool hasSsse3();
void bgrToRgbScalar(const uint8_t* in, uint8_t* out, int n);
void bgraToRgbaScalar(const uint8_t* in, uint8_t* out, int n);
void bgrToRgbSsse3(const uint8_t* in, uint8_t* out, int n);
void bgraToRgbaSsse3(const uint8_t* in, uint8_t* out, int n);
void bgrToRgbxScalar(const uint8_t* in, uint8_t* out, int n);
void bgrToRgbxSsse3(const uint8_t* in, uint8_t* out, int n);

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

// Reverses the order of n pixels of `components` bytes in place.
void reversePixels(uint8_t* row, int n, int components);

// A 5-bit field widened to 8 bits by repeating its top bits: 31 -> 255.
inline uint8_t widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

}  // namespace pixel_rows

}  // namespace driftglow
