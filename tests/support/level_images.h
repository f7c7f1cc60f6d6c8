// Image files of every format the framework reads, written by the real
// encoders (JPEG, PNG) or byte by byte (BMP, TGA, DDS), for the tests and
// benchmarks that load many images at once.
#pragma once

#include <string>
#include <vector>

struct LevelImage {
    std::string name;   // "level/NNN_WxH.EXT"
    std::string bytes;  // the whole file
};

// One file of the format (bmp, tga, dds, jpg, png) with a pattern of its
// own from seed. BMP and TGA are 24-bit uncompressed, DDS is DXT1 with its
// whole mip chain, JPEG is baseline, PNG is 8-bit RGB.
std::string levelImageFile(const std::string& extension, int width, int height, int seed);

// count images cycling through the five formats, their sides cycling
// through sides (square images), named in order.
std::vector<LevelImage> levelImages(int count, const std::vector<int>& sides);
