/*
 * Assembles Radiance HDR files as strings: header lines, a blank line, a resolution line, then the
 * pixels, either as given or cut into scanlines that hdrRleScanline packs one by one. rgbe makes
 * the four-byte pixels they consist of.
 */
#include "tests/support/hdr_writer.h"

#include <algorithm>
#include <cmath>

std::string hdrRleScanline(const std::string& rgbe)
{
    const size_t n = rgbe.size() / 4;
    // The length follows high byte first: 300 pixels give 1, 44.
    std::string s = {2, 2, static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    // Each component is packed separately, all R bytes first.
    for (size_t c = 0; c < 4; ++c) {
        std::string v;
        for (size_t i = 0; i < n; ++i)
            v += rgbe[4 * i + c];
        for (size_t i = 0; i < n;) {
            size_t run = 1;
            while (i + run < n && run < 127 && v[i + run] == v[i])
                ++run;
            if (run >= 4) {
                // Counts above 128 mark runs, so 5 equal bytes start with 133; literals stop at
                // 128 to stay distinct.
                s += static_cast<char>(128 + run);
                s += v[i];
                i += run;
                continue;
            }
            // Literals up to the next run of 4 or more.
            size_t end = i;
            while (end < n && end - i < 128) {
                size_t r = 1;
                while (end + r < n && r < 4 && v[end + r] == v[end])
                    ++r;
                if (r >= 4)
                    break;
                ++end;
            }
            s += static_cast<char>(end - i);
            s += v.substr(i, end - i);
            i = end;
        }
    }
    return s;
}

std::string hdrFile(const HdrFields& f)
{
    std::string s;
    for (const std::string& line : f.header)
        s += line + "\n";
    s += "\n";
    s += (f.resolution.empty() ? "-Y " + std::to_string(f.height) + " +X " + std::to_string(f.width) : f.resolution) +
         "\n";
    if (!f.rle)
        return s + f.pixels;
    const size_t scanline = static_cast<size_t>(f.width) * 4;
    // Needs a positive width to advance; an incomplete last scanline is dropped.
    for (size_t at = 0; at + scanline <= f.pixels.size(); at += scanline)
        s += hdrRleScanline(f.pixels.substr(at, scanline));
    return s;
}

std::string rgbe(float r, float g, float b)
{
    const float v = std::max({r, g, b});
    if (v < 1e-32f)
        return std::string(4, '\0');
    int e = 0;
    // For (1, 0.5, 0), frexp gives 0.5 and e = 1, so m is 128 and the bytes are 128, 64, 0, 129.
    const float m = std::frexp(v, &e) * 256.0f / v;
    return {static_cast<char>(static_cast<int>(r * m)), static_cast<char>(static_cast<int>(g * m)),
            static_cast<char>(static_cast<int>(b * m)), static_cast<char>(e + 128)};
}
