// KTX 2 files through loadTextureImage beside a plain read of the same file
// (the floor: what reading the bytes alone costs), stored, zstd and zlib;
// and compress on upload: stb_dxt's encode per megapixel, and the upload of
// one texture with and without it, with the GL memory each keeps
// (gl_bytes: the level bytes GL holds; 4 bytes a texel uncompressed).
// Names follow bench/report.py: group/case/driftglow, the file read as
// group/case/read; upload/C_dxt is the upload of upload/C with DXT on.
// Run with --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_gl.h"
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/upload_compression.h>
#include "tests/support/ktx_writer.h"

using namespace driftglow;

namespace {

constexpr int side = 1024;

// A photograph-like pattern: smooth with some noise, so that zstd and
// zlib have work and DXT blocks are not all flat.
std::string picture(int components)
{
    std::string s(static_cast<size_t>(side) * side * static_cast<size_t>(components), '\0');
    uint32_t noise = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const size_t texel = i / static_cast<size_t>(components);
        const size_t x = texel % side, y = texel / side;
        s[i] = static_cast<char>((x / 5 + y / 7 + (i % static_cast<size_t>(components)) * 60 + (noise >> 29)) & 0xFF);
    }
    return s;
}

const std::string& ktx2Path(uint32_t scheme)
{
    static std::string paths[4];
    if (paths[scheme].empty()) {
        Ktx2Fields f;
        f.width = f.height = side;
        f.scheme = scheme;
        f.levelData = {picture(4)};
        paths[scheme] = bench::writeScratch("rgba8-" + std::to_string(scheme) + ".ktx2", ktx2File(f));
    }
    return paths[scheme];
}

void ktx2Load(benchmark::State& state, uint32_t scheme)
{
    const std::string& path = ktx2Path(scheme);
    for (auto _ : state) {
        std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
        if (!t) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(t->getData());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

// The same file's bytes with one read into a buffer of its size.
void plainRead(benchmark::State& state, uint32_t scheme)
{
    const std::string& path = ktx2Path(scheme);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        const off_t size = lseek(fd, 0, SEEK_END);
        std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(size)]);
        const ssize_t got = pread(fd, bytes.get(), static_cast<size_t>(size), 0);
        close(fd);
        if (got != size) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

void encode(benchmark::State& state, int components)
{
    const std::string pixels = picture(components);
    std::vector<unsigned char> blocks(static_cast<size_t>(side / 4) * (side / 4) * (components == 4 ? 16 : 8));
    for (auto _ : state) {
        encodeDxt(reinterpret_cast<const unsigned char*>(pixels.data()), side, side, components, blocks.data());
        benchmark::DoNotOptimize(blocks.data());
    }
    // items: texels; the per-megapixel cost is 1e6 over the rate.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

// One 2D upload of a 1024x1024 texture without mipmaps, the mode given.
void upload(benchmark::State& state, int components, UploadCompression mode)
{
    Texture t(side, side, components);
    const std::string pixels = picture(components);
    std::copy(pixels.begin(), pixels.end(), t.getData());
    setUploadCompression(mode);
    GLint bytes = 0;
    for (auto _ : state) {
        const GLuint name = bench::newRepeatTexture2D();
        t.upload(GL_TEXTURE_2D, false);
        glFinish();
        GLint compressed = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
        if (compressed)
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &bytes);
        else
            bytes = side * side * 4;  // llvmpipe keeps RGB as 4 bytes a texel too
        glDeleteTextures(1, &name);
    }
    setUploadCompression(UploadCompression::None);
    state.counters["gl_bytes"] = bytes;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (uint32_t scheme : {0u, 2u, 3u}) {
        const std::string name = scheme == 0 ? "stored" : scheme == 2 ? "zstd" : "zlib";
        benchmark::RegisterBenchmark(("ktx2/" + name + "/driftglow").c_str(), ktx2Load, scheme)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ktx2/" + name + "/read").c_str(), plainRead, scheme)
            ->Unit(benchmark::kMillisecond);
    }
    for (int c : {3, 4}) {
        const std::string n = c == 4 ? "rgba" : "rgb";
        benchmark::RegisterBenchmark(("dxt_encode/" + n + "/driftglow").c_str(), encode, c)->Unit(benchmark::kMillisecond);
    }
    if (bench::openGlWindow(argc, argv, "ktx benchmark"))
        for (int c : {3, 4}) {
            const std::string n = c == 4 ? "rgba" : "rgb";
            benchmark::RegisterBenchmark(("upload/" + n + "/driftglow").c_str(), upload, c, UploadCompression::None)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("upload/" + n + "_dxt/driftglow").c_str(), upload, c, UploadCompression::Dxt)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
