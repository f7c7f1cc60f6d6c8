// BMP: the 14-byte file header, a 40-byte BITMAPINFOHEADER, a colour table
// of 2^bits entries for 8 bits or fewer, then bottom-up rows padded to 4
// bytes (top-down when the height is negative) or an RLE stream. A shorter
// colour table is accepted when it holds the colours-used count (writers
// store only the colours they use). 1-bit pixels index the colour table like
// 4- and 8-bit ones: (white, black) tables and two-colour images are common.
// Sizes are checked against the file before the texture is allocated.
#include <driftglow/texture/loaders/bmp_loader.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/texture/internal/pixel_rows.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

constexpr int headersSize = 54;

struct Header {
    int width;
    int height;  // positive: rows run bottom-up
    bool topDown;
    int bits;
    int compression;
    uint32_t pixelOffset;
};

uint8_t* storedRow(Texture& t, const Header& h, int fileRow)
{
    return t.rowPtr(h.topDown ? h.height - 1 - fileRow : fileRow);
}

// Uncompressed rows; the caller has checked that the file holds them all.
void decodeRows(const uint8_t* in, size_t stride, const Header& h, const uint8_t (*palette)[4], Texture& t)
{
    const int w = h.width;
    for (int row = 0; row < h.height; ++row, in += stride) {
        uint8_t* out = storedRow(t, h, row);
        switch (h.bits) {
        case 32:
            pixel_rows::bgraToRgba(in, out, w);
            break;
        case 24:
            pixel_rows::bgrToRgb(in, out, w);
            break;
        case 8:
            for (int i = 0; i < w; ++i, out += 3)
                std::memcpy(out, palette[in[i]], 3);
            break;
        case 4:
            for (int i = 0; i < w; ++i, out += 3)
                std::memcpy(out, palette[(i & 1) ? in[i / 2] & 0x0F : in[i / 2] >> 4], 3);
            break;
        case 2:
            for (int i = 0; i < w; ++i, out += 3)
                std::memcpy(out, palette[(in[i / 4] >> (6 - 2 * (i % 4))) & 3], 3);
            break;
        case 1:
            for (int i = 0; i < w; ++i, out += 3)
                std::memcpy(out, palette[(in[i / 8] >> (7 - i % 8)) & 1], 3);
            break;
        }
    }
}

// RLE8 (rle4 false) and RLE4 into the (cleared) texture, one row buffer at a
// time; false when the stream ends before its end-of-bitmap escape.
bool decodeRle(const uint8_t* p, const uint8_t* end, bool rle4, const Header& h, const uint32_t* palette, Texture& t)
{
    const int w = h.width;
    std::vector<uint32_t> row(static_cast<size_t>(w), 0);
    int r = 0, x = 0;
    // Only the written part of the row buffer needs storing and clearing.
    int written = 0;
    // Pixels beyond the row's width are dropped, so x stops at w.
    const auto advance = [&](unsigned n) { x = static_cast<int>(std::min<long long>(w, static_cast<long long>(x) + n)); };
    const auto wrote = [&](unsigned n) { written = std::max(written, static_cast<int>(std::min<long long>(w, static_cast<long long>(x) + n))); };
    const auto storeRow = [&] {
        if (written > 0 && r < h.height) {
            t.setRow(r, row.data());
            std::fill(row.begin(), row.begin() + written, 0);
        }
        written = 0;
    };
    for (;;) {
        if (p >= end)
            return false;
        const unsigned n = *p++;
        if (p >= end)
            return false;
        const unsigned v = *p++;
        if (n > 0) {
            for (unsigned i = 0; i < n && x + static_cast<int>(i) < w; ++i)
                row[static_cast<size_t>(x) + i] = palette[rle4 ? ((i & 1) ? v & 0x0F : v >> 4) : v];
            wrote(n);
            advance(n);
            continue;
        }
        switch (v) {
        case 0:
            storeRow();
            r = std::min(h.height, r + 1);
            x = 0;
            break;
        case 1:
            storeRow();
            return true;
        case 2: {
            if (end - p < 2)
                return false;
            const int dx = p[0], dy = p[1];
            p += 2;
            if (dy > 0) {
                storeRow();
                r = std::min(h.height, r + dy);
            }
            advance(static_cast<unsigned>(dx));
            break;
        }
        default: {
            const size_t bytes = rle4 ? (v + 1) / 2 : v;
            const size_t padded = bytes + (bytes & 1);
            if (static_cast<size_t>(end - p) < padded)
                return false;
            for (unsigned i = 0; i < v && x + static_cast<int>(i) < w; ++i)
                row[static_cast<size_t>(x) + i] = palette[rle4 ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]];
            wrote(v);
            advance(v);
            p += padded;
            break;
        }
        }
    }
}

}  // namespace

Texture* BmpLoader::load(DataBuffer* buffer)
{
    // The whole file is in the buffer, cursor at 0.
    const int fileLength = buffer->getLength();
    if (fileLength < headersSize)
        return nullptr;
    const uint8_t* file = buffer->getPtr(0);
    if (readLe16(file) != 0x4D42 || readLe32(file + 14) != 40 || readLe16(file + 26) != 1)
        return nullptr;
    Header h;
    h.bits = readLe16(file + 28);
    h.compression = static_cast<int>(readLe32(file + 30));
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32)
        return nullptr;
    if (h.compression < 0 || h.compression > 2)
        return nullptr;
    h.width = static_cast<int32_t>(readLe32(file + 18));
    const int32_t height = static_cast<int32_t>(readLe32(file + 22));
    h.topDown = height < 0;
    // Run-length files are bottom-up by definition.
    if (h.topDown && (h.compression != 0 || height == INT32_MIN))
        return nullptr;
    h.height = h.topDown ? -height : height;
    h.pixelOffset = readLe32(file + 10);
    const int components = h.bits == 32 ? 4 : 3;
    if (textureByteSize(h.width, h.height, components) == 0)
        return nullptr;

    // The colour table is taken as 2^bits entries; a file need only hold as
    // many as its colours-used field names. Slots it does not fill are zero.
    uint8_t palette[256][4] = {};
    if (h.bits <= 8) {
        const uint32_t entries = 1u << h.bits;
        const uint32_t used = readLe32(file + 46);
        const uint32_t needed = used > 0 && used < entries ? used : entries;
        const uint32_t present = static_cast<uint32_t>(fileLength - headersSize) / 4;
        if (present < needed)
            return nullptr;
        for (uint32_t i = 0; i < entries && i < present; ++i) {
            const uint8_t* e = file + headersSize + 4 * i;
            palette[i][0] = e[2];
            palette[i][1] = e[1];
            palette[i][2] = e[0];
            palette[i][3] = 255;
        }
    }

    const int pixelStart = buffer->seekAbs(static_cast<int>(std::min<uint32_t>(h.pixelOffset, INT32_MAX)));
    const uint8_t* pixels = buffer->getPtr();
    const size_t available = static_cast<size_t>(buffer->getLength() - pixelStart);

    if (h.compression == 0) {
        const size_t rowBits = static_cast<size_t>(h.width) * static_cast<size_t>(h.bits);
        const size_t stride = ((rowBits + 31) / 32) * 4;
        if (stride * static_cast<size_t>(h.height) > available)
            return nullptr;
        // Every row is there and decodeRows writes each whole.
        std::unique_ptr<Texture> t(new Texture(h.width, h.height, components, Texture::Init::Uncleared));
        if (!t->getData())
            return nullptr;
        decodeRows(pixels, stride, h, palette, *t);
        return t.release();
    }

    std::unique_ptr<Texture> t(new Texture(h.width, h.height, components));
    if (!t->getData())
        return nullptr;
    uint32_t rgba[256];
    for (int i = 0; i < 256; ++i)
        rgba[i] = makeRgba(palette[i][0], palette[i][1], palette[i][2], palette[i][3]);
    if (!decodeRle(pixels, pixels + available, h.compression == 2, h, rgba, *t))
        return nullptr;
    return t.release();
}

}  // namespace driftglow
