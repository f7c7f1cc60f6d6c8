/*
 * Builds DDS files in memory: the two helpers fill a DdsFields, and ddsFile writes it as
 * little-endian words with the payload after them. Nothing is checked against the payload, so a
 * fixture may state sizes that its data does not match.
 */
#include "tests/support/dds_writer.h"

#include "tests/support/bytes.h"

DdsFields fourCCFields(const std::string& fourCC, uint32_t width, uint32_t height, uint32_t mips)
{
    DdsFields f;
    f.width = width;
    f.height = height;
    f.mipCount = mips;
    f.formatFlags = 0x4;
    f.fourCC = fourCC;
    return f;
}

DdsFields dx10Fields(uint32_t dxgi, uint32_t width, uint32_t height, uint32_t mips)
{
    DdsFields f = fourCCFields("DX10", width, height, mips);
    f.dxgiFormat = dxgi;
    return f;
}

std::string ddsFile(const DdsFields& f)
{
    std::string s = "DDS ";
    put32(s, 124);
    put32(s, f.flags);
    put32(s, f.height);
    put32(s, f.width);
    put32(s, f.linearSize);
    put32(s, f.depth);
    put32(s, f.mipCount);
    for (int i = 0; i < 11; ++i)
        put32(s, 0);
    put32(s, 32);
    put32(s, f.formatFlags);
    // Needs exactly four characters or none, since a shorter code would shift every field after
    // it.
    s += f.fourCC.empty() ? std::string(4, '\0') : f.fourCC.substr(0, 4);
    put32(s, f.bitCount);
    for (uint32_t m : f.masks)
        put32(s, m);
    put32(s, f.caps1);
    put32(s, f.caps2);
    put32(s, 0);
    put32(s, 0);
    put32(s, 0);
    // These 20 bytes move the payload from byte 128 to byte 148.
    if (f.fourCC == "DX10") {
        put32(s, f.dxgiFormat);
        put32(s, f.resourceDimension);
        put32(s, f.miscFlag);
        put32(s, f.arraySize);
        put32(s, 0);
    }
    return s + f.data;
}

std::string countingBytes(size_t n, int seed)
{
    std::string s(n, '\0');
    // Modulo 256, seed 1 gives 31, 38, 45; a sequence repeats only after 256 bytes.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31) & 0xFF);
    return s;
}
