// Every decoder beside the libraries a user would otherwise call, on the same
// images, from memory (decode_mem/...) and from a file in the page cache
// (decode_file/..., through loadTextureImage as the demo reads its images).
// A plain copy of the decoded bytes and a plain read of the file are the
// floors. Only the ratios between rows of one case mean anything.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "bench/bench_common.h"
#include "bench/peers.h"
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/bmp_loader.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include <driftglow/texture/loaders/hdr_loader.h>
#include <driftglow/texture/loaders/jpeg_loader.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/loaders/tga_loader.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_loader.h>

using namespace driftglow;

namespace {

using bench::CaseFile;

// Picks the loader by the case name's prefix, so bmp8, bmp24 and bmp32 share one. rfind with
// position 0 is a starts-with test; a name with no known prefix gets the DDS loader.
std::unique_ptr<TextureLoader> loaderFor(const std::string& name)
{
    if (name.rfind("bmp", 0) == 0)
        return std::make_unique<BmpLoader>();
    if (name.rfind("tga", 0) == 0)
        return std::make_unique<TgaLoader>();
    if (name.rfind("png", 0) == 0)
        return std::make_unique<PngLoader>();
    if (name.rfind("jpeg", 0) == 0)
        return std::make_unique<JpegLoader>();
    if (name.rfind("hdr", 0) == 0)
        return std::make_unique<HdrLoader>();
    return std::make_unique<DdsLoader>();
}

void finish(benchmark::State& state, const CaseFile& c)
{
    // The rate counts decoded bytes, even for rows that only read the encoded file. Rows of one
    // case and side thus share the same amount per iteration, and their rates stand in the same
    // ratio as their speeds.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.outputBytes));
}

// ---- ours

void oursFromMemory(benchmark::State& state, const std::string& name, int side)
{
    // The first request for a case encodes the image and writes its file, so it has to come before
    // the timed loop.
    const CaseFile& c = bench::caseFile(name, side);
    void* block = std::malloc(c.bytes.size());
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    DataBuffer buffer(block, static_cast<int>(c.bytes.size()));
    auto loader = loaderFor(name);
    for (auto _ : state) {
        // The same buffer serves all iterations; without the rewind, a load would start wherever
        // the last one stopped reading.
        buffer.seekAbs(0);
        // The texture is destroyed at the end of the iteration, so releasing it is part of the
        // time, as freeing the output is for the other decoders.
        std::unique_ptr<Texture> t(loader->load(&buffer));
        if (!t) {
            // SkipWithError only marks the run as failed; leaving the loop takes the break.
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(t->getData());
    }
    finish(state, c);
}

void oursFromFile(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    for (auto _ : state) {
        // Only the path goes in, so opening the file, choosing the loader and reading are timed
        // along with the decode.
        std::unique_ptr<Texture> t(loadTextureImage(c.path.c_str()));
        if (!t) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(t->getData());
    }
    finish(state, c);
}

// ---- floors, into page-aligned blocks made once: the best case of a copy

struct AlignedBlock {
    // Owned by the struct and freed in its destructor. A copied AlignedBlock would free it a
    // second time, so pass these by reference.
    unsigned char* p;
    // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up to whole
    // 4096-byte units: 5000 becomes 8192, and 196608 stays as it is.
    explicit AlignedBlock(size_t n, int fill)
        : p(static_cast<unsigned char*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096)))
    {
        // Writing the block now makes the system map its pages here, outside the timed loop,
        // instead of at the first copy or read.
        std::memset(p, fill, n);
    }
    ~AlignedBlock() { std::free(p); }
};

void copyFloor(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    // Both blocks have the decoded size, since the floor for a decoder is writing its output once,
    // however small the encoded file is.
    AlignedBlock from(c.outputBytes, 1), to(c.outputBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.p, from.p, c.outputBytes);
        benchmark::DoNotOptimize(to.p);
        // Makes the compiler treat the copied bytes as read; otherwise it could drop or merge
        // copies that repeat the same work.
        benchmark::ClobberMemory();
    }
    finish(state, c);
}

void readFloor(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    // The encoded size, unlike in copyFloor: this floor is the cost of fetching the file, with
    // open and close included in each iteration.
    const size_t size = c.bytes.size();
    AlignedBlock to(size, 0);
    for (auto _ : state) {
        const int fd = ::open(c.path.c_str(), O_RDONLY);
        size_t got = 0;
        // read may return fewer bytes than asked, so the loop goes on from where it got to. Zero
        // or an error ends it, and a failed open ends it at once with got at 0; both are then
        // reported as a short read.
        while (got < size) {
            const ssize_t n = ::read(fd, to.p + got, size - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got != size) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(to.p);
    }
    finish(state, c);
}

// ---- stb_image

// Radiance pictures through stbi_loadf, the float decode; the others through
// stbi_load.
void* stbLoad(const CaseFile& c, bool fromFile, bool floats)
{
    // stb_image insists on returning these, but the callers need only the pixels. The final 0 in
    // the calls asks for the file's own channel count, so grey images stay at one byte a pixel and
    // RGBA at four.
    int w, h, n;
    if (fromFile)
        return floats ? static_cast<void*>(stbi_loadf(c.path.c_str(), &w, &h, &n, 0))
                      : static_cast<void*>(stbi_load(c.path.c_str(), &w, &h, &n, 0));
    const auto* bytes = reinterpret_cast<const stbi_uc*>(c.bytes.data());
    const int size = static_cast<int>(c.bytes.size());
    return floats ? static_cast<void*>(stbi_loadf_from_memory(bytes, size, &w, &h, &n, 0))
                  : static_cast<void*>(stbi_load_from_memory(bytes, size, &w, &h, &n, 0));
}

void stbFromMemory(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    // Decided once before the loop, so the string test is not part of the time.
    const bool floats = name.rfind("hdr", 0) == 0;
    for (auto _ : state) {
        void* p = stbLoad(c, false, floats);
        if (!p) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        // stbi_image_free takes both the byte and the float result, which is why stbLoad can
        // return a plain void pointer.
        stbi_image_free(p);
    }
    finish(state, c);
}

void stbFromFile(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    const bool floats = name.rfind("hdr", 0) == 0;
    for (auto _ : state) {
        // stb_image opens and reads the file itself here, so its own file handling is in the time.
        void* p = stbLoad(c, true, floats);
        if (!p) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    finish(state, c);
}

// ---- libjpeg-turbo through the libjpeg interface, bottom row first as ours

struct JpegError {
    // Must stay the first member: libjpeg knows only a pointer to this part, and the error handler
    // casts it back to the whole JpegError.
    jpeg_error_mgr pub;
    // Filled by setjmp in libjpegDecode and used by the error handler to return there.
    std::jmp_buf back;
};

bool libjpegDecode(jpeg_decompress_struct& d, JpegError& err)
{
    // Errors in the libjpeg calls below jump back here, where setjmp then returns 1. The
    // decompressor and the error record live in the caller, so it can still clean up after a
    // failure.
    if (setjmp(err.back))
        return false;
    jpeg_read_header(&d, TRUE);
    // Has to come between the two calls: reading the header sets the default output colour space,
    // and starting the decompression fixes it. The stride of three bytes a pixel relies on it.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    const size_t stride = static_cast<size_t>(d.output_width) * 3;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(stride * d.output_height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out + stride * (d.output_height - 1 - d.output_scanline);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    benchmark::DoNotOptimize(out);
    std::free(out);
    return true;
}

void libjpeg(benchmark::State& state, const std::string& name, int side, bool fromFile)
{
    const CaseFile& c = bench::caseFile(name, side);
    for (auto _ : state) {
        jpeg_decompress_struct d;
        JpegError err;
        // jpeg_std_error fills in all the default handlers, so it must run before error_exit is
        // replaced, and d.err must be set before the decompressor is created.
        d.err = jpeg_std_error(&err.pub);
        // The default handler ends the process. libjpeg does not expect this one to return either,
        // hence the jump.
        err.pub.error_exit = [](j_common_ptr p) { std::longjmp(reinterpret_cast<JpegError*>(p->err)->back, 1); };
        jpeg_create_decompress(&d);
        FILE* f = nullptr;
        if (fromFile) {
            f = std::fopen(c.path.c_str(), "rb");
            jpeg_stdio_src(&d, f);
        } else {
            jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                         static_cast<unsigned long>(c.bytes.size()));
        }
        const bool ok = libjpegDecode(d, err);
        // Runs after success and failure alike. The file is closed only afterwards, since the
        // decompressor reads from it until then.
        jpeg_destroy_decompress(&d);
        if (f)
            std::fclose(f);
        if (!ok) {
            state.SkipWithError("libjpeg failed");
            break;
        }
    }
    finish(state, c);
}

void turbojpeg(benchmark::State& state, const std::string& name, int side, bool fromFile)
{
    const CaseFile& c = bench::caseFile(name, side);
    // One handle serves all iterations, while the libjpeg rows create and destroy their
    // decompressor each time.
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        std::string fileBytes;
        // The calls below decode from memory, so the file rows read the whole file first, inside
        // the timed loop.
        if (fromFile)
            fileBytes = bench::slurp(c.path);
        // Binds to one of the two strings without copying it, so the memory rows pay nothing
        // extra.
        const std::string& bytes = fromFile ? fileBytes : c.bytes;
        int w, h, sub, space;
        auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned long size = static_cast<unsigned long>(bytes.size());
        // The width and height from the header are needed to size the output buffer.
        if (tjDecompressHeader3(handle, in, size, &w, &h, &sub, &space) != 0) {
            state.SkipWithError("turbojpeg header failed");
            break;
        }
        auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * 3));
        // A pitch of 0 means rows packed without padding, which matches the w * h * 3 bytes
        // allocated. The flag puts the bottom row first, as in libjpegDecode.
        const int r = tjDecompress2(handle, in, size, out, w, 0, h, TJPF_RGB, TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(out);
        std::free(out);
        if (r != 0) {
            state.SkipWithError("turbojpeg failed");
            break;
        }
    }
    tjDestroy(handle);
    finish(state, c);
}

// ---- libpng, whole image, bottom row first as ours, palettes expanded

struct PngSource {
    // The next unread byte, pointing into the case's bytes, which this struct does not own. It
    // moves together with left.
    const unsigned char* p;
    size_t left;
};

bool libpngDecode(png_structp png, png_infop info)
{
    // libpng's default error handler jumps back here, so a failure in the calls below becomes a
    // false result and the caller destroys the structs.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    // Palette rows as R, G, B, as the other rows of the case give them.
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        // Recomputes the row size after the expansion: a palette row of 256 pixels grows from 256
        // to 768 bytes. Without it the stride below would be that of the indices.
        png_read_update_info(png, info);
    }
    const size_t h = png_get_image_height(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(stride * h));
    std::vector<png_bytep> rows(h);
    // The row pointers run backwards through the buffer, so libpng itself stores the top row last
    // and no separate flip is needed.
    for (size_t i = 0; i < h; ++i)
        rows[i] = out + stride * (h - 1 - i);
    png_read_image(png, rows.data());
    // Reads on to the end of the PNG, past the pixel data; the null pointer means trailing
    // information is not kept.
    png_read_end(png, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
    return true;
}

void libpng(benchmark::State& state, const std::string& name, int side, bool fromFile)
{
    const CaseFile& c = bench::caseFile(name, side);
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Made anew in each iteration, so reading starts at the first byte again. It must outlive
        // png, whose read callback holds its address.
        PngSource src{reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()};
        FILE* f = nullptr;
        if (fromFile) {
            f = std::fopen(c.path.c_str(), "rb");
            png_init_io(png, f);
        } else {
            png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
                auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
                // libpng expects exactly n bytes or no return at all. png_error does not return,
                // so the copy below runs only when enough bytes are left.
                if (n > s->left)
                    png_error(p, "read past the end");
                std::memcpy(out, s->p, n);
                s->p += n;
                s->left -= n;
            });
        }
        const bool ok = libpngDecode(png, info);
        png_destroy_read_struct(&png, &info, nullptr);
        if (f)
            std::fclose(f);
        if (!ok) {
            state.SkipWithError("libpng failed");
            break;
        }
    }
    finish(state, c);
}

// ---- libspng, with its default checks, in the image's own layout (palette
// images expanded to R, G, B as ours and stb_image give them)

int spngFormat(const std::string& name)
{
    // png_rgb and png_palette both come out as three bytes a pixel, in agreement with the
    // outputBytes that make records.
    return name == "png_rgba" ? SPNG_FMT_RGBA8 : name == "png_grey" ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
}

void libspng(benchmark::State& state, const std::string& name, int side, bool fromFile)
{
    const CaseFile& c = bench::caseFile(name, side);
    const int fmt = spngFormat(name);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        FILE* f = nullptr;
        if (fromFile) {
            f = std::fopen(c.path.c_str(), "rb");
            spng_set_png_file(ctx, f);
        } else {
            spng_set_png_buffer(ctx, c.bytes.data(), c.bytes.size());
        }
        size_t size = 0;
        int r = spng_decoded_image_size(ctx, fmt, &size);
        // If the size query fails, out stays null, the decode is skipped and r keeps the error for
        // the check below; free accepts null.
        unsigned char* out = r == 0 ? static_cast<unsigned char*>(std::malloc(size)) : nullptr;
        if (out)
            r = spng_decode_image(ctx, out, size, fmt, 0);
        benchmark::DoNotOptimize(out);
        std::free(out);
        spng_ctx_free(ctx);
        if (f)
            std::fclose(f);
        // The size check also catches a format that does not fit the case: for side 256, grey must
        // give 65536 bytes and RGB 196608. Otherwise the reported rate would rest on the wrong
        // byte count.
        if (r != 0 || size != c.outputBytes) {
            state.SkipWithError("libspng failed");
            break;
        }
    }
    finish(state, c);
}

void add(const std::string& name, const std::function<void(benchmark::State&)>& f)
{
    // The lambda holds its own copy of f, which must live until the benchmarks run, long after add
    // has returned.
    benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { f(s); })->Unit(benchmark::kMicrosecond);
}

// Names follow source/case/decoder/side, such as decode_mem/png_rgb/libpng/256. JPEG and PNG cases
// get ten rows per side, DDS four and the others six, so smoke mode registers 104 rows and the
// full set 312. No image is made yet, as that waits for the first benchmark that asks for it.
void registerAll()
{
    for (int side : bench::sides())
        for (const std::string& name : bench::caseNames()) {
            const std::string n = "/" + name + "/";
            const std::string s = "/" + std::to_string(side);
            const bool jpeg = name.rfind("jpeg", 0) == 0, png = name.rfind("png", 0) == 0,
                       dds = name.rfind("dds", 0) == 0;
            // The captures are by value: name is copied as a string, and the row keeps its own
            // side after the loops move on.
            add("decode_mem" + n + "driftglow" + s, [=](benchmark::State& st) { oursFromMemory(st, name, side); });
            add("decode_mem" + n + "copy" + s, [=](benchmark::State& st) { copyFloor(st, name, side); });
            add("decode_file" + n + "driftglow" + s, [=](benchmark::State& st) { oursFromFile(st, name, side); });
            add("decode_file" + n + "read" + s, [=](benchmark::State& st) { readFloor(st, name, side); });
            // stb_image does not read DDS, so those cases have only the library's own rows and the
            // floors.
            if (!dds) {
                add("decode_mem" + n + "stb_image" + s, [=](benchmark::State& st) { stbFromMemory(st, name, side); });
                add("decode_file" + n + "stb_image" + s, [=](benchmark::State& st) { stbFromFile(st, name, side); });
            }
            if (jpeg)
                for (bool file : {false, true}) {
                    const std::string g = file ? "decode_file" : "decode_mem";
                    add(g + n + "libjpeg" + s, [=](benchmark::State& st) { libjpeg(st, name, side, file); });
                    add(g + n + "turbojpeg" + s, [=](benchmark::State& st) { turbojpeg(st, name, side, file); });
                }
            if (png)
                for (bool file : {false, true}) {
                    const std::string g = file ? "decode_file" : "decode_mem";
                    add(g + n + "libpng" + s, [=](benchmark::State& st) { libpng(st, name, side, file); });
                    add(g + n + "libspng" + s, [=](benchmark::State& st) { libspng(st, name, side, file); });
                }
        }
}

}  // namespace

int main(int argc, char** argv)
{
    // The checks stop at the first peer for which notePeer returns false, and the program then
    // exits with 1 before registering a benchmark.
    if (!bench::notePeer("stb_image", reinterpret_cast<const void*>(&stbi_load), "", "libstb.") ||
        !bench::notePeer("libpng", reinterpret_cast<const void*>(&png_create_read_struct),
                         png_get_libpng_ver(nullptr), "libpng16") ||
        !bench::notePeer("libspng", reinterpret_cast<const void*>(&spng_ctx_new), spng_version_string(), "libspng") ||
        !bench::notePeer("libjpeg", reinterpret_cast<const void*>(&jpeg_std_error), "", "libjpeg") ||
        !bench::notePeer("turbojpeg", reinterpret_cast<const void*>(&tjInitDecompress), "", "libturbojpeg"))
        return 1;
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then.
    registerAll();
    // Takes the benchmark library's own flags out of argv, so whatever remains is reported as
    // unrecognised and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
