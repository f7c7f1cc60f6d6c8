// DDS fixtures: the header is plain fields, written here byte by byte.
#pragma once

#include <cstdint>
#include <string>

struct DdsFields {
    uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t linearSize = 0;
    uint32_t depth = 0;
    uint32_t mipCount = 0;
    uint32_t formatFlags = 0;
    std::string fourCC;  // four characters, or empty
    uint32_t bitCount = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    uint32_t caps1 = 0x1000;
    uint32_t caps2 = 0;
    // The extended header, written when fourCC is "DX10".
    uint32_t dxgiFormat = 0;
    uint32_t resourceDimension = 3;  // 2D
    uint32_t miscFlag = 0;           // 0x4: cube map
    uint32_t arraySize = 1;
    std::string data;
};

// A file whose pixel format is the FourCC (a block code, a D3D9 format
// number or "DX10") with those sides and levels (0: the count unsaid); the
// other fields as they default.
DdsFields fourCCFields(const std::string& fourCC, uint32_t width, uint32_t height, uint32_t mips = 0);

// The same for "DX10" with the extended header's DXGI format.
DdsFields dx10Fields(uint32_t dxgi, uint32_t width, uint32_t height, uint32_t mips = 0);

std::string ddsFile(const DdsFields& f);

// n bytes that count up from seed, to tell levels and faces apart.
std::string countingBytes(size_t n, int seed);
