// Texture creation end to end on a real Mesa context: createTexture2DFromFile
// beside what a user would write with stb_image (glTexImage2D, mipmaps by
// gluBuild2DMipmaps or by glGenerateMipmapEXT), beside DevIL's one call
// ilutGLLoadImage for BMP and TGA (it hands the file's B, G, R rows to GL as
// they are, as our upload of such files does), or, for DDS, a read of the
// file and glCompressedTexImage2D per level. Every row ends with glFinish, so work
// the driver defers is counted. Needs an X display (bench.sh uses xvfb-run).
#include <GL/freeglut.h>
#include <IL/il.h>
#include <IL/ilu.h>
// Debian's ilut.h leaves its configuration out: ask for the GL part.
#define ILUT_USE_OPENGL
#include <IL/ilut.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_gl.h"
#include "bench/peers.h"
#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/loader_registry.h>

using namespace driftglow;

namespace {

using bench::CaseFile;

void done(benchmark::State& state, GLuint name)
{
    glFinish();
    glDeleteTextures(1, &name);
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("GL error");
}

void ours(benchmark::State& state, const std::string& name, int side, bool mipmap)
{
    const CaseFile& c = bench::caseFile(name, side);
    for (auto _ : state) {
        const GLuint t = createTexture2DFromFile(mipmap, c.path.c_str());
        if (!t) {
            state.SkipWithError("createTexture2DFromFile failed");
            break;
        }
        done(state, t);
    }
}

enum class Mips { None, Glu, Generate };

void stb(benchmark::State& state, const std::string& name, int side, Mips mips)
{
    const CaseFile& c = bench::caseFile(name, side);
    for (auto _ : state) {
        int w, h, n;
        unsigned char* p = stbi_load(c.path.c_str(), &w, &h, &n, 0);
        if (!p) {
            state.SkipWithError("stb_image failed");
            break;
        }
        const GLenum format = n == 4 ? GL_RGBA : n == 3 ? GL_RGB : GL_LUMINANCE;
        const GLuint t = bench::newRepeatTexture2D();
        if (mips == Mips::Glu) {
            gluBuild2DMipmaps(GL_TEXTURE_2D, n, w, h, format, GL_UNSIGNED_BYTE, p);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, n, w, h, 0, format, GL_UNSIGNED_BYTE, p);
            if (mips == Mips::Generate)
                glGenerateMipmapEXT(GL_TEXTURE_2D);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mips == Mips::None ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        stbi_image_free(p);
        done(state, t);
    }
}

// Level 0 of the texture bound to GL_TEXTURE_2D as R, G, B.
std::vector<unsigned char> level0(GLuint name)
{
    glBindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// DevIL's call from a file to a GL texture; first checked to give GL the
// texture ours gives it, so the two cases do the same work.
void devil(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    std::vector<char> path(c.path.begin(), c.path.end());
    path.push_back('\0');
    const GLuint theirs = ilutGLLoadImage(path.data());
    const GLuint ours = createTexture2DFromFile(false, c.path.c_str());
    const bool same = theirs && ours && level0(theirs) == level0(ours);
    glDeleteTextures(1, &theirs);
    glDeleteTextures(1, &ours);
    if (!same) {
        state.SkipWithError("DevIL's texture differs from ours");
        return;
    }
    for (auto _ : state) {
        const GLuint t = ilutGLLoadImage(path.data());
        if (!t) {
            state.SkipWithError("ilutGLLoadImage failed");
            break;
        }
        done(state, t);
    }
}

// With mipmaps a DevIL user loads the image and calls ilutGLBindMipmaps
// (gluBuild2DMipmaps underneath; ilutGLLoadImage makes level 0 only).
// Checked first to give GL the level 0 ours gives it.
void devilMipmaps(benchmark::State& state, const std::string& name, int side)
{
    const CaseFile& c = bench::caseFile(name, side);
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    const GLuint theirs = ilLoadImage(c.path.c_str()) ? ilutGLBindMipmaps() : 0;
    const GLuint ours = createTexture2DFromFile(true, c.path.c_str());
    const bool same = theirs && ours && level0(theirs) == level0(ours);
    glDeleteTextures(1, &theirs);
    glDeleteTextures(1, &ours);
    if (!same) {
        state.SkipWithError("DevIL's texture differs from ours");
    } else {
        for (auto _ : state) {
            const GLuint t = ilLoadImage(c.path.c_str()) ? ilutGLBindMipmaps() : 0;
            if (!t) {
                state.SkipWithError("ilutGLBindMipmaps failed");
                break;
            }
            done(state, t);
        }
    }
    ilDeleteImages(1, &image);
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The best case of a user's own DDS path: the file read whole into a
// page-aligned block made once (a fresh malloc block read into here was up
// to 20 times slower, page faults and a misaligned copy), the levels handed
// to GL as they lie in it (the fixtures are square DXT1/DXT5, full chains).
void readAndUpload(benchmark::State& state, const std::string& name, int side, bool mipmap)
{
    const CaseFile& c = bench::caseFile(name, side);
    const size_t size = c.bytes.size();
    auto* bytes = static_cast<unsigned char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
    std::memset(bytes, 0, size);
    for (auto _ : state) {
        const int fd = ::open(c.path.c_str(), O_RDONLY);
        const ssize_t got = ::read(fd, bytes, size);
        ::close(fd);
        if (got != static_cast<ssize_t>(size) || size < 128) {
            state.SkipWithError("short read");
            break;
        }
        const bool dxt1 = std::memcmp(bytes + 84, "DXT1", 4) == 0;
        const GLenum format = dxt1 ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        const int levels = mipmap ? static_cast<int>(le32(bytes + 28)) : 1;
        const GLuint t = bench::newRepeatTexture2D();
        // A complete chain of exactly these levels, as the DDS upload sets
        // it for a chain (and, like it, nothing for one level: Mesa then
        // makes room for a whole chain either way).
        if (mipmap)
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        size_t offset = 128;
        int w = static_cast<int>(le32(bytes + 16)), h = static_cast<int>(le32(bytes + 12));
        for (int i = 0; i < levels; ++i) {
            const size_t s = static_cast<size_t>((w + 3) / 4) * static_cast<size_t>((h + 3) / 4) * (dxt1 ? 8 : 16);
            glCompressedTexImage2DARB(GL_TEXTURE_2D, i, format, w, h, 0, static_cast<GLsizei>(s), bytes + offset);
            offset += s;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        done(state, t);
    }
    std::free(bytes);
}

void add(const std::string& name, const std::function<void(benchmark::State&)>& f)
{
    benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { f(s); })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void registerAll()
{
    for (int side : bench::sides())
        for (const std::string name : {"bmp24", "tga_raw24", "jpeg_baseline", "png_rgba", "dds_dxt5"})
            for (bool mipmap : {false, true}) {
                const std::string n = "texture/" + name + (mipmap ? "_mipmap/" : "/");
                const std::string s = "/" + std::to_string(side);
                add(n + "driftglow" + s, [=](benchmark::State& st) { ours(st, name, side, mipmap); });
                if (name.rfind("dds", 0) == 0) {
                    add(n + "read_gl" + s, [=](benchmark::State& st) { readAndUpload(st, name, side, mipmap); });
                } else if (!mipmap) {
                    add(n + "stb_image" + s, [=](benchmark::State& st) { stb(st, name, side, Mips::None); });
                    if (name == "bmp24" || name == "tga_raw24")
                        add(n + "devil" + s, [=](benchmark::State& st) { devil(st, name, side); });
                } else {
                    add(n + "stb_glu" + s, [=](benchmark::State& st) { stb(st, name, side, Mips::Glu); });
                    add(n + "stb_genmipmap" + s, [=](benchmark::State& st) { stb(st, name, side, Mips::Generate); });
                    if (name == "bmp24" || name == "tga_raw24")
                        add(n + "devil" + s, [=](benchmark::State& st) { devilMipmaps(st, name, side); });
                }
            }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::openGlWindow(argc, argv, "driftglow texture benchmark"))
        return 1;
    ilInit();
    iluInit();
    ilutInit();
    ilutRenderer(ILUT_OPENGL);
    if (!bench::notePeer("stb_image", reinterpret_cast<const void*>(&stbi_load), "", "libstb.") ||
        !bench::notePeer("devil", reinterpret_cast<const void*>(&ilutGLLoadImage),
                         std::to_string(ilGetInteger(IL_VERSION_NUM)), "libILUT.") ||
        !bench::notePeer("glu", reinterpret_cast<const void*>(&gluBuild2DMipmaps),
                         reinterpret_cast<const char*>(gluGetString(GLU_VERSION)), "libGLU."))
        return 1;
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
