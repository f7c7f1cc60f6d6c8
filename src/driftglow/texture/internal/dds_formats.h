// What the DDS reader knows of formats: the header's fields, the reader
// and layout an uncompressed file is read with, and the tables from FourCC,
// DXGI and D3D9 codes to GL formats (loaders/dds_formats.cpp).
#pragma once

#include <cstdint>

#include <driftglow/texture/texture.h>

namespace driftglow {

namespace dds {

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

constexpr uint32_t alphaPixels = 0x1;
constexpr uint32_t fourCCValid = 0x4;
constexpr uint32_t paletteIndexed = 0x20;
constexpr uint32_t luminance = 0x20000;

struct Header {
    uint32_t flags;
    int width;
    int height;
    uint32_t linearSize;
    int levels;
    uint32_t formatFlags;
    uint32_t fourCC;
    uint32_t bitCount;
    uint32_t masks[4];  // red, green, blue, alpha
    uint32_t caps1;
    uint32_t caps2;
    bool dx10;
    uint32_t dxgiFormat;
    bool dx10CubeMap;
    // For the layered reader: the volume's depth and the array's size as
    // the file gives them, and the level count before a volume's cap.
    bool volume;
    bool dx10Volume;  // resource dimension 3D, whatever the depth
    uint32_t depth;
    uint32_t arraySize;
    uint32_t storedLevels;
};

enum class Reader { Masked, Channel, Alpha, Copy, Rgb10A2 };



struct Layout {
    Reader reader;
    int components;
    int bytesPerPixel;
    int channel;    // Channel: which of R, G, B receives the byte
    bool grey;      // Masked: the red mask's value in R, G and B
    uint32_t masks[4];
    // The texture's pixel type: bytes unless a DXGI or D3D format says
    // otherwise; pixelFormat 0 keeps the default of its components.
    ComponentType type = ComponentType::UnsignedByte;
    int pixelFormat = 0;
    bool srgb = false;
    bool dx10Rows = false;  // rows as D3D10 lays them out: unpadded
};

// The block format of a FourCC or DXGI code, or 0, with the components
// its blocks hold.
int compressedFormat(const Header& h, int& components);

// The DXGI codes of 8-bit RGBA, BGRA and BGRX pixels and of 5-6-5, 5-5-5-1
// and 4-4-4-4 ones: h's masks, bit count and flags set as a plain header of
// the same bytes would have them, and srgb for the sRGB codes. False for
// any other code.
bool dxgiMasks(uint32_t code, Header& h, bool& srgb);

// The other uncompressed DXGI formats and the D3D9 codes in the FourCC
// field, as a layout with their component type; false for any other code.
bool typedLayout(const Header& h, Layout& l);

}  // namespace dds

}  // namespace driftglow
