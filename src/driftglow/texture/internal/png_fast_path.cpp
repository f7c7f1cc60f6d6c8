// The PNG fast path: 8-bit grey, RGB, palette, grey-with-alpha and RGBA
// images, not interlaced. Walks the chunks itself (every chunk's CRC
// checked, as libpng checks them), takes IHDR, PLTE, the IDAT run and IEND
// and skips ancillary chunks unread as the loader asks libpng to, inflates
// the IDAT data in one call to libdeflate (Adler-32 checked; the stream must
// fill the rows exactly and end exactly at the last IDAT byte) and unfilters
// the rows into the texture, bottom row first. Anything else, and every
// fault, it leaves to libpng, which then says what is wrong in its own words:
// an unknown critical chunk, a chunk out of order or past the chunk limit,
// a palette index past the palette, a zlib window smaller than the rows
// (zlib refuses distances past it, libdeflate does not), a size outside the
// loader's limits. Every size is bounded by maxTextureDimension before it
// is multiplied, and the gathered IDAT bytes by the rows they must make.
#include <driftglow/texture/internal/png_fast_path.h>

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

uint32_t be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr uint32_t chunkName(const char (&n)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(n[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(n[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(n[2])) << 8 | static_cast<unsigned char>(n[3]);
}

struct Header {
    uint32_t width = 0, height = 0;
    int colourType = 0;
    int samples = 0;     // bytes per pixel in the file's rows
    int components = 0;  // of the texture
};

struct Chunks {
    Header header;
    const unsigned char* palette = nullptr;
    int paletteCount = 0;
    // The IDAT run: the first chunk's data, and the total over all of them.
    const unsigned char* firstIdat = nullptr;
    size_t idatBytes = 0;
    int idatChunks = 0;
    size_t idatStart = 0, idatEnd = 0;  // file offsets of the run's first and past its last chunk
};

bool readHeader(const unsigned char* d, Header& h)
{
    h.width = be32(d);
    h.height = be32(d + 4);
    const int depth = d[8];
    h.colourType = d[9];
    if (depth != 8 || d[10] != 0 || d[11] != 0 || d[12] != 0)
        return false;
    if (h.width == 0 || h.height == 0 || h.width > static_cast<uint32_t>(maxTextureDimension) ||
        h.height > static_cast<uint32_t>(maxTextureDimension))
        return false;
    switch (h.colourType) {
    case 0: h.samples = 1, h.components = 1; break;
    case 2: h.samples = 3, h.components = 3; break;
    case 3: h.samples = 1, h.components = 3; break;
    case 4: h.samples = 2, h.components = 1; break;
    case 6: h.samples = 4, h.components = 4; break;
    default: return false;
    }
    return true;
}

// The chunk walk, from the signature to IEND. False for anything libpng
// must see.
bool walk(const unsigned char* bytes, size_t size, Chunks& out)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0)
        return false;
    enum { BeforeIdat, InIdat, AfterIdat } state = BeforeIdat;
    bool first = true;
    for (size_t pos = 8;;) {
        if (size - pos < 12)
            return false;
        const uint32_t length = be32(bytes + pos);
        // libpng's own limit for a chunk (IDAT may be longer there, never
        // shorter), and CRCs are computed over bytes that are in the file.
        if (length > decoderMemoryAllowance || size - pos - 12 < length)
            return false;
        const unsigned char* type = bytes + pos + 4;
        const unsigned char* data = type + 4;
        if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
            return false;
        if (libdeflate_crc32(0, type, length + 4) != be32(data + length))
            return false;
        const uint32_t name = be32(type);
        if (first) {
            if (name != chunkName("IHDR") || length != 13 || !readHeader(data, out.header))
                return false;
            first = false;
        } else if (name == chunkName("IDAT")) {
            if (state == AfterIdat || (out.header.colourType == 3 && !out.palette))
                return false;
            if (state == BeforeIdat) {
                out.firstIdat = data;
                out.idatStart = pos;
            }
            state = InIdat;
            out.idatBytes += length;
            ++out.idatChunks;
            out.idatEnd = pos + 12 + length;
        } else if (name == chunkName("PLTE")) {
            if (out.header.colourType != 3 || out.palette || state != BeforeIdat || length == 0 || length % 3 != 0 ||
                length > 3 * 256)
                return false;
            out.palette = data;
            out.paletteCount = static_cast<int>(length / 3);
        } else if (name == chunkName("IEND")) {
            return length == 0 && state != BeforeIdat;
        } else if (!(type[0] & 0x20) || name == chunkName("IHDR")) {
            return false;  // critical: libpng's to judge
        } else if (state == InIdat) {
            state = AfterIdat;
        }
        pos += 12 + static_cast<size_t>(length);
    }
}

// ---- unfiltering, one row: `prior` is the row above (null for the first)

inline unsigned char paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// out = in + prior, byte by byte; out may be in itself. Spelled out in
// 16-byte steps: the compiler cannot tell that out overlaps neither.
inline void addRows(const unsigned char* in, const unsigned char* prior, unsigned char* out, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < n; ++i)
        out[i] = static_cast<unsigned char>(in[i] + prior[i]);
}

template <int bpp>
bool unfilterRow(int filter, const unsigned char* in, unsigned char* out, const unsigned char* prior, size_t n)
{
    switch (filter) {
    case 0:
        if (out != in)
            std::memcpy(out, in, n);
        return true;
    case 1:
        for (size_t i = 0; i < bpp && i < n; ++i)
            out[i] = in[i];
        for (size_t i = bpp; i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] + out[i - bpp]);
        return true;
    case 2:
        if (!prior) {
            if (out != in)
                std::memcpy(out, in, n);
            return true;
        }
        addRows(in, prior, out, n);
        return true;
    case 3:
        if (!prior) {
            for (size_t i = 0; i < bpp && i < n; ++i)
                out[i] = in[i];
            for (size_t i = bpp; i < n; ++i)
                out[i] = static_cast<unsigned char>(in[i] + (out[i - bpp] >> 1));
            return true;
        }
        for (size_t i = 0; i < bpp && i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] + ((out[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        if (!prior) {
            for (size_t i = 0; i < bpp && i < n; ++i)
                out[i] = in[i];
            for (size_t i = bpp; i < n; ++i)
                out[i] = static_cast<unsigned char>(in[i] + out[i - bpp]);
            return true;
        }
        for (size_t i = 0; i < bpp && i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] + prior[i]);
        for (size_t i = bpp; i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] + paeth(out[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default:
        return false;  // libpng: "bad adaptive filter value"
    }
}

#if defined(__SSE2__)
// Rows of 3- and 4-byte pixels, a pixel at a time in one register: the
// byte loops above carry a dependency from each byte to the next pixel's
// and ran at a third of libdeflate's pace. A 3-byte pixel is loaded and
// stored as 4 bytes but for the row's last one, whose fourth byte would be
// past the row (in the texture: the first byte of a row already written).
template <int bpp>
__m128i loadPixel(const unsigned char* p, bool last)
{
    uint32_t v = 0;
    if (bpp == 3 && last)
        v = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    else
        std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int bpp>
void storePixel(unsigned char* p, __m128i x, bool last)
{
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    if (bpp == 3 && last) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// One Paeth pixel: a, b and c in 16-bit lanes, the filtered bytes in the
// low lanes of `in`; the predictor as the PNG book has it.
inline __m128i paethPixel(__m128i a16, __m128i b16, __m128i c16, __m128i in)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pa0 = _mm_sub_epi16(b16, c16);  // p - a
    const __m128i pb0 = _mm_sub_epi16(a16, c16);  // p - b
    const __m128i pc0 = _mm_add_epi16(pa0, pb0);  // p - c
    const __m128i pa = _mm_max_epi16(pa0, _mm_sub_epi16(zero, pa0));
    const __m128i pb = _mm_max_epi16(pb0, _mm_sub_epi16(zero, pb0));
    const __m128i pc = _mm_max_epi16(pc0, _mm_sub_epi16(zero, pc0));
    const __m128i bOverC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(bOverC, c16), _mm_andnot_si128(bOverC, b16));
    const __m128i aOver = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i pred = _mm_or_si128(_mm_and_si128(aOver, bc), _mm_andnot_si128(aOver, a16));
    return _mm_add_epi8(in, _mm_packus_epi16(pred, pred));
}

// Two Paeth rows at once, the second a pixel behind the first, whose
// outputs it takes from registers: each row's pixels wait on the one
// before (a dozen dependent steps), and the two chains overlap.
template <int bpp>
void paethTwoRows(const unsigned char* in0, unsigned char* out0, const unsigned char* prior0,
                  const unsigned char* in1, unsigned char* out1, size_t n)
{
    const size_t pixels = n / bpp;
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, c0 = zero, a1 = zero, c1 = zero, above = zero;
    for (size_t k = 0; k <= pixels; ++k) {
        if (k > 0) {
            const size_t j = k - 1;
            const bool last = j + 1 == pixels;
            const __m128i x1 = paethPixel(a1, above, c1, loadPixel<bpp>(in1 + j * bpp, last));
            storePixel<bpp>(out1 + j * bpp, x1, last);
            a1 = _mm_unpacklo_epi8(x1, zero);
            c1 = above;
        }
        if (k < pixels) {
            const bool last = k + 1 == pixels;
            const __m128i b0 = _mm_unpacklo_epi8(loadPixel<bpp>(prior0 + k * bpp, last), zero);
            const __m128i x0 = paethPixel(a0, b0, c0, loadPixel<bpp>(in0 + k * bpp, last));
            storePixel<bpp>(out0 + k * bpp, x0, last);
            a0 = _mm_unpacklo_epi8(x0, zero);
            c0 = b0;
            above = a0;
        }
    }
}

template <int bpp>
bool unfilterPixels(int filter, const unsigned char* in, unsigned char* out, const unsigned char* prior, size_t n)
{
    if (filter == 0 || filter == 2 || n < static_cast<size_t>(bpp))
        return unfilterRow<bpp>(filter, in, out, prior, n);
    const size_t pixels = n / bpp;
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;  // the pixel to the left, and above it
    switch (filter) {
    case 1:
        for (size_t k = 0; k < pixels; ++k) {
            const bool last = k + 1 == pixels;
            a = _mm_add_epi8(a, loadPixel<bpp>(in + k * bpp, last));
            storePixel<bpp>(out + k * bpp, a, last);
        }
        return true;
    case 3: {
        if (!prior)
            return unfilterRow<bpp>(filter, in, out, prior, n);
        const __m128i one = _mm_set1_epi8(1);
        for (size_t k = 0; k < pixels; ++k) {
            const bool last = k + 1 == pixels;
            const __m128i b = loadPixel<bpp>(prior + k * bpp, last);
            // (a + b) >> 1: avg rounds up, so take back the odd bit.
            const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(loadPixel<bpp>(in + k * bpp, last), avg);
            storePixel<bpp>(out + k * bpp, a, last);
        }
        return true;
    }
    case 4: {
        if (!prior)
            return unfilterRow<bpp>(filter, in, out, prior, n);
        __m128i a16 = zero;
        for (size_t k = 0; k < pixels; ++k) {
            const bool last = k + 1 == pixels;
            const __m128i b16 = _mm_unpacklo_epi8(loadPixel<bpp>(prior + k * bpp, last), zero);
            const __m128i x = paethPixel(a16, b16, c, loadPixel<bpp>(in + k * bpp, last));
            storePixel<bpp>(out + k * bpp, x, last);
            a16 = _mm_unpacklo_epi8(x, zero);
            c = b16;
        }
        return true;
    }
    default:
        return false;
    }
}
#endif

bool unfilter(int bpp, int filter, const unsigned char* in, unsigned char* out, const unsigned char* prior, size_t n)
{
    switch (bpp) {
    case 1: return unfilterRow<1>(filter, in, out, prior, n);
    case 2: return unfilterRow<2>(filter, in, out, prior, n);
#if defined(__SSE2__)
    case 3: return unfilterPixels<3>(filter, in, out, prior, n);
    default: return unfilterPixels<4>(filter, in, out, prior, n);
#else
    case 3: return unfilterRow<3>(filter, in, out, prior, n);
    default: return unfilterRow<4>(filter, in, out, prior, n);
#endif
    }
}

// Blocks from the pool, released on every way out.
struct PoolBlock {
    void* p = nullptr;
    explicit PoolBlock(size_t n) : p(block_pool::allocate(n, block_pool::Fill::Sweep)) {}
    ~PoolBlock() { block_pool::release(p); }
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;
    unsigned char* bytes() const { return static_cast<unsigned char*>(p); }
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// The IDAT data inflated into `rows`, which holds exactly the filtered rows.
bool inflate(const unsigned char* bytes, const Chunks& c, unsigned char* rows, size_t rowsBytes)
{
    const unsigned char* stream = c.firstIdat;
    PoolBlock gathered(c.idatChunks > 1 ? c.idatBytes : 0);
    if (c.idatChunks > 1) {
        if (!gathered.p)
            return false;
        unsigned char* to = gathered.bytes();
        for (size_t pos = c.idatStart; pos < c.idatEnd;) {
            const uint32_t length = be32(bytes + pos);
            std::memcpy(to, bytes + pos + 8, length);
            to += length;
            pos += 12 + static_cast<size_t>(length);
        }
        stream = gathered.bytes();
    }
    // zlib holds a stream to the window its header claims, libdeflate
    // reaches back 32 KiB whatever the claim: a smaller window is only taken
    // when the rows fit in it (libpng writes small images so), where both
    // refuse the same distances, those before the first byte.
    if (c.idatBytes < 2 || (stream[0] & 0x0F) != 8)
        return false;
    const int windowBits = (stream[0] >> 4) + 8;
    if (windowBits > 15 || (windowBits < 15 && rowsBytes > (size_t{1} << windowBits)))
        return false;
    Decompressor d;
    if (!d.d)
        return false;
    size_t used = 0;
    return libdeflate_zlib_decompress_ex(d.d, stream, c.idatBytes, rows, rowsBytes, &used, nullptr) ==
               LIBDEFLATE_SUCCESS &&
           used == c.idatBytes;
}

}  // namespace

Texture* decodePngFast(const unsigned char* bytes, size_t size)
{
    Chunks c;
    if (!walk(bytes, size, c))
        return nullptr;
    const Header& h = c.header;
    const int w = static_cast<int>(h.width), ht = static_cast<int>(h.height);
    if (textureByteSize(w, ht, h.components) == 0 ||
        static_cast<unsigned long long>(h.width) * h.height > imagePixelBudget())
        return nullptr;
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(h.samples);
    const size_t stride = rowBytes + 1;
    const size_t rowsBytes = stride * static_cast<size_t>(ht);
    // IDAT bytes far past what the rows need are a stream libpng should
    // read piece by piece, not a block to copy whole.
    if (c.idatChunks > 1 && c.idatBytes > rowsBytes + rowsBytes / 64 + 1024)
        return nullptr;
    PoolBlock rows(rowsBytes);
    if (!rows.p || !inflate(bytes, c, rows.bytes(), rowsBytes))
        return nullptr;

    Texture* texture = new (std::nothrow) Texture(w, ht, h.components, Texture::Init::Uncleared);
    if (!texture || !texture->getData()) {
        delete texture;
        return nullptr;
    }
    const bool direct = h.colourType != 3 && h.colourType != 4;
    const unsigned char* prior = nullptr;
    for (int i = 0; i < ht; ++i) {
        unsigned char* line = rows.bytes() + stride * static_cast<size_t>(i);
        // Rows in the file run top to bottom; the texture's row 0 is the bottom.
        unsigned char* out = direct ? texture->rowPtr(ht - 1 - i) : line + 1;
#if defined(__SSE2__)
        if (direct && h.samples >= 3 && prior && i + 1 < ht && line[0] == 4 && line[stride] == 4) {
            unsigned char* below = texture->rowPtr(ht - 2 - i);
            if (h.samples == 3)
                paethTwoRows<3>(line + 1, out, prior, line + stride + 1, below, rowBytes);
            else
                paethTwoRows<4>(line + 1, out, prior, line + stride + 1, below, rowBytes);
            prior = below;
            ++i;
            continue;
        }
#endif
        if (!unfilter(h.samples, line[0], line + 1, out, prior, rowBytes)) {
            delete texture;
            return nullptr;
        }
        prior = out;
    }
    if (h.colourType == 3) {
        // Each entry as four bytes, so that a pixel is one 4-byte store that
        // the next pixel's overwrites in part; the row's last pixel is three.
        uint32_t rgbx[256] = {};
        for (int k = 0; k < c.paletteCount; ++k)
            std::memcpy(&rgbx[k], c.palette + 3 * k, 3);
        for (int i = 0; i < ht; ++i) {
            const unsigned char* in = rows.bytes() + stride * static_cast<size_t>(i) + 1;
            unsigned char* out = texture->rowPtr(ht - 1 - i);
            unsigned char high = 0;
            for (int x = 0; x + 1 < w; ++x, out += 3) {
                high |= in[x] >= c.paletteCount ? 1 : 0;
                std::memcpy(out, &rgbx[in[x]], 4);
            }
            high |= in[w - 1] >= c.paletteCount ? 1 : 0;
            std::memcpy(out, &rgbx[in[w - 1]], 3);
            // libpng notes an index past the palette: its texts, not ours.
            if (high) {
                delete texture;
                return nullptr;
            }
        }
    } else if (h.colourType == 4) {
        for (int i = 0; i < ht; ++i) {
            const unsigned char* in = rows.bytes() + stride * static_cast<size_t>(i) + 1;
            unsigned char* out = texture->rowPtr(ht - 1 - i);
            for (int x = 0; x < w; ++x)
                out[x] = in[2 * x];
        }
    }
    return texture;
}

}  // namespace driftglow
