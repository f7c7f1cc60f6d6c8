// Radiance HDR: a text header ("#?" and a program name on the first line,
// then VARIABLE=value lines and comments up to an empty line; FORMAT must
// be 32-bit_rle_rgbe when given, XYZE is refused), a resolution line
// ("-Y N +X M" for the usual top-to-bottom rows, or any of the other seven
// orders: the first axis is the one the scanlines step along), then one
// scanline after the other. A scanline of 8 to 32767 pixels may be
// adaptive RLE (2, 2, its length in two bytes, then each of the four
// components as runs and literals); any other is flat RGBE, where a pixel
// 1, 1, 1, n repeats the one before (n shifted by 8 more for each such
// pixel in a row), as Radiance's own reader takes it. A pixel (r, g, b, e)
// is r * 2^(e - 136) and so on, 0 for e = 0: stb_image's and Radiance's
// mapping, without Radiance's half-step.
//
// Checked before anything is allocated: the header's length (64 KiB), the
// sides (maxTextureDimension) and the pixel budget (an RLE scanline holds
// up to 64 times its bytes). Refused with a reason: a file cut short, runs
// that pass their scanline, a zero run, a repeat with nothing before it.
#include <driftglow/texture/loaders/hdr_loader.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

constexpr size_t maxHeaderBytes = 64 << 10;

struct Refuse {
    const DataBuffer* buffer;
    std::nullptr_t operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)))
    {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        postRefusal("HdrLoader", buffer->getFileName(), "%s", text);
        return nullptr;
    }
};

// Where scanline s, pixel k lands: the texture's row and column.
struct Order {
    bool columns;   // scanlines step along X (they are columns)
    bool slowUp;    // the slow axis counts up (+Y, +X)
    bool fastUp;    // the fast axis counts up
    int width, height;
    int scanlines() const { return columns ? width : height; }
    int length() const { return columns ? height : width; }
    void place(int s, int k, int& row, int& col) const
    {
        const int slow = slowUp ? s : scanlines() - 1 - s;
        const int fast = fastUp ? k : length() - 1 - k;
        row = columns ? fast : slow;
        col = columns ? slow : fast;
    }
};

// "-Y 480 +X 640" and its kin; false for anything else.
bool parseResolution(const std::string& line, Order& o)
{
    char s1 = 0, a1 = 0, s2 = 0, a2 = 0;
    long n1 = 0, n2 = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "%c%c %ld %c%c %ld %c", &s1, &a1, &n1, &s2, &a2, &n2, &tail) != 6)
        return false;
    const bool signs = (s1 == '+' || s1 == '-') && (s2 == '+' || s2 == '-');
    const bool axes = (a1 == 'Y' && a2 == 'X') || (a1 == 'X' && a2 == 'Y');
    if (!signs || !axes || n1 <= 0 || n2 <= 0 || n1 > maxTextureDimension || n2 > maxTextureDimension)
        return false;
    o.columns = a1 == 'X';
    o.slowUp = s1 == '+';
    o.fastUp = s2 == '+';
    o.width = static_cast<int>(o.columns ? n1 : n2);
    o.height = static_cast<int>(o.columns ? n2 : n1);
    return true;
}

// 2^(e - 136) for each exponent byte, 0 for 0: one multiply a component.
struct ExponentScales {
    float scale[256];
    ExponentScales()
    {
        scale[0] = 0.0f;
        for (int e = 1; e < 256; ++e)
            scale[e] = std::ldexp(1.0f, e - 136);
    }
};

// Reads one scanline of `length` pixels from p + at (n bytes in all) into
// rgbe, 4 bytes a pixel, and moves at past it. Null when it is all there,
// else the reason.
const char* readScanline(const uint8_t* p, size_t n, size_t& at, int length, uint8_t* out)
{
    const bool adaptive =
        length >= 8 && length <= 0x7FFF && n - at >= 4 && p[at] == 2 && p[at + 1] == 2 && !(p[at + 2] & 0x80);
    if (adaptive) {
        if ((p[at + 2] << 8 | p[at + 3]) != length)
            return "RLE scanline of another length";
        at += 4;
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < length;) {
                if (at >= n)
                    return "pixel data cut short";
                int count = p[at++];
                if (count > 128) {
                    count -= 128;
                    if (count > length - x)
                        return "run past the end of its scanline";
                    if (at >= n)
                        return "pixel data cut short";
                    const uint8_t v = p[at++];
                    for (int i = 0; i < count; ++i, ++x)
                        out[4 * x + c] = v;
                } else {
                    if (count == 0)
                        return "zero-length run";
                    if (count > length - x)
                        return "run past the end of its scanline";
                    if (n - at < static_cast<size_t>(count))
                        return "pixel data cut short";
                    for (int i = 0; i < count; ++i, ++x)
                        out[4 * x + c] = p[at++];
                }
            }
        }
        return nullptr;
    }
    // Flat pixels, with the old repeat codes.
    int shift = 0;
    for (int x = 0; x < length;) {
        if (n - at < 4)
            return "pixel data cut short";
        const uint8_t* q = p + at;
        at += 4;
        if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
            if (x == 0)
                return "repeat code with no pixel before it";
            if (shift > 16)
                return "repeat count too large";
            const long count = static_cast<long>(q[3]) << shift;
            if (count > length - x)
                return "run past the end of its scanline";
            for (long i = 0; i < count; ++i, ++x)
                std::memcpy(out + 4 * x, out + 4 * (x - 1), 4);
            shift += 8;
        } else {
            std::memcpy(out + 4 * x, q, 4);
            ++x;
            shift = 0;
        }
    }
    return nullptr;
}

}  // namespace

Texture* HdrLoader::load(DataBuffer* buffer)
try {
    const Refuse refuse{buffer};
    const uint8_t* p = buffer->getPtr(0);
    const size_t n = static_cast<size_t>(buffer->getLength());
    if (n < 2 || p[0] != '#' || p[1] != '?')
        return refuse("not a Radiance picture");
    // The header, line by line, up to the empty line; then the resolution.
    const size_t headerEnd = std::min(n, maxHeaderBytes);
    size_t at = 0;
    std::string line;
    const auto nextLine = [&]() {
        const void* end = at < headerEnd ? std::memchr(p + at, '\n', headerEnd - at) : nullptr;
        if (!end)
            return false;
        const size_t e = static_cast<size_t>(static_cast<const uint8_t*>(end) - p);
        line.assign(reinterpret_cast<const char*>(p + at), e - at);
        at = e + 1;
        return true;
    };
    if (!nextLine())
        return refuse("header without an end");
    for (;;) {
        if (!nextLine())
            return refuse("header without an end");
        if (line.empty())
            break;
        if (line.compare(0, 7, "FORMAT=") == 0) {
            const std::string format = line.substr(7);
            if (format.compare(0, 14, "32-bit_rle_xyz") == 0)
                return refuse("XYZE pixels unsupported");
            if (format.compare(0, 15, "32-bit_rle_rgbe") != 0)
                return refuse("pixel format '%.40s' unsupported", format.c_str());
        }
    }
    if (!nextLine())
        return refuse("no resolution line");
    Order order{};
    if (!parseResolution(line, order))
        return refuse("resolution '%.40s' unsupported", line.c_str());
    const int w = order.width, h = order.height;
    if (!textureByteSize(w, h, 3, ComponentType::Float))
        return refuse("%dx%d pixels over the texture limit", w, h);
    if (!withinImagePixelBudget("HdrLoader", buffer->getFileName(), w, h))
        return nullptr;

    auto t = std::make_unique<Texture>(w, h, 3, ComponentType::Float, Texture::Init::Uncleared);
    if (!t->getData())
        return refuse("no memory for a %dx%d texture", w, h);
    t->setPixelFormat(GL_RGB);
    float* out = reinterpret_cast<float*>(t->getData());
    static const ExponentScales scales;
    std::vector<uint8_t> scanline(static_cast<size_t>(order.length()) * 4);
    for (int s = 0; s < order.scanlines(); ++s) {
        if (const char* why = readScanline(p, n, at, order.length(), scanline.data()))
            return refuse("%s", why);
        // Where pixel 0 of the scanline goes, and how far each next one is.
        int row = 0, col = 0, row1 = 0, col1 = 0;
        order.place(s, 0, row, col);
        order.place(s, order.length() > 1 ? 1 : 0, row1, col1);
        float* o = out + (static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 3;
        const ptrdiff_t step = (static_cast<ptrdiff_t>(row1 - row) * w + (col1 - col)) * 3;
        const uint8_t* in = scanline.data();
        for (int k = 0; k < order.length(); ++k, in += 4, o += step) {
            const float f = scales.scale[in[3]];
            o[0] = static_cast<float>(in[0]) * f;
            o[1] = static_cast<float>(in[1]) * f;
            o[2] = static_cast<float>(in[2]) * f;
        }
    }
    return t.release();
} catch (const std::bad_alloc&) {
    postRefusal("HdrLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

}  // namespace driftglow
