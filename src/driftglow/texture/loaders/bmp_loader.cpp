// BMP: the 14-byte file header, an info header of 12 bytes (OS/2 1.x: 16-bit
// sides, 3-byte colour-table entries), 16 or 64 (OS/2 2.x), 40, 52 or 56
// (with colour and alpha masks), 108 (V4) or 124 (V5), of which the fields
// the 40-byte header has are read where they lie; then the bit masks that
// follow a header too short to hold them, the colour table (8 bits or
// fewer), and bottom-up rows padded to 4 bytes (top-down when the height is
// negative) or an RLE8/RLE4 stream. A shorter colour table is accepted when
// it holds the colours-used count (writers store only the colours they
// use). 1-bit pixels index the colour table like 4- and 8-bit ones: (white,
// black) tables and two-colour images are common.
//
// 16-bit files are 5-5-5 and 32-bit ones B, G, R, alpha as stored unless
// compression 3 or 6 gives bit masks; a field of n bits becomes 8 by
// repeating its top bits (wider ones keep their top 8). A non-zero alpha
// mask gives 4 components, otherwise 3.
//
// Refused, with a reason posted: other header sizes, signatures and bit
// counts, planes other than 1, JPEG and PNG data (compression 4 and 5), the
// OS/2 Huffman and RLE24 encodings, RLE8 without 8 bits or RLE4 without 4,
// bit fields outside 16 and 32 bits, masks that overlap, are not one run of
// bits, or leave no colour; sides over 16384; any header, mask, colour table
// or row that the file does not hold. Embedded colour profiles are not
// applied.
//
// Sizes are checked against the file before the texture is allocated. An
// RLE stream may skip pixels (delta, end of line, an early end of bitmap),
// so it bounds the image by what it can write: two bytes give at most 255
// pixels, and an image of more pixels than that is refused unless its
// texture fits the decoders' fixed working allowance (16 MiB).
#include <driftglow/texture/loaders/bmp_loader.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/texture/internal/pixel_rows.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

constexpr int fileHeaderSize = 14;

// One colour channel of a bit-field pixel: (pixel >> shift) & mask indexes
// table, which widens the field to 8 bits.
struct Channel {
    unsigned shift = 0;
    uint32_t mask = 0;
    uint8_t table[256] = {};
};

struct Header {
    int infoSize;
    int width;
    int height;  // rows; the file's order is in topDown
    bool topDown;
    int bits;
    int compression;
    uint32_t pixelOffset;
    bool bitFields;     // 16 or 32 bits read through masks
    uint32_t masks[4];  // R, G, B, A
};

uint8_t* storedRow(Texture& t, const Header& h, int fileRow)
{
    return t.rowPtr(h.topDown ? h.height - 1 - fileRow : fileRow);
}

// A field of n bits widened to 8 by repeating its bits from the top.
uint8_t widen(unsigned v, unsigned n)
{
    unsigned out = 0;
    for (int shift = 8 - static_cast<int>(n); shift > -static_cast<int>(n); shift -= static_cast<int>(n))
        out |= shift >= 0 ? v << shift : v >> -shift;
    return static_cast<uint8_t>(out);
}

Channel channelFor(uint32_t mask)
{
    Channel c;
    if (mask == 0)
        return c;
    const unsigned low = static_cast<unsigned>(__builtin_ctz(mask));
    const unsigned n = static_cast<unsigned>(__builtin_popcount(mask));
    const unsigned kept = std::min(n, 8u);
    c.shift = low + (n - kept);
    c.mask = (1u << kept) - 1;
    for (unsigned v = 0; v <= c.mask; ++v)
        c.table[v] = widen(v, kept);
    return c;
}

// n bit-field pixels of 2 or 4 bytes into 3 or 4 components.
void decodeBitFields(const uint8_t* in, uint8_t* out, int n, int bytes, const Channel* c, int components)
{
    for (int i = 0; i < n; ++i, in += bytes, out += components) {
        const uint32_t v = bytes == 2 ? readLe16(in) : readLe32(in);
        for (int k = 0; k < components; ++k)
            out[k] = c[k].table[(v >> c[k].shift) & c[k].mask];
    }
}

// Uncompressed rows; the caller has checked that the file holds them all.
// A 24-bit image may go to a 4-component texture: R, G, B and padding.
void decodeRows(const uint8_t* in, size_t stride, const Header& h, const uint8_t (*palette)[4], Texture& t)
{
    const int w = h.width;
    const int components = t.getNumComponents();
    std::unique_ptr<Channel[]> channels;
    bool plainBgra = false;
    if (h.bitFields) {
        channels.reset(new Channel[4]);
        for (int k = 0; k < 4; ++k)
            channels[k] = channelFor(h.masks[k]);
        plainBgra = h.bits == 32 && components == 4 && h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                    h.masks[2] == 0x000000FF && h.masks[3] == 0xFF000000;
    }
    for (int row = 0; row < h.height; ++row, in += stride) {
        uint8_t* out = storedRow(t, h, row);
        if (h.bitFields) {
            if (plainBgra)
                pixel_rows::bgraToRgba(in, out, w);
            else
                decodeBitFields(in, out, w, h.bits / 8, channels.get(), components);
            continue;
        }
        switch (h.bits) {
        case 32:
            pixel_rows::bgraToRgba(in, out, w);
            break;
        case 24:
            if (components == 4)
                pixel_rows::bgrToRgbx(in, out, w);
            else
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

bool oneRunOfBits(uint32_t m)
{
    if (m == 0)
        return true;
    const uint32_t run = m >> __builtin_ctz(m);
    return (run & (run + 1)) == 0;
}

// The masks of a bit-field file: R, G and B not all zero, each one run of
// bits inside the pixel, no two sharing a bit.
bool checkMasks(const uint32_t (&m)[4], int bits, const std::string& name)
{
    for (int k = 0; k < 4; ++k) {
        if (bits == 16 && m[k] > 0xFFFF) {
            postRefusal("BmpLoader", name, "mask 0x%08x beyond 16 bits", m[k]);
            return false;
        }
        if (!oneRunOfBits(m[k])) {
            postRefusal("BmpLoader", name, "mask 0x%08x not one run of bits", m[k]);
            return false;
        }
        for (int j = 0; j < k; ++j)
            if (m[j] & m[k]) {
                postRefusal("BmpLoader", name, "masks 0x%08x and 0x%08x overlap", m[j], m[k]);
                return false;
            }
    }
    if ((m[0] | m[1] | m[2]) == 0) {
        postRefusal("BmpLoader", name, "no colour masks");
        return false;
    }
    return true;
}

// The info header's fields; false, with the reason posted, for a file this
// loader does not read.
bool readHeader(const uint8_t* file, int fileLength, const std::string& name, Header& h, size_t& tableStart,
                uint32_t& colorsUsed)
{
    if (fileLength < fileHeaderSize + 4) {
        postRefusal("BmpLoader", name, "file of %d bytes", fileLength);
        return false;
    }
    if (readLe16(file) != 0x4D42) {
        postRefusal("BmpLoader", name, "no BM signature");
        return false;
    }
    const uint32_t infoSize = readLe32(file + 14);
    switch (infoSize) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        break;
    default:
        postRefusal("BmpLoader", name, "info header of %u bytes", infoSize);
        return false;
    }
    h.infoSize = static_cast<int>(infoSize);
    if (fileLength < fileHeaderSize + h.infoSize) {
        postRefusal("BmpLoader", name, "info header cut");
        return false;
    }
    const uint8_t* info = file + fileHeaderSize;
    int planes;
    int32_t height;
    if (h.infoSize == 12) {
        h.width = readLe16(info + 4);
        height = static_cast<int32_t>(readLe16(info + 6));
        planes = readLe16(info + 8);
        h.bits = readLe16(info + 10);
        h.compression = 0;
        colorsUsed = 0;
    } else {
        h.width = static_cast<int32_t>(readLe32(info + 4));
        height = static_cast<int32_t>(readLe32(info + 8));
        planes = readLe16(info + 12);
        h.bits = readLe16(info + 14);
        // The 16-byte OS/2 header stops after the bit count.
        h.compression = h.infoSize >= 40 ? static_cast<int>(std::min<uint32_t>(readLe32(info + 16), INT_MAX)) : 0;
        colorsUsed = h.infoSize >= 40 ? readLe32(info + 32) : 0;
    }
    h.pixelOffset = readLe32(file + 10);
    if (planes != 1) {
        postRefusal("BmpLoader", name, "%d planes", planes);
        return false;
    }
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        postRefusal("BmpLoader", name, "%d bits per pixel", h.bits);
        return false;
    }
    // OS/2 2.x gives 3 and 4 other meanings than Windows does.
    const bool os2 = h.infoSize == 64;
    const int c = h.compression;
    if (os2 && (c == 3 || c == 4)) {
        postRefusal("BmpLoader", name, "OS/2 %s compression", c == 3 ? "Huffman" : "RLE24");
        return false;
    }
    if (c == 4 || c == 5) {
        postRefusal("BmpLoader", name, "%s data (compression %d)", c == 4 ? "JPEG" : "PNG", c);
        return false;
    }
    if (c > 6 || (os2 && c > 2)) {
        postRefusal("BmpLoader", name, "compression %d", c);
        return false;
    }
    if ((c == 1 && h.bits != 8) || (c == 2 && h.bits != 4)) {
        postRefusal("BmpLoader", name, "RLE%d with %d bits", c == 1 ? 8 : 4, h.bits);
        return false;
    }
    h.bitFields = c == 3 || c == 6;
    if (h.bitFields && h.bits != 16 && h.bits != 32) {
        postRefusal("BmpLoader", name, "bit fields with %d bits", h.bits);
        return false;
    }

    h.topDown = height < 0;
    if (height == INT32_MIN) {
        postRefusal("BmpLoader", name, "height %d", height);
        return false;
    }
    // Run-length files are bottom-up by definition.
    if (h.topDown && (c == 1 || c == 2)) {
        postRefusal("BmpLoader", name, "top-down RLE");
        return false;
    }
    h.height = h.topDown ? -height : height;
    if (h.width <= 0 || h.height <= 0) {
        postRefusal("BmpLoader", name, "size %dx%d", h.width, h.height);
        return false;
    }
    if (h.width > maxTextureDimension || h.height > maxTextureDimension) {
        postRefusal("BmpLoader", name, "side %d over %d", std::max(h.width, h.height), maxTextureDimension);
        return false;
    }

    // Masks: those the header holds where it holds them (R, G, B at 40, A at
    // 52), the rest in the bytes after it.
    tableStart = fileHeaderSize + static_cast<size_t>(h.infoSize);
    std::fill(h.masks, h.masks + 4, 0);
    if (h.bitFields) {
        const int wanted = c == 6 ? 4 : 3;
        const int inHeader = h.infoSize >= 52 && !os2 ? std::min(4, (h.infoSize - 40) / 4) : 0;
        const int kept = std::max(wanted, inHeader);
        const size_t after = static_cast<size_t>(std::max(0, wanted - inHeader)) * 4;
        if (static_cast<size_t>(fileLength) < tableStart + after) {
            postRefusal("BmpLoader", name, "bit masks cut");
            return false;
        }
        for (int k = 0; k < kept; ++k)
            h.masks[k] = readLe32(file + fileHeaderSize + 40 + 4 * k);
        tableStart += after;
        if (!checkMasks(h.masks, h.bits, name))
            return false;
    } else if (h.bits == 16) {
        h.bitFields = true;
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    }
    return true;
}

}  // namespace

// Out of memory is a refusal like any other.
Texture* BmpLoader::load(DataBuffer* buffer)
try {
    return decode(buffer, false);
} catch (const std::bad_alloc&) {
    postRefusal("BmpLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

Texture* BmpLoader::loadForUpload(DataBuffer* buffer)
try {
    return decode(buffer, true);
} catch (const std::bad_alloc&) {
    postRefusal("BmpLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

Texture* BmpLoader::decode(DataBuffer* buffer, bool forUpload)
{
    // The whole file is in the buffer, cursor at 0.
    const std::string& name = buffer->getFileName();
    const int fileLength = buffer->getLength();
    const uint8_t* file = buffer->getPtr(0);
    Header h;
    size_t tableStart = 0;
    uint32_t used = 0;
    if (!file || !readHeader(file, fileLength, name, h, tableStart, used))
        return nullptr;
    const int components = h.bitFields ? (h.masks[3] ? 4 : 3) : h.bits == 32 ? 4 : 3;
    // Straight to GL, 24-bit rows become R, G, B and padding, which the
    // driver stores faster than 3-byte pixels.
    const bool padded = forUpload && h.bits == 24 && h.compression == 0;

    // The colour table is taken as 2^bits entries; a file need only hold as
    // many as its colours-used field names. Slots it does not fill are zero.
    uint8_t palette[256][4] = {};
    if (h.bits <= 8) {
        const uint32_t entries = 1u << h.bits;
        const uint32_t needed = used > 0 && used < entries ? used : entries;
        const size_t entryBytes = h.infoSize == 12 ? 3 : 4;
        const size_t room = static_cast<size_t>(fileLength) > tableStart ? static_cast<size_t>(fileLength) - tableStart : 0;
        const uint32_t present = static_cast<uint32_t>(std::min<size_t>(room / entryBytes, 256));
        if (present < needed) {
            postRefusal("BmpLoader", name, "colour table cut: %u of %u entries", present, needed);
            return nullptr;
        }
        for (uint32_t i = 0; i < entries && i < present; ++i) {
            const uint8_t* e = file + tableStart + entryBytes * i;
            palette[i][0] = e[2];
            palette[i][1] = e[1];
            palette[i][2] = e[0];
            palette[i][3] = 255;
        }
    }

    const int pixelStart = buffer->seekAbs(static_cast<int>(std::min<uint32_t>(h.pixelOffset, INT32_MAX)));
    const uint8_t* pixels = buffer->getPtr();
    const size_t available = static_cast<size_t>(buffer->getLength() - pixelStart);

    if (h.compression != 1 && h.compression != 2) {
        const size_t rowBits = static_cast<size_t>(h.width) * static_cast<size_t>(h.bits);
        const size_t stride = ((rowBits + 31) / 32) * 4;
        if (stride * static_cast<size_t>(h.height) > available) {
            postRefusal("BmpLoader", name, "pixel data cut: %zu of %zu bytes", available,
                        stride * static_cast<size_t>(h.height));
            return nullptr;
        }
        // Every row is there and decodeRows writes each whole.
        std::unique_ptr<Texture> t(new Texture(h.width, h.height, padded ? 4 : components, Texture::Init::Uncleared));
        if (!t->getData()) {
            postRefusal("BmpLoader", name, "no memory for %dx%d", h.width, h.height);
            return nullptr;
        }
        decodeRows(pixels, stride, h, palette, *t);
        if (padded)
            t->uploadAsRgb();
        return t.release();
    }

    // Two stream bytes write at most 255 pixels; beyond the allowance an
    // image needs a stream that could write it.
    const size_t pixelCount = static_cast<size_t>(h.width) * static_cast<size_t>(h.height);
    if (textureByteSize(h.width, h.height, components) > decoderMemoryAllowance && 2 * pixelCount > 255 * available) {
        postRefusal("BmpLoader", name, "RLE stream of %zu bytes for %dx%d pixels", available, h.width, h.height);
        return nullptr;
    }
    std::unique_ptr<Texture> t(new Texture(h.width, h.height, components));
    if (!t->getData()) {
        postRefusal("BmpLoader", name, "no memory for %dx%d", h.width, h.height);
        return nullptr;
    }
    uint32_t rgba[256];
    for (int i = 0; i < 256; ++i)
        rgba[i] = makeRgba(palette[i][0], palette[i][1], palette[i][2], palette[i][3]);
    if (!decodeRle(pixels, pixels + available, h.compression == 2, h, rgba, *t)) {
        postRefusal("BmpLoader", name, "RLE stream ends before its end of bitmap");
        return nullptr;
    }
    return t.release();
}

}  // namespace driftglow
