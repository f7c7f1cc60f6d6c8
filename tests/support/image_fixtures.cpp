/*
 * Builds BMP and TGA bytes in memory from field structs, and brings images from several sources
 * into one common form, the Image, for comparison. The writers check nothing, so a test can state
 * fields that contradict the pixel data and get exactly that file. File bytes can go through
 * bufferOf to a loader, whose Texture topFirst turns into an Image, while referenceDecode or
 * magickDecode gives the Image to expect. A decode that fails comes back as a default Image, whose
 * ok() is false.
 */
#include "tests/support/image_fixtures.h"

#include "tests/support/bytes.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

std::string bmpFile(const BmpFields& f)
{
    const bool core = f.infoSize == 12;
    // Counts the four-byte slots past byte 40: a 52-byte header has room for 3 masks, a 56-byte
    // one for 4, and a 40-byte one for none, so there all masks follow the header.
    const size_t maskRoom = f.infoSize >= 52 && f.infoSize != 64 ? (f.infoSize - 40) / 4 : 0;
    const size_t masksInside = std::min(maskRoom, f.masks.size());
    const size_t masksAfter = f.masks.size() - masksInside;
    // Pixels start after both headers, the masks that did not fit and the palette. A 40-byte
    // header with three masks and no palette gives 14 + 40 + 12 = 66; a 12-byte one with two
    // palette entries gives 14 + 12 + 6 = 32.
    const uint32_t offset =
        static_cast<uint32_t>(14 + f.infoSize + 4 * masksAfter + (core ? 3 : 4) * f.palette.size());
    std::string s = "BM";
    put32(s, static_cast<uint32_t>(offset + f.pixels.size()));
    put32(s, 0);
    put32(s, offset);
    put32(s, f.infoSize);
    if (core) {
        put16(s, static_cast<uint32_t>(f.width));
        put16(s, static_cast<uint32_t>(f.height));
    } else {
        put32(s, static_cast<uint32_t>(f.width));
        put32(s, static_cast<uint32_t>(f.height));
    }
    put16(s, static_cast<uint32_t>(f.planes));
    put16(s, static_cast<uint32_t>(f.bits));
    if (f.infoSize >= 40) {
        put32(s, static_cast<uint32_t>(f.compression));
        put32(s, static_cast<uint32_t>(f.pixels.size()));
        put32(s, 2835);
        put32(s, 2835);
        put32(s, f.colorsUsed);
        put32(s, 0);
        for (size_t i = 0; i < masksInside; ++i)
            put32(s, f.masks[i]);
        // Zero-fills the rest of a longer header, so that what follows lands where offset says:
        // with 108 bytes and three masks, s grows from 66 to 122.
        s.resize(14 + f.infoSize, '\0');
    }
    for (size_t i = masksInside; i < f.masks.size(); ++i)
        put32(s, f.masks[i]);
    for (uint32_t c : f.palette) {
        s += static_cast<char>(c & 0xFF);
        s += static_cast<char>((c >> 8) & 0xFF);
        s += static_cast<char>((c >> 16) & 0xFF);
        if (!core)
            s += '\0';
    }
    return s + f.pixels;
}

std::string tgaFile(const TgaFields& f)
{
    std::string s;
    s += static_cast<char>(f.id.size());
    s += static_cast<char>(f.mapLength > 0 ? 1 : 0);
    s += static_cast<char>(f.type);
    put16(s, static_cast<uint32_t>(f.mapFirst));
    put16(s, static_cast<uint32_t>(f.mapLength));
    s += static_cast<char>(f.mapBits);
    put16(s, 0);
    put16(s, 0);
    put16(s, static_cast<uint32_t>(f.width));
    put16(s, static_cast<uint32_t>(f.height));
    s += static_cast<char>(f.depth);
    s += static_cast<char>(f.descriptor);
    return s + f.id + f.map + f.pixels;
}

std::unique_ptr<DataBuffer> bufferOf(const std::string& bytes)
{
    // The extra byte keeps the request above zero for an empty string; the length passed on leaves
    // it out.
    void* block = std::malloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return std::make_unique<DataBuffer>(block, static_cast<int>(bytes.size()));
}

Image referenceDecode(const std::string& bytes, int components)
{
    Image image;
    int w = 0, h = 0, n = 0;
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &w, &h, &n, components);
    if (!p)
        return image;
    image.width = w;
    image.height = h;
    image.components = components;
    image.pixels.assign(p, p + static_cast<size_t>(w) * h * components);
    stbi_image_free(p);
    return image;
}

Image topFirst(const Texture& t)
{
    Image image;
    image.width = t.getWidth();
    image.height = t.getHeight();
    image.components = t.getNumComponents();
    const size_t row = static_cast<size_t>(image.width) * image.components;
    for (int r = image.height - 1; r >= 0; --r)
        image.pixels.insert(image.pixels.end(), t.rowPtr(r), t.rowPtr(r) + row);
    return image;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool imageMagick(const std::string& arguments)
{
    const std::string command = "/usr/bin/convert " + arguments + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

Image magickDecode(const std::string& path, int width, int height, int components)
{
    Image image;
    const std::string raw = path + ".raw";
    if (!imageMagick("'" + path + "' -depth 8 " + (components == 4 ? "RGBA:'" : "RGB:'") + raw + "'"))
        return image;
    const std::string bytes = readFile(raw);
    std::remove(raw.c_str());
    // Raw output carries no sides, so the byte count is the only check on the caller's: 4x2 in RGB
    // must give 24 bytes.
    if (bytes.size() != static_cast<size_t>(width) * height * components)
        return image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.pixels.assign(bytes.begin(), bytes.end());
    return image;
}
