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
#include "texture/loaders/tga_loader.h"
#include "texture/texture.h"
#include "tests/support/image_fixtures.h"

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

const std::string bmpFile24 = bmp24();
const std::string tgaFileRle = tgaRle24();

void BM_Bmp24_Driftglow(benchmark::State& s) { ours<BmpLoader>(s, bmpFile24); }
void BM_Bmp24_StbImage(benchmark::State& s) { stb(s, bmpFile24); }
void BM_TgaRle24_Driftglow(benchmark::State& s) { ours<TgaLoader>(s, tgaFileRle); }
void BM_TgaRle24_StbImage(benchmark::State& s) { stb(s, tgaFileRle); }

BENCHMARK(BM_Bmp24_Driftglow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bmp24_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TgaRle24_Driftglow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TgaRle24_StbImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
