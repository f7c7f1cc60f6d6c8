/*
 * Encodes raw pixels as JPEG and PNG strings with libjpeg and libpng, and decodes such strings
 * with the same libraries for reference pixels. The JPEG encoders only choose colour spaces and
 * share compressJpeg; patternPng packs the output of testPattern into the rows that encodePng
 * passes on. All input and output stays in memory. A libjpeg error reaches its standard handler,
 * which ends the process, while a libpng error jumps back to the caller's setjmp, where encodePng
 * throws and libpng16BitDecode returns an empty vector.
 */
#include "tests/support/encoders.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <jpeglib.h>
}

Image testPattern(int width, int height, int components)
{
    Image image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.pixels.resize(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                // The weights of x and y add up to 4 in every channel (1 and 3 in channel 0, 3 and
                // 1 in channel 2), so dividing by 4 keeps v within 0..255. The max guards a side
                // of one pixel against division by zero.
                int v = (x * 255 / std::max(1, width - 1) * (c + 1) + y * 255 / std::max(1, height - 1) * (3 - c)) / 4;
                // Inverts the 8x8 blocks on every fifth diagonal, which puts hard edges into the
                // gradient.
                if ((x / 8 + y / 8) % 5 == 0)
                    v = 255 - v;
                image.pixels[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<uint8_t>(v & 0xFF);
            }
    return image;
}

namespace {

// libjpeg's writer into memory: `stored` is the colour space the file keeps
// (YCbCr for RGB, or the input's own for grey and CMYK; YCCK for CMYK input).
std::string compressJpeg(const Image& image, J_COLOR_SPACE input, J_COLOR_SPACE stored, bool progressive,
                         int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it as it grows, so out and size hold the
    // result only after jpeg_finish_compress. Destroying the compressor does not release it; the
    // free below does.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(image.width);
    c.image_height = static_cast<JDIMENSION>(image.height);
    c.input_components = image.components;
    c.in_color_space = input;
    // Reads in_color_space, so that must be set first, and resets the other settings, so the
    // colour space, quality and progression come after it.
    jpeg_set_defaults(&c);
    // JCS_UNKNOWN keeps the stored colour space that the defaults picked for the input.
    if (stored != JCS_UNKNOWN)
        jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, quality, TRUE);
    // The scan script depends on the stored colour space, so this follows jpeg_set_colorspace.
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() +
                                            static_cast<size_t>(c.next_scanline) * image.width * image.components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string file(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return file;
}

}  // namespace

std::string encodeJpeg(const Image& image, bool progressive, int quality)
{
    const J_COLOR_SPACE input = image.components == 1 ? JCS_GRAYSCALE : image.components == 4 ? JCS_CMYK : JCS_RGB;
    return compressJpeg(image, input, JCS_UNKNOWN, progressive, quality);
}

std::string encodeCmykJpeg(const Image& stored, bool ycck, int quality)
{
    const J_COLOR_SPACE kept = ycck ? JCS_YCCK : JCS_CMYK;
    if (stored.components == 4)
        return compressJpeg(stored, JCS_CMYK, kept, false, quality);
    Image cmyk = stored;  // four bytes a pixel whatever the field says
    // compressJpeg takes its row stride from components, so pixels must hold width x height x 4
    // bytes. Changing a copy leaves the caller's image alone.
    cmyk.components = 4;
    return compressJpeg(cmyk, JCS_CMYK, kept, false, quality);
}

Image libjpegDecode(const std::string& file)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Has to fall between jpeg_read_header, which sets a default output space, and
    // jpeg_start_decompress, which settles the output size and component count read below.
    if (d.jpeg_color_space != JCS_GRAYSCALE)
        d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Image image;
    image.width = static_cast<int>(d.output_width);
    image.height = static_cast<int>(d.output_height);
    image.components = d.output_components;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = image.pixels.data() + static_cast<size_t>(d.output_scanline) * image.width * image.components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return image;
}

namespace {

// libpng delivers the file in pieces; the io pointer is the string that encodePng registered.
void appendToString(png_structp png, png_bytep data, size_t n)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Passing null instead would select libpng's default flush, which treats the io pointer as a FILE.
void noFlush(png_structp) {}

}  // namespace

std::string encodePng(const PngFields& s)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so the structs are freed before the exception
    // leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encode");
    }
    png_set_write_fn(png, &out, appendToString, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bitDepth,
                 s.colourType, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Takes whole triples only: 7 bytes give two entries and the last byte is dropped.
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!s.transparency.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(s.transparency.data()), static_cast<int>(s.transparency.size()),
                     nullptr);
    if (!s.transparentColour.empty()) {
        png_color_16 colour{};
        // The first value fills both gray and red because libpng uses just the fields that suit
        // the image's colour type.
        colour.gray = s.transparentColour[0];
        colour.red = s.transparentColour[0];
        colour.green = s.transparentColour.size() > 1 ? s.transparentColour[1] : 0;
        colour.blue = s.transparentColour.size() > 2 ? s.transparentColour[2] : 0;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    std::vector<png_bytep> rows;
    for (const auto& r : s.rows)
        rows.push_back(const_cast<png_bytep>(r.data()));
    // Only the pointers are stored, so the row data must outlive png_write_png, and there must be
    // at least height rows. Interlaced images also pass whole rows; libpng splits them into
    // passes.
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

PngFields patternPng(int width, int height, int colourType, int bitDepth, bool interlaced)
{
    PngFields s;
    s.width = width;
    s.height = height;
    s.colourType = colourType;
    s.bitDepth = bitDepth;
    s.interlaced = interlaced;
    const int channels = colourType == PNG_COLOR_TYPE_RGB         ? 3
                       : colourType == PNG_COLOR_TYPE_RGB_ALPHA   ? 4
                       : colourType == PNG_COLOR_TYPE_GRAY_ALPHA  ? 2
                                                                  : 1;
    const Image p = testPattern(width, height, 4);
    const int maxValue = (1 << bitDepth) - 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i <= maxValue; ++i) {
            s.palette.push_back(static_cast<uint8_t>(i * 37));
            s.palette.push_back(static_cast<uint8_t>(255 - i * 11));
            s.palette.push_back(static_cast<uint8_t>(i * 5 + 3));
        }
    for (int y = 0; y < height; ++y) {
        // Rounds up to whole bytes: 5 one-channel pixels of 2 bits are 10 bits, so 2 bytes. The
        // zero fill matters because samples below 8 bits are ORed in.
        std::vector<uint8_t> row((static_cast<size_t>(width) * channels * bitDepth + 7) / 8, 0);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint8_t v8 = p.pixels[(static_cast<size_t>(y) * width + x) * 4 + c];
                // Palette indices step along the diagonals and wrap within the palette. Other
                // samples are scaled from 0..255 to the bit depth: 128 becomes 7 at 4 bits and
                // 32896 at 16 bits.
                const int v = colourType == PNG_COLOR_TYPE_PALETTE ? (x + y) % (maxValue + 1) : v8 * maxValue / 255;
                const size_t sample = static_cast<size_t>(x) * channels + c;
                // PNG stores 16-bit samples with the high byte first.
                if (bitDepth == 16) {
                    row[2 * sample] = static_cast<uint8_t>(v >> 8);
                    row[2 * sample + 1] = static_cast<uint8_t>(v & 0xFF);
                } else if (bitDepth == 8) {
                    row[sample] = static_cast<uint8_t>(v);
                } else {
                    const size_t bit = sample * bitDepth;
                    // The leftmost sample takes the highest bits: at 2 bits, sample 1 starts at
                    // bit 2 and is shifted left by 4.
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - bitDepth - bit % 8));
                }
            }
        s.rows.push_back(row);
    }
    return s;
}

namespace {

struct ReadSource {
    const std::string* bytes;
    size_t at;
};

void readFromString(png_structp png, png_bytep out, size_t n)
{
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    // at never passes the size, because it moves only after this check, so the subtraction cannot
    // wrap. png_error does not return.
    if (source->bytes->size() - source->at < n)
        png_error(png, "cut short");
    std::memcpy(out, source->bytes->data() + source->at, n);
    source->at += n;
}

}  // namespace

std::vector<uint16_t> libpng16BitDecode(const std::string& file, int& channels)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint16_t> out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    ReadSource source{&file, 0};
    png_set_read_fn(png, &source, readFromString);
    // The file holds samples high byte first; swapping them lets a little-endian machine read the
    // rows as uint16_t.
    png_read_png(png, info, PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
    channels = png_get_channels(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 y = 0; y < h; ++y) {
        // Needs a file of bit depth 16, where a row holds w x channels x 2 bytes. The rows belong
        // to info, so they are copied before it is destroyed.
        const uint16_t* r = reinterpret_cast<const uint16_t*>(rows[y]);
        out.insert(out.end(), r, r + static_cast<size_t>(w) * static_cast<size_t>(channels));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}
