// What the KTX and KTX2 readers share once each has found its levels: the
// shape of the texture (sides, layers, faces, volume depth, levels), what
// one texel or block is, the key/value data with its KTXorientation, and
// the making of a Texture (the first image) or a LayeredTexture (all of
// them) from the level images. The images of a level lie as both formats
// store them: for each layer, for each face, for each slice, rows in the
// file's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/texture/texture.h>

namespace driftglow {

class DataBuffer;
class LayeredTexture;

// Posts a refusal of the reader for the buffer's file; gives false.
struct KtxRefuse {
    const char* reader;
    const DataBuffer* buffer;
    bool operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

struct KtxPixels {
    int compressedFormat = 0;  // a GL block format, or 0 for pixels
    int components = 0;
    ComponentType type = ComponentType::UnsignedByte;
    int pixelFormat = 0;  // GL_RED, GL_RG, GL_RGB, GL_RGBA, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA
    bool srgb = false;
    bool bgr = false;   // stored B, G, R (A): swapped into R, G, B (A)
    bool swap = false;  // components of 2 or 4 bytes stored in the other byte order
    size_t pixelBytes() const { return static_cast<size_t>(components) * static_cast<size_t>(componentBytes(type)); }
};

struct KtxShape {
    int width = 0, height = 0;  // height 1 for a 1D file
    int depth = 1;              // a volume's slices; 1 otherwise
    int layers = 1;             // array layers (1 for none)
    int faces = 1;              // 1 or 6
    int levels = 1;             // as stored; 1 for "generate them"
    bool volume = false;
    bool array = false;  // the file says array (layers given), even of one
    int levelWidth(int l) const { return width >> l > 0 ? width >> l : 1; }
    int levelHeight(int l) const { return height >> l > 0 ? height >> l : 1; }
    int levelDepth(int l) const { return depth >> l > 0 ? depth >> l : 1; }
    // Images of a level: layers x faces x slices.
    size_t images(int l) const
    {
        return static_cast<size_t>(layers) * static_cast<size_t>(faces) * static_cast<size_t>(levelDepth(l));
    }
};

// Where a level's images lie: image i at data + i * imageStride, its rows
// rowPitch apart (for blocks, the image is whole blocks and rowPitch unused).
struct KtxLevel {
    const uint8_t* data;
    size_t imageStride;
    size_t rowPitch;
};

// Why the shape cannot be read, or null: sides over maxTextureDimension,
// more layers (times faces) than maxTextureLayers, non-square cube faces,
// an array or cube of volumes, more levels than halving allows.
const char* ktxShapeRefusal(const KtxShape& s);

// The header's sides, layers, faces and levels as a shape (height 0: 1D,
// depth 0: not a volume, layers 0: not an array, levels 0: generate them),
// or false with the refusal posted.
bool ktxReadShape(const KtxRefuse& refuse, uint32_t width, uint32_t height, uint32_t depth, uint32_t layers,
                  uint32_t faces, uint32_t levels, KtxShape& s);

// Bytes of one image of level l: whole blocks, or rows of rowPitch bytes.
// False when that passes maxTextureBytes.
bool ktxImageBytes(const KtxShape& s, const KtxPixels& p, int l, size_t rowPitch, size_t& out);

// The components, pixel format and sRGB of a GL block format the readers
// take (S3TC, RGTC, BPTC, ETC2/EAC, ASTC LDR), or false.
bool ktxBlockFormat(int glFormat, KtxPixels& p);

// The first image of the file as a Texture (every level for blocks, but
// for a volume), or null out of memory.
Texture* ktxTexture(const KtxShape& s, const KtxPixels& p, const std::vector<KtxLevel>& levels,
                    const std::string& orientation);

// Every image as a LayeredTexture: an array (a plain 2D file an array of
// one layer), a cube-map array (a cube map one of one cube) or a volume.
// Null out of memory.
LayeredTexture* ktxLayered(const KtxShape& s, const KtxPixels& p, const std::vector<KtxLevel>& levels,
                           const std::string& orientation);

// What a reader makes of a file. inflated holds the levels decoded from
// supercompression, which those levels' images point into.
struct KtxFile {
    KtxShape shape;
    KtxPixels pixels;
    std::vector<KtxLevel> levels;
    std::vector<std::unique_ptr<uint8_t[]>> inflated;
    std::string orientation;
};

// A reader's parse: false with the refusal posted.
using KtxParse = bool (*)(DataBuffer* buffer, KtxFile& out);

// The file parsed and made into a Texture or a LayeredTexture; null with
// the refusal posted under the reader's name.
Texture* ktxLoadTexture(const char* reader, DataBuffer* buffer, KtxParse parse);
LayeredTexture* ktxLoadLayered(const char* reader, DataBuffer* buffer, KtxParse parse);

// Walks key/value data (each pair a 32-bit length, key NUL value, padded
// to 4) and takes the KTXorientation value, up to its NUL. False with a
// reason when a pair runs past the data or has no NUL after its key.
// bigEndian: the lengths are stored high byte first.
bool ktxKeyValues(const uint8_t* kvd, size_t length, bool bigEndian, std::string& orientation, const char*& why);

}  // namespace driftglow
