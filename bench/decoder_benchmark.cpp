// Decoding throughput side by side with stb_image on the same bytes: the
// ratio of the two rows is the figure that matters, not the times.
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "resource/data_buffer.h"
#include "texture/loaders/bmp_loader.h"
#include "texture/loaders/jpeg_loader.h"
#include "texture/loaders/png_loader.h"
#include "texture/loaders/tga_loader.h"
#include "texture/texture.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"

#include <png.h>

extern "C" {
#include <jpeglib.h>
}

namespace {

constexpr int side = 1024;

// A photo-like pattern: smooth gradients with some noise, so RLE finds runs
// of a few pixels rather than whole rows.
std::string pattern(int components, int runLength)
{
    std::string p(static_cast<size_t>(side) * side * components, '\0');
    unsigned seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; x += runLength) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15);
            for (int k = 0; k < runLength && x + k < side; ++k)
                for (int c = 0; c < components; ++c)
                    p[(static_cast<size_t>(y) * side + x + k) * components + c] =
                        static_cast<char>((x / 4 + y / 3 + c * 60 + noise) & 0xFF);
        }
    return p;
}

std::string bmp24()
{
    BmpFields f;
    f.width = side;
    f.height = side;
    f.bits = 24;
    f.pixels = pattern(3, 1);
    return bmpFile(f);
}

// Run-length encodes 24-bit pixels into TGA packets.
std::string tgaRle24()
{
    const std::string raw = pattern(3, 4);
    std::string out;
    const size_t n = raw.size() / 3;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && raw.compare(i * 3, 3, raw, (i + run) * 3, 3) == 0)
            ++run;
        if (run > 1) {
            out += static_cast<char>(0x80 | (run - 1));
            out += raw.substr(i * 3, 3);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < n && lit < 128 && raw.compare((i + lit - 1) * 3, 3, raw, (i + lit) * 3, 3) != 0)
            ++lit;
        out += static_cast<char>(lit - 1);
        out += raw.substr(i * 3, lit * 3);
        i += lit;
    }
    TgaFields f;
    f.type = 10;
    f.width = side;
    f.height = side;
    f.depth = 24;
    f.pixels = out;
    return tgaFile(f);
}

template <typename Loader>
void ours(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        auto buffer = bufferOf(file);
        std::unique_ptr<Texture> t(Loader().load(buffer.get()));
        benchmark::DoNotOptimize(t->getData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 3);
}

void stb(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        // The same copy of the file into memory as ours makes.
        auto buffer = bufferOf(file);
        int w, h, n;
        unsigned char* p = stbi_load_from_memory(buffer->getPtr(0), buffer->getLength(), &w, &h, &n, 3);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 3);
}

// The libraries called directly, decoding into one block as the loaders do.
void libjpegDirect(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        auto buffer = bufferOf(file);
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, buffer->getPtr(0), static_cast<unsigned long>(buffer->getLength()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        const size_t stride = static_cast<size_t>(d.output_width) * 3;
        unsigned char* out = static_cast<unsigned char*>(std::calloc(stride * d.output_height, 1));
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = out + stride * (d.output_height - 1 - d.output_scanline);
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 3);
}

struct PngSource {
    const unsigned char* p;
    size_t left;
};

void libpngDirect(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        auto buffer = bufferOf(file);
        PngSource src{buffer->getPtr(0), static_cast<size_t>(buffer->getLength())};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
            auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
            std::memcpy(out, s->p, n);
            s->p += n;
            s->left -= n;
        });
        png_read_info(png, info);
        const size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        const size_t stride = png_get_rowbytes(png, info);
        unsigned char* out = static_cast<unsigned char*>(std::calloc(stride * h, 1));
        std::vector<png_bytep> rows(h);
        for (size_t i = 0; i < h; ++i)
            rows[i] = out + stride * (h - 1 - i);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(out);
        std::free(out);
        (void)w;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 3);
}

const std::string bmpFile24 = bmp24();
const std::string jpegFile = encodeJpeg(testPattern(side, side, 3), false, 90);
const std::string pngFile = encodePng(patternPng(side, side, PNG_COLOR_TYPE_RGB, 8));
const std::string tgaFileRle = tgaRle24();

void BM_Bmp24_Driftglow(benchmark::State& s) { ours<BmpLoader>(s, bmpFile24); }
void BM_Bmp24_StbImage(benchmark::State& s) { stb(s, bmpFile24); }
void BM_TgaRle24_Driftglow(benchmark::State& s) { ours<TgaLoader>(s, tgaFileRle); }
void BM_TgaRle24_StbImage(benchmark::State& s) { stb(s, tgaFileRle); }

void BM_Jpeg_Driftglow(benchmark::State& s) { ours<JpegLoader>(s, jpegFile); }
void BM_Jpeg_Libjpeg(benchmark::State& s) { libjpegDirect(s, jpegFile); }
void BM_Jpeg_StbImage(benchmark::State& s) { stb(s, jpegFile); }
void BM_Png_Driftglow(benchmark::State& s) { ours<PngLoader>(s, pngFile); }
void BM_Png_Libpng(benchmark::State& s) { libpngDirect(s, pngFile); }
void BM_Png_StbImage(benchmark::State& s) { stb(s, pngFile); }

BENCHMARK(BM_Jpeg_Driftglow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jpeg_Libjpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jpeg_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png_Driftglow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png_Libpng)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bmp24_Driftglow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bmp24_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TgaRle24_Driftglow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TgaRle24_StbImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
