// For the png fuzzer: the fast path and libpng must agree on every file the
// fast path takes. Mutated inputs almost never keep their checksums, and
// the fast path checks them all, so a copy of the input gets them back
// first: the zlib stream's Adler-32 (when the IDAT data is one chunk and
// inflates) and every whole chunk's CRC.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/internal/png_fast_path.h>
#include <driftglow/texture/texture.h>

namespace png_paths {

inline uint32_t be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

inline void putBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Offsets of the whole chunks, in order.
inline std::vector<size_t> chunks(const std::string& f)
{
    std::vector<size_t> at;
    for (size_t pos = 8; pos + 12 <= f.size();) {
        const uint32_t length = be32(reinterpret_cast<const unsigned char*>(f.data()) + pos);
        if (length > f.size() - pos - 12)
            break;
        at.push_back(pos);
        pos += 12 + static_cast<size_t>(length);
    }
    return at;
}

inline void refreshChecksums(std::string& f)
{
    auto* b = reinterpret_cast<unsigned char*>(&f[0]);
    const std::vector<size_t> at = chunks(f);
    int idats = 0;
    size_t idat = 0;
    for (size_t pos : at)
        if (std::memcmp(b + pos + 4, "IDAT", 4) == 0) {
            ++idats;
            idat = pos;
        }
    if (idats == 1) {
        const uint32_t length = be32(b + idat);
        unsigned char* z = b + idat + 8;
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        static std::vector<unsigned char> out(size_t{16} << 20);
        size_t used = 0, made = 0;
        if (d && length > 6 &&
            libdeflate_deflate_decompress_ex(d, z + 2, length - 2, out.data(), out.size(), &used, &made) ==
                LIBDEFLATE_SUCCESS &&
            used + 6 <= length)
            putBe32(z + 2 + used, static_cast<uint32_t>(adler32(1, out.data(), static_cast<uInt>(made))));
        libdeflate_free_decompressor(d);
    }
    for (size_t pos : at) {
        const uint32_t length = be32(b + pos);
        putBe32(b + pos + 8 + length, static_cast<uint32_t>(crc32(0, b + pos + 4, length + 4)));
    }
}

inline void check(const uint8_t* data, size_t size)
{
    std::string f(reinterpret_cast<const char*>(data), size);
    refreshChecksums(f);
    std::unique_ptr<driftglow::Texture> fast(
        driftglow::decodePngFast(reinterpret_cast<const unsigned char*>(f.data()), f.size()));
    if (!fast)
        return;
    void* block = std::malloc(f.size());
    std::memcpy(block, f.data(), f.size());
    driftglow::DataBuffer buffer(block, static_cast<int>(f.size()));
    std::unique_ptr<driftglow::Texture> libpng(driftglow::decodePngWithLibpng(&buffer));
    if (!libpng || libpng->getWidth() != fast->getWidth() || libpng->getHeight() != fast->getHeight() ||
        libpng->getNumComponents() != fast->getNumComponents() ||
        std::memcmp(libpng->getData(), fast->getData(),
                    driftglow::textureByteSize(fast->getWidth(), fast->getHeight(), fast->getNumComponents())) != 0)
        __builtin_trap();
}

}  // namespace png_paths
