/*
 * Builds KTX 1 and KTX 2 files in memory as strings, taking header fields as given so that they
 * need not agree with the level data. Both writers share the key/value encoder and assemble the
 * variable parts first, because the header or index needs their sizes and offsets. KTX 1 levels
 * follow the header in order, each behind its size word; KTX 2 levels are located through an index
 * and may be compressed one by one.
 */
#include "tests/support/ktx_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/bytes.h"

namespace {

void put64(std::string& s, uint64_t v)
{
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

void pad4(std::string& s)
{
    while (s.size() % 4)
        s += '\0';
}

// Halves per level but stops at 1: a width of 5 gives 5, 2, 1, 1.
uint32_t side(uint32_t v, uint32_t level) { return std::max<uint32_t>(1, v >> level); }

}  // namespace

std::string ktxKeyValueData(const KtxKeyValues& pairs)
{
    std::string s;
    for (const auto& [key, value] : pairs) {
        const std::string pair = key + '\0' + value + '\0';
        // The length covers the key, the value and both NULs but not the padding, so a reader must
        // round it up to reach the next pair.
        put32(s, static_cast<uint32_t>(pair.size()));
        s += pair;
        pad4(s);
    }
    return s;
}

std::string ktx1File(const Ktx1Fields& f)
{
    std::string body;
    const bool cubeFaces = f.faces == 6 && f.arrayElements == 0;
    // Block data (glType 0) has no components to swap, so it keeps its byte order even in a
    // big-endian file.
    const uint32_t swapSize = f.bigEndian && f.glType != 0 ? f.glTypeSize : 1;
    for (size_t l = 0; l < f.levelData.size(); ++l) {
        std::string level = f.levelData[l];
        if (swapSize > 1)
            for (size_t i = 0; i + swapSize <= level.size(); i += swapSize)
                std::reverse(level.begin() + static_cast<long>(i), level.begin() + static_cast<long>(i + swapSize));
        std::string images;
        if (f.glType != 0 && f.padRows) {
            // Rows arrive tight and are padded one by one: at level 1 of a 5-pixel-wide image with
            // 3-byte pixels, a row is 2 * 3 = 6 bytes and grows to 8.
            const size_t row = static_cast<size_t>(side(f.width, static_cast<uint32_t>(l))) * f.pixelBytes;
            for (size_t at = 0; at < level.size(); at += row) {
                images += level.substr(at, row);
                pad4(images);
            }
        } else {
            images = level;
        }
        // A non-array cube map records the size of one face, anything else that of the whole
        // level: six faces totalling 96 bytes give 16. Row padding is already counted.
        const size_t faceSize = images.size() / (cubeFaces ? 6 : 1);
        std::string sizeWord;
        put32(sizeWord, static_cast<uint32_t>(faceSize));
        if (f.bigEndian)
            std::reverse(sizeWord.begin(), sizeWord.end());
        body += sizeWord;
        for (size_t at = 0; at < images.size(); at += faceSize) {
            body += images.substr(at, faceSize);
            if (cubeFaces)
                pad4(body);
        }
        // Padding body alone also aligns the file, since the 64 header bytes and the key/value
        // data are multiples of 4.
        pad4(body);
    }
    const std::string kvd = ktxKeyValueData(f.keyValues);
    std::string s = "\xABKTX 11\xBB\r\n\x1A\n";
    const uint32_t words[] = {0x04030201, f.glType, f.glTypeSize, f.glFormat, f.glInternalFormat,
                              f.glBaseInternalFormat, f.width, f.height, f.depth, f.arrayElements, f.faces,
                              f.levels, static_cast<uint32_t>(kvd.size())};
    for (uint32_t w : words) {
        std::string word;
        put32(word, w);
        if (f.bigEndian)
            std::reverse(word.begin(), word.end());
        s += word;
    }
    std::string pairs = kvd;
    if (f.bigEndian)  // the pair lengths are words too
        for (size_t at = 0; at + 4 <= pairs.size();) {
            // The length has to be read before its bytes are reversed, as it gives the step to the
            // next pair: n = 5 moves on by 4 + 8 = 12 bytes.
            const uint32_t n = static_cast<uint8_t>(pairs[at]) | static_cast<uint8_t>(pairs[at + 1]) << 8 |
                               static_cast<uint8_t>(pairs[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(pairs[at + 3])) << 24;
            std::reverse(pairs.begin() + static_cast<long>(at), pairs.begin() + static_cast<long>(at + 4));
            at += 4 + ((n + 3) & ~3u);
        }
    return s + pairs + body;
}

namespace {

std::string supercompress(uint32_t scheme, const std::string& level)
{
    if (scheme == 2) {
        std::string out(ZSTD_compressBound(level.size()), '\0');
        const size_t n = ZSTD_compress(out.data(), out.size(), level.data(), level.size(), 3);
        if (ZSTD_isError(n))
            throw std::runtime_error("zstd");
        out.resize(n);
        return out;
    }
    if (scheme == 3) {
        uLongf n = compressBound(static_cast<uLong>(level.size()));
        std::string out(n, '\0');
        // On entry n is the capacity of out, on return the compressed size, to which out is then
        // cut.
        if (compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(level.data()),
                     static_cast<uLong>(level.size())) != Z_OK)
            throw std::runtime_error("zlib");
        out.resize(n);
        return out;
    }
    // Schemes 0 and 1 store the level as given, so BasisLZ data must come already encoded.
    return level;
}

}  // namespace

std::string ktx2File(const Ktx2Fields& f)
{
    const size_t count = f.levelData.size();
    // The fixed part takes 80 bytes (12 identifier, 36 fields, 16 and 16 for the section offsets
    // and lengths), then 24 per level: three levels end at 152.
    const size_t indexEnd = 80 + 24 * count;
    // The descriptor: its total size, then one basic block without samples.
    std::string dfd;
    put32(dfd, 28);
    put32(dfd, 0);          // vendor 0, type 0
    put32(dfd, 2 | 24u << 16);  // version 2, block size 24
    dfd += static_cast<char>(f.colorModel);
    dfd += std::string(15, '\0');
    const std::string kvd = ktxKeyValueData(f.keyValues);
    std::string tail = dfd + kvd;
    // Alignment counts from the start of the file, hence indexEnd in the sum: 152 + 28 with no
    // pairs is 180, padded to 184.
    while ((indexEnd + tail.size()) % 8)
        tail += '\0';
    // Levels lie smallest first.
    std::vector<std::pair<size_t, size_t>> where(count);
    // Counts down to 0 without the unsigned index wrapping inside the body; each offset is noted
    // before its level is appended.
    for (size_t i = count; i-- > 0;) {
        const std::string stored = supercompress(f.scheme, f.levelData[i]);
        where[i] = {indexEnd + tail.size(), stored.size()};
        tail += stored;
        while ((indexEnd + tail.size()) % 8)
            tail += '\0';
    }
    std::string s = "\xABKTX 20\xBB\r\n\x1A\n";
    for (uint32_t w : {f.vkFormat, f.typeSize, f.width, f.height, f.depth, f.layers, f.faces, f.levels, f.scheme})
        put32(s, w);
    put32(s, static_cast<uint32_t>(indexEnd));
    put32(s, static_cast<uint32_t>(dfd.size()));
    put32(s, static_cast<uint32_t>(indexEnd + dfd.size()));
    put32(s, static_cast<uint32_t>(kvd.size()));
    put64(s, 0);
    put64(s, 0);
    // The index runs from level 0 although the data lies in reverse; each entry holds offset,
    // stored size and uncompressed size.
    for (size_t i = 0; i < count; ++i) {
        put64(s, where[i].first);
        put64(s, where[i].second);
        put64(s, f.levelData[i].size());
    }
    return s + tail;
}
