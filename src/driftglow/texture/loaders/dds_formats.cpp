// The format tables of the DDS reader: FourCC and DXGI codes of block
// formats, DXGI codes read as masked pixels, and the typed DXGI and D3D9
// formats.
#include <driftglow/texture/internal/dds_formats.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

namespace driftglow {

namespace dds {

// The block format of a FourCC or DXGI code, or 0. Every block format is
// read alike; its components are what the blocks hold.
int compressedFormat(const Header& h, int& components)
{
    components = 4;
    const bool alpha = (h.formatFlags & alphaPixels) != 0;
    if (h.dx10) {
        switch (h.dxgiFormat) {
        case 70: case 71:  // BC1 typeless, unorm
            components = 3;
            return alpha ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        case 72:
            components = 3;
            return alpha ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT : GL_COMPRESSED_SRGB_S3TC_DXT1_EXT;
        case 73: case 74:
            return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
        case 75:
            return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT;
        case 76: case 77:
            return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        case 78:
            return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT;
        case 79: case 80:
            components = 1;
            return GL_COMPRESSED_RED_RGTC1;
        case 81:
            components = 1;
            return GL_COMPRESSED_SIGNED_RED_RGTC1;
        case 82: case 83:
            components = 2;
            return GL_COMPRESSED_RG_RGTC2;
        case 84:
            components = 2;
            return GL_COMPRESSED_SIGNED_RG_RGTC2;
        case 94: case 95:  // BC6H typeless, unsigned half floats
            components = 3;
            return GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT;
        case 96:
            components = 3;
            return GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT;
        case 97: case 98:
            return GL_COMPRESSED_RGBA_BPTC_UNORM;
        case 99:
            return GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM;
        default:
            return 0;
        }
    }
    switch (h.fourCC) {
    case fourCC('D', 'X', 'T', '1'):
        components = 3;
        return alpha ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case fourCC('D', 'X', 'T', '3'):
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case fourCC('D', 'X', 'T', '5'):
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    case fourCC('A', 'T', 'I', '1'):
    case fourCC('B', 'C', '4', 'U'):
        components = 1;
        return GL_COMPRESSED_RED_RGTC1;
    case fourCC('B', 'C', '4', 'S'):
        components = 1;
        return GL_COMPRESSED_SIGNED_RED_RGTC1;
    case fourCC('A', 'T', 'I', '2'):
    case fourCC('B', 'C', '5', 'U'):
        components = 2;
        return GL_COMPRESSED_RG_RGTC2;
    case fourCC('B', 'C', '5', 'S'):
        components = 2;
        return GL_COMPRESSED_SIGNED_RG_RGTC2;
    default:
        return 0;
    }
}

// The DXGI codes of uncompressed 8-bit RGBA and BGRA/BGRX pixels and of
// the 16-bit 5-6-5, 5-5-5-1 and 4-4-4-4 ones, as the masks of a plain header
// would give them (the same bytes as such a file); false for any other code.
bool dxgiMasks(uint32_t code, Header& h, bool& srgb)
{
    static const uint32_t rgba[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    static const uint32_t bgra[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    static const uint32_t b5g6r5[4] = {0xF800, 0x07E0, 0x001F, 0};
    static const uint32_t b5g5r5a1[4] = {0x7C00, 0x03E0, 0x001F, 0x8000};
    static const uint32_t b4g4r4a4[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
    const uint32_t* masks = nullptr;
    bool alpha = true;
    uint32_t bits = 32;
    srgb = code == 29 || code == 91 || code == 93;
    switch (code) {
    case 27: case 28: case 29:  // R8G8B8A8 typeless, unorm, sRGB
        masks = rgba;
        break;
    case 87: case 90: case 91:  // B8G8R8A8 unorm, typeless, sRGB
        masks = bgra;
        break;
    case 88: case 92: case 93:  // B8G8R8X8 unorm, typeless, sRGB
        masks = bgra;
        alpha = false;
        break;
    case 85:
        masks = b5g6r5;
        alpha = false;
        bits = 16;
        break;
    case 86:
        masks = b5g5r5a1;
        bits = 16;
        break;
    case 115:
        masks = b4g4r4a4;
        bits = 16;
        break;
    default:
        return false;
    }
    std::copy(masks, masks + 4, h.masks);
    if (!alpha)
        h.masks[3] = 0;
    h.bitCount = bits;
    h.formatFlags = (h.formatFlags & ~(fourCCValid | luminance | paletteIndexed)) | (alpha ? alphaPixels : 0);
    return true;
}

// The uncompressed DXGI formats beyond the masked ones, and the D3D9 format
// codes older writers put in the FourCC field for 16-bit and float pixels:
// their components as they lie (R first), or, for 10-10-10-2, widened to
// 16 bits. False for any other code.
bool typedLayout(const Header& h, Layout& l)
{
    struct Typed {
        uint32_t code;
        int bytesPerPixel, components;
        ComponentType type;
        int pixelFormat;
        Reader reader;
    };
    constexpr ComponentType u8 = ComponentType::UnsignedByte, u16 = ComponentType::UnsignedShort,
                            f16 = ComponentType::HalfFloat, f32 = ComponentType::Float;
    static const Typed dxgi[] = {
        {2, 16, 4, f32, GL_RGBA, Reader::Copy},      // R32G32B32A32_FLOAT
        {10, 8, 4, f16, GL_RGBA, Reader::Copy},      // R16G16B16A16_FLOAT
        {11, 8, 4, u16, GL_RGBA, Reader::Copy},      // R16G16B16A16_UNORM
        {24, 4, 4, u16, GL_RGBA, Reader::Rgb10A2},   // R10G10B10A2_UNORM
        {34, 4, 2, f16, GL_RG, Reader::Copy},        // R16G16_FLOAT
        {41, 4, 1, f32, GL_RED, Reader::Copy},       // R32_FLOAT
        {49, 2, 2, u8, GL_RG, Reader::Copy},         // R8G8_UNORM
        {56, 2, 1, u16, GL_RED, Reader::Copy},       // R16_UNORM
        {61, 1, 1, u8, GL_RED, Reader::Copy},        // R8_UNORM
        {65, 1, 1, u8, GL_ALPHA, Reader::Copy},      // A8_UNORM
    };
    static const Typed d3d9[] = {
        {36, 8, 4, u16, GL_RGBA, Reader::Copy},   // A16B16G16R16
        {111, 2, 1, f16, GL_RED, Reader::Copy},   // R16F
        {113, 8, 4, f16, GL_RGBA, Reader::Copy},  // A16B16G16R16F
        {116, 16, 4, f32, GL_RGBA, Reader::Copy}, // A32B32G32R32F
    };
    const Typed* begin = h.dx10 ? dxgi : d3d9;
    const Typed* end = h.dx10 ? dxgi + sizeof dxgi / sizeof *dxgi : d3d9 + sizeof d3d9 / sizeof *d3d9;
    const uint32_t code = h.dx10 ? h.dxgiFormat : h.fourCC;
    for (const Typed* t = begin; t != end; ++t)
        if (t->code == code) {
            l = {t->reader, t->components, t->bytesPerPixel, 0, false, {0, 0, 0, 0}};
            l.type = t->type;
            l.pixelFormat = t->pixelFormat;
            l.dx10Rows = h.dx10;
            return true;
        }
    return false;
}

}  // namespace dds

}  // namespace driftglow
