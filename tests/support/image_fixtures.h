// Image fixtures: BMP and TGA files written byte by byte, buffers over
// them, and stb_image as the reference decoder to compare against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace driftglow {
class DataBuffer;
class Texture;
}  // namespace driftglow
using driftglow::DataBuffer;
using driftglow::Texture;

struct BmpFields {
    int width = 0;
    int height = 0;
    int bits = 24;
    int compression = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB entries, written as B, G, R, 0
    std::string pixels;             // the pixel data exactly as stored
    uint32_t colorsUsed = 0;
    // 12 (OS/2 1.x: 16-bit sides and fields, 3-byte table entries), 16,
    // 40, 52, 56, 64, 108 or 124; the fields past the 40-byte header's are
    // zero but for the masks.
    uint32_t infoSize = 40;
    int planes = 1;
    // R, G, B (, A): in the header from byte 40 on where it has room (not
    // the 64-byte OS/2 one), the rest right after it.
    std::vector<uint32_t> masks;
};
std::string bmpFile(const BmpFields& f);

struct TgaFields {
    int type = 2;
    int width = 0;
    int height = 0;
    int depth = 24;
    int descriptor = 0;
    std::string id;
    int mapFirst = 0;  // first colour-map index
    int mapLength = 0;
    int mapBits = 0;
    std::string map;     // the colour map bytes
    std::string pixels;  // the pixel data exactly as stored
};
std::string tgaFile(const TgaFields& f);

// A buffer that owns a copy of the bytes.
std::unique_ptr<DataBuffer> bufferOf(const std::string& bytes);

// A decoded image with the top row first, as stb_image returns it.
struct Image {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> pixels;
    bool ok() const { return width > 0; }
};

// stb_image's decode, with as many components as asked for.
Image referenceDecode(const std::string& bytes, int components);

// A texture's pixels turned top row first, to compare with referenceDecode.
Image topFirst(const Texture& t);

// Reads a whole file.
std::string readFile(const std::string& path);

// ImageMagick's decode of a file as 8-bit RGB (or RGBA), top row first.
Image magickDecode(const std::string& path, int width, int height, int components);

// Runs ImageMagick's convert with the given arguments; true on success.
bool imageMagick(const std::string& arguments);
