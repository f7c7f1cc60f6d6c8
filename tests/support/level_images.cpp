/*
 * Turns a format name, a size and a seed into the bytes of a whole image file, and builds numbered
 * lists of such files. For BMP, TGA, PNG and JPEG, seededPattern makes one RGB image, top row
 * first, which is then encoded or reordered into the layout that the format stores. DDS takes
 * another path: its blocks are filled with counting bytes, not compressed from the pattern.
 * levelImages picks format, side and seed from the index and the list of sides, so a longer list
 * begins with the same names as a shorter one.
 */
#include "tests/support/level_images.h"

#include <cstdio>

#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"

namespace {

// The pattern moved along by seed, so that no two files of a level agree.
Image seededPattern(int width, int height, int seed)
{
    Image image = testPattern(width, height, 3);
    // The cast wraps the sum modulo 256. Seed 2 adds 74, 76 and 78 to R, G and B.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(image.pixels[i] + seed * 37 + (i % 3) * seed);
    return image;
}

// Rows bottom first, each padded to 4 bytes, pixels B, G, R.
std::string bmpPixels(const Image& image)
{
    // Rounds up to a multiple of 4: width 5 has 15 bytes of pixels and a stride of 16.
    const size_t stride = (static_cast<size_t>(image.width) * 3 + 3) / 4 * 4;
    std::string out(stride * static_cast<size_t>(image.height), '\0');
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(image.height - 1 - y) * image.width + x) * 3];
            char* q = &out[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
            q[0] = static_cast<char>(p[2]);
            q[1] = static_cast<char>(p[1]);
            q[2] = static_cast<char>(p[0]);
        }
    return out;
}

std::string ddsDxt1(int width, int height, int seed)
{
    DdsFields f;
    f.width = static_cast<uint32_t>(width);
    f.height = static_cast<uint32_t>(height);
    f.formatFlags = 0x4;
    f.fourCC = "DXT1";
    size_t bytes = 0;
    uint32_t levels = 0;
    // Halves each side down to 1 and stops only when both are there. A block covers 4x4 pixels in
    // 8 bytes, rounded up, so 8x8 has levels of 4, 1, 1 and 1 blocks: 56 bytes in 4 levels.
    for (int w = width, h = height;; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
        bytes += static_cast<size_t>((w + 3) / 4) * static_cast<size_t>((h + 3) / 4) * 8;
        ++levels;
        if (w == 1 && h == 1)
            break;
    }
    f.flags |= 0x20000;  // mip count present
    f.mipCount = levels;
    f.caps1 |= 0x400008;  // mipmap, complex
    f.data = countingBytes(bytes, seed);
    return ddsFile(f);
}

}  // namespace

std::string levelImageFile(const std::string& extension, int width, int height, int seed)
{
    if (extension == "dds")
        return ddsDxt1(width, height, seed);
    const Image image = seededPattern(width, height, seed);
    if (extension == "jpg")
        return encodeJpeg(image, false, 90);
    if (extension == "png") {
        PngFields f;
        f.width = width;
        f.height = height;
        for (int y = 0; y < height; ++y)
            f.rows.emplace_back(image.pixels.begin() + static_cast<long>(y) * width * 3,
                                image.pixels.begin() + static_cast<long>(y + 1) * width * 3);
        return encodePng(f);
    }
    if (extension == "bmp") {
        BmpFields f;
        f.width = width;
        f.height = height;
        f.pixels = bmpPixels(image);
        return bmpFile(f);
    }
    // TGA: bottom row first (origin bit clear), pixels B, G, R, unpadded.
    TgaFields f;
    f.width = width;
    f.height = height;
    f.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
            char* q = &f.pixels[(static_cast<size_t>(y) * width + x) * 3];
            q[0] = static_cast<char>(p[2]);
            q[1] = static_cast<char>(p[1]);
            q[2] = static_cast<char>(p[0]);
        }
    return tgaFile(f);
}

std::vector<LevelImage> levelImages(int count, const std::vector<int>& sides)
{
    static const char* const formats[] = {"bmp", "tga", "png", "jpg", "dds"};
    std::vector<LevelImage> out;
    for (int i = 0; i < count; ++i) {
        const std::string ext = formats[i % 5];
        // Adding i / 5 shifts the sides by one after each round of formats. With five sides, bmp
        // gets sides[0] at i = 0 and sides[1] at i = 5; i alone would tie each format to one side.
        // sides must not be empty, as its size is the divisor.
        const int side = sides[static_cast<size_t>(i / 5 + i) % sides.size()];
        char name[64];
        std::snprintf(name, sizeof name, "level/%03d_%dx%d.%s", i, side, side, ext.c_str());
        out.push_back({name, levelImageFile(ext, side, side, i + 1)});
    }
    return out;
}
