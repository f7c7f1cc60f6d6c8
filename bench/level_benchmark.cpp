// A whole level to GL textures with mipmaps: 64 images, BMP, TGA, PNG, JPEG
// and DDS from 256x256 to 2048x2048, from a folder and from a ZIP archive,
// on a real Mesa context. Ours through loadTextures at every core count
// (mipmaps by GLU on the GL thread as createTexture2DFromFile makes them, and
// built on the workers; the row against the peers is the latter on every
// core) and one by one through createTexture2DFromFile, beside what users pick
// instead: stb_image with glTexImage2D and glGenerateMipmap (DDS levels
// handed to GL as they lie, which stb_image cannot read), SOIL's
// SOIL_load_OGL_texture and DevIL's loader with ilutGLBindMipmaps, one by
// one; from the ZIP, each peer reads through PhysicsFS. Every case ends with
// glFinish and deletes its textures. Needs an X display. SOIL carries its own
// old stb_image under the same names: it is opened apart (soil_peer.h), and
// the run stops unless stbi_load is libstb's.
#include <GL/freeglut.h>
#include <IL/il.h>
#define ILUT_USE_OPENGL
#include <IL/ilut.h>
#include <SOIL/SOIL.h>
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <stb_image.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_gl.h"
#include "bench/peers.h"
#include "bench/soil_peer.h"
#include "tests/support/archive_writers.h"
#include "tests/support/level_images.h"
#include <driftglow/core/messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/internal/mip_chain.h>
#include <driftglow/texture/internal/texture_creation.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>

using namespace driftglow;

namespace {

struct Level {
    std::vector<std::string> files;    // paths on disk
    std::vector<std::string> members;  // the same images inside the ZIP
    size_t bytes = 0;
};

const Level& level()
{
    static const Level l = [] {
        Level out;
        const std::vector<LevelImage> images =
            bench::smoke() ? levelImages(10, {64, 128}) : levelImages(64, {256, 512, 1024, 2048});
        const std::string dir = bench::scratchDir() + "/level";
        mkdir(dir.c_str(), 0755);
        std::vector<ZipMember> members;
        for (const LevelImage& image : images) {
            const std::string name = image.name.substr(image.name.find('/') + 1);
            out.files.push_back(bench::writeScratch("level/" + name, image.bytes));
            // A name that is not on disk, so lookups reach the archive.
            out.members.push_back("zlevel/" + name);
            members.emplace_back(out.members.back(), image.bytes, 8);
            out.bytes += image.bytes.size();
        }
        const std::string zip = bench::writeScratch("level.zip", buildZip(members).bytes);
        if (!addZipSource(zip) || !PHYSFS_mount(zip.c_str(), nullptr, 1))
            std::fprintf(stderr, "level_benchmark: cannot open %s\n", zip.c_str());
        return out;
    }();
    return l;
}

enum class From { Folder, Zip };

const std::vector<std::string>& names(From from) { return from == From::Folder ? level().files : level().members; }

void finish(benchmark::State& state, std::vector<GLuint>& textures)
{
    glFinish();
    for (GLuint t : textures)
        if (t == 0) {
            state.SkipWithError("an image did not load");
            break;
        }
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    textures.clear();
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("GL error");
}

void counters(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * level().files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * level().bytes));
}

void batch(benchmark::State& state, From from, unsigned threads, bool mipmapsOnWorkers)
{
    TextureBatchOptions options;
    options.threads = threads;
    options.mipmapsOnWorkers = mipmapsOnWorkers;
    std::vector<GLuint> textures;
    for (auto _ : state) {
        textures = loadTextures(names(from), options);
        finish(state, textures);
    }
    counters(state);
}

void oneByOne(benchmark::State& state, From from)
{
    std::vector<GLuint> textures;
    for (auto _ : state) {
        for (const std::string& n : names(from))
            textures.push_back(createTexture2DFromFile(true, n.c_str()));
        finish(state, textures);
    }
    counters(state);
}

// The decodes alone, no GL: every image through loadTextureImage on
// `threads` threads, each taking the next name. What the batch's workers do,
// without the GL thread's uploads that the batch waits for.
void decodeOnly(benchmark::State& state, From from, unsigned threads)
{
    const std::vector<std::string>& list = names(from);
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        std::atomic<int> failed{0};
        auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < list.size();) {
                Texture* t = loadTextureImage(list[i].c_str());
                if (!t)
                    failed.fetch_add(1);
                delete t;
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (std::thread& th : pool)
            th.join();
        if (failed.load()) {
            state.SkipWithError("an image did not decode");
            break;
        }
    }
    counters(state);
}

// The batch's floor: the GL thread's part alone. Each image is decoded
// (and, for the workers' mode, its chain built) with the clock stopped,
// then uploaded with exactly the calls the batch makes for it
// (createTexture: gluBuild2DMipmaps, or the chain's glTexImage2D per level,
// DDS levels as they lie) and freed, stopped again, as the batch frees it:
// the memory the driver and the allocator meet is the batch's. A batch
// can cost no less than this.
void uploadFloor(benchmark::State& state, bool chains)
{
    const std::vector<std::string>& list = level().files;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    TextureCreation creation{};
    textureCreationFor(GL_TEXTURE_2D, true, creation);
    std::vector<GLuint> textures;
    for (auto _ : state) {
        for (const std::string& name : list) {
            state.PauseTiming();
            std::unique_ptr<Texture> decoded(decodeForUpload(name.c_str()));
            MipChain mips;
            if (decoded && chains)
                buildMipChain(*decoded, maxSide, mips);
            state.ResumeTiming();
            textures.push_back(
                createTexture(creation, name.c_str(), [&] { return std::move(decoded); }, &mips, &decoded));
            state.PauseTiming();
            decoded.reset();
            mips = MipChain{};
            state.ResumeTiming();
        }
        finish(state, textures);
    }
    counters(state);
}

// A whole file through PhysicsFS, as a ZIP user of the peers reads it.
std::vector<unsigned char> physfsRead(const std::string& name)
{
    std::vector<unsigned char> bytes;
    PHYSFS_File* f = PHYSFS_openRead(name.c_str());
    if (!f)
        return bytes;
    const PHYSFS_sint64 n = PHYSFS_fileLength(f);
    if (n > 0) {
        bytes.resize(static_cast<size_t>(n));
        if (PHYSFS_readBytes(f, bytes.data(), static_cast<PHYSFS_uint64>(n)) != n)
            bytes.clear();
    }
    PHYSFS_close(f);
    return bytes;
}

std::vector<unsigned char> fileRead(const std::string& path)
{
    const std::string s = bench::slurp(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::vector<unsigned char> bytesOf(From from, const std::string& name)
{
    return from == From::Folder ? fileRead(name) : physfsRead(name);
}

bool isDds(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".dds") == 0; }

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A user's own DDS path beside stb_image: the DXT1 levels as they lie.
GLuint ddsUpload(const std::vector<unsigned char>& b)
{
    if (b.size() < 128)
        return 0;
    const GLuint t = bench::newRepeatTexture2D();
    int w = static_cast<int>(le32(&b[16])), h = static_cast<int>(le32(&b[12]));
    const int levels = static_cast<int>(le32(&b[28]));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    size_t offset = 128;
    for (int i = 0; i < levels; ++i) {
        const size_t s = static_cast<size_t>((w + 3) / 4) * static_cast<size_t>((h + 3) / 4) * 8;
        if (offset + s > b.size())
            break;
        glCompressedTexImage2DARB(GL_TEXTURE_2D, i, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, w, h, 0, static_cast<GLsizei>(s),
                                  &b[offset]);
        offset += s;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return t;
}

void stb(benchmark::State& state, From from)
{
    std::vector<GLuint> textures;
    for (auto _ : state) {
        for (const std::string& n : names(from)) {
            if (isDds(n)) {
                textures.push_back(ddsUpload(bytesOf(from, n)));
                continue;
            }
            int w = 0, h = 0, c = 0;
            unsigned char* p = nullptr;
            if (from == From::Folder) {
                p = stbi_load(n.c_str(), &w, &h, &c, 0);
            } else {
                const std::vector<unsigned char> b = physfsRead(n);
                p = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &c, 0);
            }
            if (!p) {
                textures.push_back(0);
                continue;
            }
            const GLenum format = c == 4 ? GL_RGBA : c == 3 ? GL_RGB : GL_LUMINANCE;
            const GLuint t = bench::newRepeatTexture2D();
            glTexImage2D(GL_TEXTURE_2D, 0, c, w, h, 0, format, GL_UNSIGNED_BYTE, p);
            glGenerateMipmapEXT(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            stbi_image_free(p);
            textures.push_back(t);
        }
        finish(state, textures);
    }
    counters(state);
}

void soil(benchmark::State& state, From from)
{
    std::vector<GLuint> textures;
    const unsigned flags = SOIL_FLAG_MIPMAPS | SOIL_FLAG_TEXTURE_REPEATS;
    for (auto _ : state) {
        for (const std::string& n : names(from)) {
            if (from == From::Folder) {
                textures.push_back(bench::soilPeer().loadFile(n.c_str(), SOIL_LOAD_AUTO, SOIL_CREATE_NEW_ID, flags));
            } else {
                const std::vector<unsigned char> b = physfsRead(n);
                textures.push_back(bench::soilPeer().loadMemory(b.data(), static_cast<int>(b.size()), SOIL_LOAD_AUTO,
                                                                SOIL_CREATE_NEW_ID, flags));
            }
        }
        finish(state, textures);
    }
    counters(state);
}

// ilutGLLoadImage makes level 0 only: with mipmaps a DevIL user loads the
// image and calls ilutGLBindMipmaps (gluBuild2DMipmaps underneath).
void devil(benchmark::State& state, From from)
{
    std::vector<GLuint> textures;
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    for (auto _ : state) {
        for (const std::string& n : names(from)) {
            ILboolean ok = IL_FALSE;
            if (from == From::Folder) {
                ok = ilLoadImage(n.c_str());
            } else {
                const std::vector<unsigned char> b = physfsRead(n);
                ok = ilLoadL(ilTypeFromExt(n.c_str()), b.data(), static_cast<ILuint>(b.size()));
            }
            textures.push_back(ok ? ilutGLBindMipmaps() : 0);
        }
        finish(state, textures);
    }
    ilDeleteImages(1, &image);
    counters(state);
}

// A level takes a few hundred milliseconds: each repetition of ours runs
// it several times, so that one slow pass on a busy machine weighs less.
void add(const std::string& name, const std::function<void(benchmark::State&)>& f, bool ours = true)
{
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { f(s); })
                  ->UseRealTime()
                  ->Unit(benchmark::kMillisecond);
    if (ours && !bench::smoke())
        b->MinTime(1.5);
}

void registerAll()
{
    // The cores this process may run on (bench.sh pins it), which is what
    // "every core" means here; hardware_concurrency counts the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                               ? static_cast<unsigned>(CPU_COUNT(&set))
                               : std::max(1u, std::thread::hardware_concurrency());
    // The floors of the curve's two modes, the same for both sources.
    add("level/floor/gl_thread", [](benchmark::State& s) { uploadFloor(s, false); }, false);
    add("level/floor/workers", [](benchmark::State& s) { uploadFloor(s, true); }, false);
    for (From from : {From::Folder, From::Zip}) {
        const std::string n = from == From::Folder ? "level/folder/" : "level/zip/";
        const std::string peer = from == From::Folder ? "" : "physfs_";
        // The row: our batch on every core against the peers and against
        // our own one-by-one path.
        add(n + "driftglow", [=](benchmark::State& s) { batch(s, from, cores, true); });
        add(n + "driftglow_one_by_one", [=](benchmark::State& s) { oneByOne(s, from); });
        add(n + peer + "stb_genmipmap", [=](benchmark::State& s) { stb(s, from); }, false);
        add(n + peer + "soil", [=](benchmark::State& s) { soil(s, from); }, false);
        add(n + peer + "devil", [=](benchmark::State& s) { devil(s, from); });
        // The curve: the batch at 1, 2, 4 and every core.
        std::vector<unsigned> counts;
        for (unsigned t : {1u, 2u, 4u, cores})
            if (t <= cores && (counts.empty() || t > counts.back()))
                counts.push_back(t);
        for (unsigned t : counts) {
            add(n + "threads/" + std::to_string(t), [=](benchmark::State& s) { batch(s, from, t, false); });
            add(n + "mips_on_workers/" + std::to_string(t), [=](benchmark::State& s) { batch(s, from, t, true); });
            add(n + "decode/" + std::to_string(t), [=](benchmark::State& s) { decodeOnly(s, from, t); });
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::openGlWindow(argc, argv, "driftglow level benchmark"))
        return 1;
    // Standard output is the JSON report: the framework's lines go to stderr.
    setMessageHandler([](MessageKind, const char* text, void*) { std::fputs(text, stderr); });
    PHYSFS_init(argv[0]);
    ilInit();
    ilutRenderer(ILUT_OPENGL);
    // Rows bottom first, as the other loaders give them.
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_LOWER_LEFT);
    PHYSFS_Version physfs{};
    PHYSFS_getLinkedVersion(&physfs);
    const std::string physfsVersion = std::to_string(physfs.major) + "." + std::to_string(physfs.minor) + "." +
                                      std::to_string(physfs.patch);
    const bench::SoilPeer& soil = bench::soilPeer();
    if (!soil.loadFile || !bench::notePeer("stb_image", reinterpret_cast<const void*>(&stbi_load), "", "libstb.") ||
        !bench::notePeer("soil", reinterpret_cast<const void*>(soil.loadFile), "", "libSOIL") ||
        !bench::notePeer("devil", reinterpret_cast<const void*>(&ilLoadImage),
                         std::to_string(ilGetInteger(IL_VERSION_NUM)), "libIL.") ||
        !bench::notePeer("physfs", reinterpret_cast<const void*>(&PHYSFS_openRead), physfsVersion, "libphysfs"))
        return 1;
    level();
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PHYSFS_deinit();
    return 0;
}
