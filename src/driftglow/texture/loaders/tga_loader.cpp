// TGA: an 18-byte header, the image ID, the colour map, then rows (bottom
// first unless descriptor bit 5 is set; each row right to left when bit 4
// is) either raw or as run/raw packets that may cross row ends. 15- and
// 16-bit values are 5-5-5 words, blue lowest, widened by repeating their top
// bits; the attribute bit is not alpha, since most writers leave it clear.
// 16-bit greyscale is grey plus alpha. A pixel value v of a colour-mapped
// image selects map entry v - first index (header bytes 3-4). Greyscale
// images read grey whatever colour map they declare; the map is passed over.
//
// Refused, with a reason posted: image types other than 1-3 and 9-11 (0
// holds no image), pixel depths other than 8, 15, 16, 24 and 32, a zero
// side or one over 16384, and an ID, colour map or pixel data that the file
// does not hold. Sizes are checked against the file before anything is
// allocated: raw data must hold every pixel, packets at least the pixels
// they could encode (128 per packet).
#include <driftglow/texture/loaders/tga_loader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/texture/internal/pixel_rows.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

constexpr int headerSize = 18;

// Bgrx24: 24-bit values into R, G, B and a padding byte.
enum class Kind { Palette8, Bgr24, Bgrx24, Bgra32, Rgb555, GreyAlpha16 };

struct Decoder {
    Kind kind;

    int bytesPerValue;
    int components;
    uint8_t palette[256][4];

    // n pixel values from in (n * bytesPerValue bytes, checked by the caller).
    void convert(const uint8_t* in, uint8_t* out, int n) const
    {
        switch (kind) {
        case Kind::Bgr24:
            pixel_rows::bgrToRgb(in, out, n);
            break;
        case Kind::Bgrx24:
            pixel_rows::bgrToRgbx(in, out, n);
            break;
        case Kind::Bgra32:
            pixel_rows::bgraToRgba(in, out, n);
            break;
        case Kind::Palette8:
            for (int i = 0; i < n; ++i, out += components)
                pixel_rows::storePixel(palette[in[i]], out, components);
            break;
        case Kind::Rgb555:
            for (int i = 0; i < n; ++i, in += 2, out += 3) {
                const unsigned v = readLe16(in);
                out[0] = pixel_rows::widen5((v >> 10) & 31);
                out[1] = pixel_rows::widen5((v >> 5) & 31);
                out[2] = pixel_rows::widen5(v & 31);
            }
            break;
        case Kind::GreyAlpha16:
            for (int i = 0; i < n; ++i, in += 2, out += 3)
                out[0] = out[1] = out[2] = in[0];
            break;
        }
    }
};

// Pixel value v selects map entry v - first; values outside the map stay
// black (all zero).
void readColourMap(const uint8_t* map, int first, int length, int entryBits, Decoder& d)
{
    const int entryBytes = (entryBits + 7) / 8;
    for (int v = first; v < std::min(first + length, 256); ++v) {
        const uint8_t* e = map + (v - first) * entryBytes;
        uint8_t* slot = d.palette[v];
        if (entryBits == 24 || entryBits == 32) {
            slot[0] = e[2];
            slot[1] = e[1];
            slot[2] = e[0];
            slot[3] = entryBits == 32 ? e[3] : 255;
        } else if (entryBits == 15 || entryBits == 16) {
            const unsigned v = readLe16(e);
            slot[0] = pixel_rows::widen5((v >> 10) & 31);
            slot[1] = pixel_rows::widen5((v >> 5) & 31);
            slot[2] = pixel_rows::widen5(v & 31);
            slot[3] = 255;
        }
    }
}

// Rows go to the texture bottom first; a right-to-left file's row is turned
// round in place once it is complete.
class RowWriter {
public:
    RowWriter(Texture& t, bool topFirst, bool rightToLeft)
        : t(t), topFirst(topFirst), rightToLeft(rightToLeft), w(t.getWidth()), h(t.getHeight())
    {
        start();
    }
    bool done() const { return row >= h; }
    long long pixelsLeft() const { return static_cast<long long>(h - row) * w - x; }
    // Room left in the current row.
    int room() const { return w - x; }
    uint8_t* at() const { return out + static_cast<size_t>(x) * static_cast<size_t>(t.getNumComponents()); }
    void advance(int n)
    {
        x += n;
        if (x == w) {
            if (rightToLeft)
                pixel_rows::reversePixels(out, w, t.getNumComponents());
            ++row;
            x = 0;
            start();
        }
    }

private:
    void start()
    {
        if (row < h)
            out = t.rowPtr(topFirst ? h - 1 - row : row);
    }
    Texture& t;
    bool topFirst;
    bool rightToLeft;
    int w, h;
    int row = 0, x = 0;
    uint8_t* out = nullptr;
};

bool decodeRle(const uint8_t* p, const uint8_t* end, const Decoder& d, RowWriter& rows)
{
    const int bpv = d.bytesPerValue;
    const int nc = d.components;
    while (!rows.done()) {
        if (p >= end)
            return false;
        const unsigned header = *p++;
        int count = static_cast<int>(header & 0x7F) + 1;
        if (header & 0x80) {
            if (end - p < bpv)
                return false;
            uint8_t pixel[4];
            d.convert(p, pixel, 1);
            p += bpv;
            while (count > 0 && !rows.done()) {
                const int n = std::min(count, rows.room());
                uint8_t* out = rows.at();
                if (nc == 4) {
                    for (int i = 0; i < n; ++i, out += 4)
                        std::memcpy(out, pixel, 4);
                } else {
                    for (int i = 0; i < n; ++i, out += 3)
                        std::memcpy(out, pixel, 3);
                }
                rows.advance(n);
                count -= n;
            }
        } else {
            // Values past the image's last pixel are never needed.
            count = static_cast<int>(std::min<long long>(count, rows.pixelsLeft()));
            if (end - p < static_cast<long long>(count) * bpv)
                return false;
            while (count > 0) {
                const int n = std::min(count, rows.room());
                d.convert(p, rows.at(), n);
                p += static_cast<size_t>(n) * static_cast<size_t>(bpv);
                rows.advance(n);
                count -= n;
            }
        }
    }
    return true;
}

}  // namespace

// Out of memory is a refusal like any other.
Texture* TgaLoader::load(DataBuffer* buffer)
try {
    return decode(buffer, false);
} catch (const std::bad_alloc&) {
    postRefusal("TgaLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

Texture* TgaLoader::loadForUpload(DataBuffer* buffer)
try {
    return decode(buffer, true);
} catch (const std::bad_alloc&) {
    postRefusal("TgaLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

Texture* TgaLoader::decode(DataBuffer* buffer, bool forUpload)
{
    const std::string& name = buffer->getFileName();
    const int fileLength = buffer->getLength();
    if (fileLength < headerSize) {
        postRefusal("TgaLoader", name, "file of %d bytes", fileLength);
        return nullptr;
    }
    const uint8_t* file = buffer->getPtr(0);
    const int type = file[2];
    const int mapFirst = readLe16(file + 3);
    const int mapLength = readLe16(file + 5);
    const int mapBits = file[7];
    const int width = readLe16(file + 12);
    const int height = readLe16(file + 14);
    const int depth = file[16];
    const bool topFirst = (file[17] & 0x20) != 0;
    const bool rightToLeft = (file[17] & 0x10) != 0;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) {
        postRefusal("TgaLoader", name, "image type %d", type);
        return nullptr;
    }
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) {
        postRefusal("TgaLoader", name, "pixel depth %d", depth);
        return nullptr;
    }

    auto d = std::make_unique<Decoder>();
    std::memset(d->palette, 0, sizeof d->palette);
    const bool greyscale = type == 3 || type == 11;
    const bool mapped = type == 1 || type == 9;
    d->components = (depth == 32 || (mapped && depth == 8 && mapBits == 32)) ? 4 : 3;
    d->bytesPerValue = (depth + 7) / 8;
    d->kind = depth == 8    ? Kind::Palette8
            : depth == 24   ? Kind::Bgr24
            : depth == 32   ? Kind::Bgra32
            : greyscale && depth == 16 ? Kind::GreyAlpha16
                            : Kind::Rgb555;
    // Straight to GL, 24-bit values become R, G, B and padding, which the
    // driver stores faster than 3-byte pixels.
    const bool padded = forUpload && d->kind == Kind::Bgr24;
    if (padded) {
        d->kind = Kind::Bgrx24;
        d->components = 4;
    }
    if (width == 0 || height == 0) {
        postRefusal("TgaLoader", name, "size %dx%d", width, height);
        return nullptr;
    }
    if (width > maxTextureDimension || height > maxTextureDimension) {
        postRefusal("TgaLoader", name, "side %d over %d", std::max(width, height), maxTextureDimension);
        return nullptr;
    }

    const size_t mapStart = headerSize + size_t{file[0]};
    const size_t pixelStart = mapStart + static_cast<size_t>(mapLength) * static_cast<size_t>((mapBits + 7) / 8);
    if (pixelStart > static_cast<size_t>(fileLength)) {
        postRefusal("TgaLoader", name, "%s cut", mapLength > 0 ? "colour map" : "image ID");
        return nullptr;
    }
    // The grey ramp belongs to greyscale images whatever map they declare.
    if (mapped)
        readColourMap(file + mapStart, mapFirst, mapLength, mapBits, *d);
    else if (depth == 8 && (greyscale || mapBits == 0))
        for (int i = 0; i < 256; ++i)
            std::memset(d->palette[i], i, 4);

    const uint8_t* pixels = file + pixelStart;
    const size_t available = static_cast<size_t>(fileLength) - pixelStart;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t bpv = static_cast<size_t>(d->bytesPerValue);
    const bool rle = type >= 9;
    // The most pixels the data could encode: raw bytes, or 128 per run packet.
    const size_t encodable = rle ? (available + bpv) / (1 + bpv) * 128 : available / bpv;
    if (count > encodable) {
        postRefusal("TgaLoader", name, "%zu bytes of %s cannot hold %dx%d pixels", available,
                    rle ? "packets" : "pixel data", width, height);
        return nullptr;
    }

    // Raw data covers every pixel, and run-length data that ends early is
    // refused, so every byte is written before the texture is returned.
    std::unique_ptr<Texture> t(new Texture(width, height, d->components, Texture::Init::Uncleared));
    if (!t->getData()) {
        postRefusal("TgaLoader", name, "no memory for %dx%d", width, height);
        return nullptr;
    }
    if (padded)
        t->uploadAsRgb();
    RowWriter rows(*t, topFirst, rightToLeft);
    if (rle) {
        if (!decodeRle(pixels, pixels + available, *d, rows)) {
            postRefusal("TgaLoader", name, "packets end before the last pixel");
            return nullptr;
        }
    } else if (!topFirst && !rightToLeft) {
        // Bottom row first, as the texture holds them: one pass over all
        // rows (a call per row cost a tenth of a 256x256 load).
        d->convert(pixels, t->getData(), width * height);
    } else {
        for (int r = 0; r < height; ++r, pixels += static_cast<size_t>(width) * bpv) {
            d->convert(pixels, rows.at(), width);
            rows.advance(width);
        }
    }
    return t.release();
}

}  // namespace driftglow
