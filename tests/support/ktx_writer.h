// KTX 1 and KTX 2 fixtures: the headers are plain fields, written here
// byte by byte; the levels are given with tight rows, level 0 first, each
// level's images (layers, faces, slices) back to back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using KtxKeyValues = std::vector<std::pair<std::string, std::string>>;

struct Ktx1Fields {
    bool bigEndian = false;  // every word and 2- or 4-byte component reversed
    uint32_t glType = 0x1401;  // GL_UNSIGNED_BYTE; 0 for blocks
    uint32_t glTypeSize = 1;
    uint32_t glFormat = 0x1908;  // GL_RGBA
    uint32_t glInternalFormat = 0x8058;  // GL_RGBA8
    uint32_t glBaseInternalFormat = 0x1908;
    uint32_t width = 0, height = 0, depth = 0, arrayElements = 0, faces = 1, levels = 1;
    KtxKeyValues keyValues;
    uint32_t pixelBytes = 4;  // of an uncompressed texel, for the row padding
    bool padRows = true;      // as the format says; astcenc leaves them tight
    std::vector<std::string> levelData;
};

std::string ktx1File(const Ktx1Fields& f);

struct Ktx2Fields {
    uint32_t vkFormat = 37;  // R8G8B8A8_UNORM
    uint32_t typeSize = 1;
    uint32_t width = 0, height = 0, depth = 0, layers = 0, faces = 1, levels = 1;
    uint32_t scheme = 0;      // 0 none, 1 BasisLZ, 2 zstd, 3 zlib
    uint8_t colorModel = 1;   // of the descriptor: 1 RGBSDA, 163 ETC1S, 166 UASTC
    KtxKeyValues keyValues;
    std::vector<std::string> levelData;
};

std::string ktx2File(const Ktx2Fields& f);

// Key/value data as both versions write it: length, key NUL value NUL, padded.
std::string ktxKeyValueData(const KtxKeyValues& pairs);
