// The block formats beyond S3TC, RGTC and BPTC that a file may hand to GL
// as stored: ETC2/EAC (4x4 blocks of 8 or 16 bytes) and ASTC LDR (2D
// blocks of 4x4 up to 12x12, 16 bytes each). One table says each one's
// block, the extension that brings it, its sRGB twin and whether GL takes
// it in a volume.
#pragma once

#include <cstddef>

namespace driftglow {

struct BlockFormat {
    int format;
    int blockWidth, blockHeight, blockBytes;
    int linear, srgb;  // the twins: the format itself is one of them
    bool astc;         // else ETC2/EAC
};

// The entry of a format, or null for one not in the table.
const BlockFormat* findBlockFormat(int format);

// Bytes of one w x h image of the format (whole blocks), 0 when not in
// the table.
size_t blockLevelSize(const BlockFormat& b, int w, int h);

// Why the current context cannot take the format, or null: ETC2/EAC needs
// GL 4.3 or GL_ARB_ES3_compatibility, ASTC GL_KHR_texture_compression_astc_ldr.
const char* blockFormatRefusal(const BlockFormat& b);

// Why a volume cannot hold the format, or null: GL has no ETC2/EAC
// volumes; 2D ASTC blocks in a volume need GL_KHR_texture_compression_astc_sliced_3d
// (or _hdr).
const char* blockVolumeRefusal(const BlockFormat& b);

}  // namespace driftglow
