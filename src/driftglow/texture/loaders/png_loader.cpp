// PNG glue: a read callback over the memory buffer ("Read error" when the
// file is cut short), 16-bit samples stripped to 8 (or, after
// setKeepSixteenBitPng(true), kept in native byte order in a 16-bit
// texture) and packed samples unpacked (greyscale scaled to 0..255), no
// other transformation:
// transparency and gamma are not applied. RGB, RGBA and greyscale rows are
// decoded straight into the texture, bottom row first; palette and
// greyscale-with-alpha rows go through one temporary block. Greyscale with
// alpha keeps its grey, so it gives the same texture as its opaque twin.
// Sides over maxTextureDimension are refused before libpng starts; so is
// anything libpng reports as an error, with its text as the reason. Most
// files take the fast path (internal/png_fast_path.h) and never reach
// libpng; whatever that path declines, errors included, is decoded here.
#include <driftglow/texture/loaders/png_loader.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <driftglow/core/internal/load_scope.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/internal/png_fast_path.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

std::atomic<bool> keepSixteenBits{false};

struct Source {
    const png_byte* next;
    size_t left;
};

void readCallback(png_structp png, png_bytep out, size_t n)
{
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    if (n > source->left)
        png_error(png, "Read error");
    std::memcpy(out, source->next, n);
    source->next += n;
    source->left -= n;
}

// What a longjmp out of libpng must release; changed after setjmp, so volatile.
struct Owned {
    Texture* volatile texture = nullptr;
    png_bytep volatile scratch = nullptr;
    png_bytepp volatile rows = nullptr;
};

int componentsFor(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 1;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 0;
    }
}

// The limits and options of one read. Some calls allocate, and libpng
// reports a failed allocation with png_error: they run after the setjmp.
void configure(png_structp png)
{
    // Beyond the image rows (at most twice the texture, in the scratch
    // block) libpng may only hold chunks of a bounded size and number.
    png_set_user_limits(png, maxTextureDimension, maxTextureDimension);
    png_set_chunk_malloc_max(png, decoderMemoryAllowance);
    png_set_chunk_cache_max(png, 256);
    // Nothing here applies an ancillary chunk, and libpng allocates a
    // chunk's claimed length before it reads the data (a chunk past the
    // limit above is only a warning): skip them all unread.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Mutated inputs almost never keep their chunk CRCs or zlib checksums:
    // the fuzz build reads past both so that the mutations reach the parser.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
}

Texture* decode(png_structp png, png_infop info, Source& source, Owned& owned)
{
    configure(png);
    png_set_read_fn(png, &source, readCallback);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int components = componentsFor(colourType);
    const std::string& name = *static_cast<const std::string*>(png_get_error_ptr(png));
    if (components == 0) {
        postRefusal("PngLoader", name, "colour type %d unsupported", colourType);
        return nullptr;
    }
    if (width > static_cast<png_uint_32>(maxTextureDimension) || height > static_cast<png_uint_32>(maxTextureDimension)) {
        postRefusal("PngLoader", name, "side %u over %d", std::max(width, height), maxTextureDimension);
        return nullptr;
    }
    // 16-bit samples stay 16 bits when the program asked for it; the
    // component counts are the 8-bit path's.
    const bool wide = png_get_bit_depth(png, info) == 16 && keepSixteenBitPng();
    const ComponentType type = wide ? ComponentType::UnsignedShort : ComponentType::UnsignedByte;
    if (textureByteSize(static_cast<int>(width), static_cast<int>(height), components, type) == 0) {
        postRefusal("PngLoader", name, "%ux%u pixels over the texture limit", width, height);
        return nullptr;
    }
    if (!withinImagePixelBudget("PngLoader", name, width, height))
        return nullptr;
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    if (wide)
        png_set_swap(png);  // PNG's samples are big-endian, GL's are the machine's
    else
        png_set_strip_16(png);
    png_set_packing(png);
    if (colourType == PNG_COLOR_TYPE_GRAY)
        png_set_expand_gray_1_2_4_to_8(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t samples = (colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : colourType == PNG_COLOR_TYPE_PALETTE ? 1 : components) *
                           static_cast<size_t>(componentBytes(type));
    if (rowBytes != static_cast<size_t>(w) * samples) {
        postRefusal("PngLoader", name, "rows of %zu bytes where %zu were expected", rowBytes,
                    static_cast<size_t>(w) * samples);
        return nullptr;
    }

    // png_read_image writes every row, or jumps back and the texture goes.
    // Interlaced rows decoded in place arrive in seven passes over the image.
    const bool direct = colourType != PNG_COLOR_TYPE_PALETTE && colourType != PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool passes = direct && png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // No exception may pass the setjmp in load: it would skip the clean-up.
    Texture* texture = new (std::nothrow)
        Texture(w, h, components, type, passes ? Texture::Init::UnclearedScattered : Texture::Init::Uncleared);
    owned.texture = texture;
    if (!texture || !texture->getData()) {
        postRefusal("PngLoader", name, "no memory for a %dx%d texture", w, h);
        return nullptr;
    }
    png_bytepp rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * static_cast<size_t>(h)));
    owned.rows = rows;
    if (!rows) {
        postRefusal("PngLoader", name, "no memory for the row table");
        return nullptr;
    }
    png_bytep scratch = nullptr;
    if (!direct) {
        scratch = static_cast<png_bytep>(std::malloc(rowBytes * static_cast<size_t>(h)));
        owned.scratch = scratch;
        if (!scratch) {
            postRefusal("PngLoader", name, "no memory for the decoded rows");
            return nullptr;
        }
    }
    // PNG rows run top to bottom; the texture's row 0 is the bottom.
    for (int i = 0; i < h; ++i)
        rows[i] = direct ? texture->rowPtr(h - 1 - i) : scratch + rowBytes * static_cast<size_t>(i);
    png_read_image(png, rows);

    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &palette, &count))
            count = 0;
        for (int i = 0; i < h; ++i) {
            const png_byte* in = rows[i];
            unsigned char* out = texture->rowPtr(h - 1 - i);
            for (int x = 0; x < w; ++x, out += 3) {
                if (in[x] < count) {
                    out[0] = palette[in[x]].red;
                    out[1] = palette[in[x]].green;
                    out[2] = palette[in[x]].blue;
                } else {
                    out[0] = out[1] = out[2] = 0;
                }
            }
        }
    } else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA && wide) {
        for (int i = 0; i < h; ++i) {
            const png_byte* in = rows[i];
            unsigned char* out = texture->rowPtr(h - 1 - i);
            for (int x = 0; x < w; ++x)
                std::memcpy(out + 2 * x, in + 4 * x, 2);
        }
    } else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        for (int i = 0; i < h; ++i) {
            const png_byte* in = rows[i];
            unsigned char* out = texture->rowPtr(h - 1 - i);
            for (int x = 0; x < w; ++x)
                out[x] = in[2 * x];
        }
    }
    png_read_end(png, nullptr);
    owned.texture = nullptr;
    return texture;
}

// libpng's texts go where the program says; an error also names the file
// refused (the error pointer carries the buffer's name).
void pngError(png_structp png, png_const_charp text)
{
    postMessage(MessageKind::Library, "libpng error: %s\n", text);
    if (const auto* name = static_cast<const std::string*>(png_get_error_ptr(png)))
        postRefusal("PngLoader", *name, "%s", text);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp text) { postMessage(MessageKind::Library, "libpng warning: %s\n", text); }

}  // namespace

void setKeepSixteenBitPng(bool keep) { keepSixteenBits.store(keep, std::memory_order_relaxed); }

bool keepSixteenBitPng() { return keepSixteenBits.load(std::memory_order_relaxed); }

Texture* PngLoader::load(DataBuffer* buffer)
{
    if (buffer->getLength() < 8 || png_sig_cmp(buffer->getPtr(0), 0, 8) != 0) {
        postRefusal("PngLoader", buffer->getFileName(), "not a PNG file");
        return nullptr;
    }
    // The header is the first chunk: a side past the limit is refused here
    // with its size (libpng's own limit check only says "Invalid IHDR data").
    if (buffer->getLength() >= 24 && std::memcmp(buffer->getPtr(12), "IHDR", 4) == 0) {
        const auto be32 = [](const unsigned char* p) {
            return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                   static_cast<uint32_t>(p[2]) << 8 | p[3];
        };
        const uint32_t side = std::max(be32(buffer->getPtr(16)), be32(buffer->getPtr(20)));
        if (side > static_cast<uint32_t>(maxTextureDimension)) {
            postRefusal("PngLoader", buffer->getFileName(), "side %u over %d", side, maxTextureDimension);
            return nullptr;
        }
    }
    if (Texture* fast = decodePngFast(buffer->getPtr(0), static_cast<size_t>(buffer->getLength())))
        return fast;
    return decodePngWithLibpng(buffer);
}

Texture* decodePngWithLibpng(DataBuffer* buffer)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING,
        const_cast<std::string*>(&buffer->getFileName()), pngError, pngWarning);
    if (!png) {
        markLoadStatus(LoadStatus::OutOfMemory);  // libpng's only reason to fail here
        postRefusal("PngLoader", buffer->getFileName(), "libpng could not start");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        markLoadStatus(LoadStatus::OutOfMemory);
        postRefusal("PngLoader", buffer->getFileName(), "libpng could not start");
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    Source source{buffer->getPtr(0), static_cast<size_t>(buffer->getLength())};
    Owned owned;
    Texture* volatile result = nullptr;
    if (setjmp(png_jmpbuf(png)) == 0)
        result = decode(png, info, source, owned);
    delete owned.texture;
    std::free(owned.scratch);
    std::free(owned.rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

}  // namespace driftglow
