// Radiance HDR fixtures: a header of the given lines, a resolution string,
// and the scanlines as RGBE bytes, written flat or with adaptive RLE (runs
// of 4 or more as runs, the rest as literals of up to 128).
#pragma once

#include <string>
#include <vector>

struct HdrFields {
    std::vector<std::string> header = {"#?RADIANCE", "FORMAT=32-bit_rle_rgbe"};
    std::string resolution;  // "-Y 2 +X 3"; empty: "-Y height +X width"
    int width = 0;           // scanline length, and count, for the usual order
    int height = 0;
    bool rle = true;
    // RGBE bytes scanline after scanline (each of scanline length x 4).
    std::string pixels;
};

std::string hdrFile(const HdrFields& f);

// One scanline of RGBE bytes in adaptive RLE, with its 4-byte start.
std::string hdrRleScanline(const std::string& rgbe);

// float RGB -> RGBE as Radiance writes it (frexp, the mantissa * 256).
std::string rgbe(float r, float g, float b);
