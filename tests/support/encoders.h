// JPEG and PNG fixtures written by the real encoder libraries, and the
// libraries' own decodes to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/image_fixtures.h"

// A smooth test pattern with some edges, top row first.
Image testPattern(int width, int height, int components);

// components 1 (greyscale), 3 (RGB) or 4 (CMYK).
std::string encodeJpeg(const Image& image, bool progressive, int quality = 90);

// Four-component samples as they are stored (inverted, as Adobe writes
// them), written as CMYK or, converted by libjpeg, as YCCK; libjpeg adds
// the Adobe marker that says which.
std::string encodeCmykJpeg(const Image& stored, bool ycck, int quality = 90);

// libjpeg's own decode (RGB or greyscale as stored), top row first.
Image libjpegDecode(const std::string& file);

struct PngFields {
    int width = 0;
    int height = 0;
    int colourType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;  // packed as the file stores them, top row first
    std::vector<uint8_t> palette;            // R, G, B triples
    std::vector<uint8_t> transparency;       // tRNS for palette images
    std::vector<uint16_t> transparentColour; // tRNS for greyscale (one value) or RGB (three) images
};

std::string encodePng(const PngFields& fields);

// The pattern as PNG fields for a colour type and bit depth.
PngFields patternPng(int width, int height, int colourType, int bitDepth, bool interlaced = false);

// libpng's own decode with no transformation but 16-bit samples in the
// machine's byte order (png_set_swap): every sample of every row, top row
// first, with the number of channels in the file.
std::vector<uint16_t> libpng16BitDecode(const std::string& file, int& channels);
