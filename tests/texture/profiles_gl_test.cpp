// Everything the framework makes (textures from each format, the special
// textures, a render target, a shader program drawing into it) made once in
// a headless compatibility context and again in core 3.3 and 4.5 contexts:
// the images read back the same. Level 0 is exact, and so are the lower
// levels where GLU's chain is built on the CPU (sides that are powers of two,
// the workers' chain) or the file or the driver gives them; 1D mipmaps come
// from glGenerateMipmap in a core profile, within 4 per byte of GLU's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/headless_context.h>
#include <driftglow/gl/render_target.h>
#include <driftglow/gl/shader_program.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/normal_maps.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/image_fixtures.h"

using namespace driftglow;
using Profile = HeadlessContext::Profile;

namespace {

// A plain copy of one mipmap level, so it can still be compared after the context it was read from
// has gone.
struct Level {
    int width = 0, height = 0;
    bool compressed = false;
    std::string bytes;  // RGBA, or the stored blocks
};

// Every level of the texture bound to target (a face for a cube map).
std::vector<Level> levelsOf(GLenum target)
{
    std::vector<Level> levels;
    // Sixteen levels are enough for sides up to 32768. A level that does not exist reports width
    // 0, which ends the chain.
    for (int i = 0; i < 16; ++i) {
        Level l;
        glGetTexLevelParameteriv(target, i, GL_TEXTURE_WIDTH, &l.width);
        glGetTexLevelParameteriv(target, i, GL_TEXTURE_HEIGHT, &l.height);
        if (l.width <= 0)
            break;
        GLint compressed = 0, size = 0;
        glGetTexLevelParameteriv(target, i, GL_TEXTURE_COMPRESSED, &compressed);
        l.compressed = compressed != 0;
        // The compressed size may only be asked of a compressed level; on others it is a GL error,
        // which the tests' glGetError checks would pick up. Stored blocks are compared as they
        // are, with no decoder's rounding involved.
        if (l.compressed) {
            glGetTexLevelParameteriv(target, i, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
            l.bytes.resize(static_cast<size_t>(size));
            glGetCompressedTexImageARB(target, i, &l.bytes[0]);
        } else {
            l.bytes.resize(static_cast<size_t>(l.width) * static_cast<size_t>(l.height) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(target, i, GL_RGBA, GL_UNSIGNED_BYTE, &l.bytes[0]);
        }
        levels.push_back(l);
    }
    return levels;
}

// Writes all the input files once, so that each context loads identical bytes. The paths lie under
// dir, so the object has to be kept for as long as they are being loaded.
class Files {
public:
    Files()
    {
        BmpFields b;
        b.width = 16;
        b.height = 8;
        // A row is 16 * 3 = 48 bytes, so i / 48 is the row number and shifts the pattern by 11
        // from row to row. Byte 48 is (48 * 37 + 11) & 0xFF = 251.
        for (int i = 0; i < 16 * 8 * 3; ++i)
            b.pixels += static_cast<char>((i * 37 + i / 48 * 11) & 0xFF);
        bmp = writeFile(dir / "a.bmp", bmpFile(b));
        // Noise, down to 1x1 over nine levels: glGenerateMipmap rounds
        // these up to 4 away from GLU.
        BmpFields n;
        n.width = 256;
        n.height = 64;
        // A fixed seed gives the same noise on each run. The top byte of the state is used because
        // the low bits of such a generator repeat after short cycles.
        uint32_t state = 12345;
        for (int i = 0; i < 256 * 64 * 3; ++i) {
            state = state * 1103515245u + 12345u;
            n.pixels += static_cast<char>(state >> 24);
        }
        noise = writeFile(dir / "noise.bmp", bmpFile(n));
        // The last two arguments are colour type and bit depth: 2 is PNG's RGB and 6, on the next
        // line, its RGBA.
        rgbPng = writeFile(dir / "rgb.png", encodePng(patternPng(32, 16, 2, 8)));
        rgbaPng = writeFile(dir / "rgba.png", encodePng(patternPng(8, 8, 6, 8)));
        // Sides that are not powers of two and rows of 39 bytes, not a multiple of 4, so wrong row
        // alignment on upload would skew the picture. It is loaded without mipmaps, since exact
        // lower levels are expected only for power-of-two sides.
        oddPng = writeFile(dir / "odd.png", encodePng(patternPng(13, 7, 2, 8)));
        TgaFields t;
        t.width = 8;
        t.height = 4;
        t.depth = 32;
        for (int i = 0; i < 8 * 4 * 4; ++i)
            t.pixels += static_cast<char>((i * 29) & 0xFF);
        tga = writeFile(dir / "a.tga", tgaFile(t));
        DdsFields d;
        d.width = 16;
        d.height = 16;
        d.flags |= 0x20000;  // mipmap count
        d.mipCount = 3;
        // Marks the fourCC field as the one that names the pixel format.
        d.formatFlags = 0x4;
        d.fourCC = "DXT1";
        // DXT1 takes 8 bytes for each 4x4 block: 16 blocks for 16x16, 4 for 8x8 and 1 for 4x4, in
        // all 168 bytes. The chain stops at 4x4, which is why the test expects three levels.
        d.data = countingBytes(8 * (16 + 4 + 1), 5);
        dds = writeFile(dir / "levels.dds", ddsFile(d));
        // The same header is used again without its mipmap count, and the data shrinks to the 16
        // blocks of level 0.
        d.mipCount = 0;
        d.flags &= ~0x20000u;
        d.data = countingBytes(8 * 16, 9);
        ddsNoLevels = writeFile(dir / "one.dds", ddsFile(d));
        // Each face starts 40 higher than the one before (0, 40, up to 200), so faces swapped or
        // loaded twice would show.
        for (int i = 0; i < 6; ++i) {
            BmpFields f;
            f.width = 8;
            f.height = 8;
            for (int k = 0; k < 8 * 8 * 3; ++k)
                f.pixels += static_cast<char>((40 * i + k * 3) & 0xFF);
            faces.push_back(writeFile(dir / ("face" + std::to_string(i) + ".bmp"), bmpFile(f)));
        }
        BmpFields h;
        h.width = 8;
        h.height = 8;
        // Grey pixels on an even slope: k / 3 % 8 is the column and adds 20 a step, k / 24 is the
        // row and adds 5. The highest value is 7 * 20 + 7 * 5 = 175, so nothing wraps and breaks
        // the slope.
        for (int k = 0; k < 8 * 8 * 3; ++k)
            h.pixels += static_cast<char>((k / 3 % 8) * 20 + (k / 24) * 5);
        heights = writeFile(dir / "heights.bmp", bmpFile(h));
    }
    TempDir dir;
    std::string bmp, noise, rgbPng, rgbaPng, oddPng, tga, dds, ddsNoLevels, heights;
    std::vector<std::string> faces;
};

// One triangle that covers the whole viewport, made from the vertex number alone, with no vertex
// attributes. Its corners (-1, -1), (3, -1) and (-1, 3) get uv (0, 0), (2, 0) and (0, 2), so the
// visible part runs from 0 to 1 both ways.
const char* const vertexSource = "#version 330 core\n"
                                 "out vec2 uv;\n"
                                 "void main() {\n"
                                 "    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                                 "    uv = (p + 1.0) * 0.5;\n"
                                 "    gl_Position = vec4(p, 0.0, 1.0);\n"
                                 "}\n";
// The names image and tint are looked up by drawThroughProgram and must match the strings there.
const char* const fragmentSource = "#version 330 core\n"
                                   "uniform sampler2D image;\n"
                                   "uniform vec4 tint;\n"
                                   "in vec2 uv;\n"
                                   "out vec4 colour;\n"
                                   "void main() { colour = texture(image, uv) * tint; }\n";

// The texture drawn by a shader program into a 32x16 render target of its
// own, read back as RGBA.
std::string drawThroughProgram(GLuint texture, std::string& log)
{
    ShaderProgram program;
    auto vertex = bufferOf(vertexSource);
    auto fragment = bufferOf(fragmentSource);
    // A failure comes back as a short text, or as an empty string with the reason in log. Callers
    // tell it from a picture by the size, which is 32 * 16 * 4 = 2048 bytes on success.
    if (!program.loadShadersFromBuffers(vertex.get(), fragment.get())) {
        log = program.getLog();
        return "";
    }
    RenderTarget target(32, 16, RenderTarget::depth24);
    if (!target.create())
        return "no render target";
    const GLuint colour = target.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterNearest);
    target.bind();
    target.attachColorTexture(GL_TEXTURE_2D, colour, 0);
    if (!target.isOk())
        return "render target not complete";
    // An opaque blue background, so pixels the triangle failed to cover would stand out.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    program.bind();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The value is the texture unit, not the texture's name: 0 matches the unit made active just
    // above.
    program.setTexture("image", 0);
    // Halves green and leaves the rest, so a uniform that did not arrive changes the picture.
    // Alpha stays at 1 because the one-channel test compares it exactly.
    program.setUniformVector("tint", Vector4(1, 0.5f, 1, 1));
    glDrawArrays(GL_TRIANGLES, 0, 3);
    program.unbind();
    std::string pixels(32 * 16 * 4, '\0');
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Has to come before the target is unbound, or the pixels would be read from another
    // framebuffer.
    glReadPixels(0, 0, 32, 16, GL_RGBA, GL_UNSIGNED_BYTE, &pixels[0]);
    target.unbind();
    glDeleteTextures(1, &colour);
    log = program.getLog();
    return pixels;
}

// Each thing made, by name, as GL holds it.
std::map<std::string, std::vector<Level>> makeEverything(const Files& f, std::string& drawn, std::string& log)
{
    std::map<std::string, std::vector<Level>> made;
    // object is what the texture is bound to and levelTarget what its levels are read from; they
    // differ only for cube maps, which are bound whole but read face by face. A texture that was
    // not made still gets an entry, an empty one, so the test can report it by name.
    const auto keep = [&](const std::string& name, GLenum object, GLuint texture, GLenum levelTarget) {
        if (texture == 0) {
            made[name] = {};
            return;
        }
        glBindTexture(object, texture);
        made[name] = levelsOf(levelTarget);
    };
    const auto twoD = [&](const std::string& name, bool mipmap, const std::string& path) {
        keep(name, GL_TEXTURE_2D, createTexture2DFromFile(mipmap, path.c_str()), GL_TEXTURE_2D);
    };
    twoD("bmp mipmapped", true, f.bmp);
    twoD("bmp", false, f.bmp);
    twoD("noise mipmapped", true, f.noise);
    twoD("png rgb mipmapped", true, f.rgbPng);
    twoD("png rgba", false, f.rgbaPng);
    twoD("png 13x7", false, f.oddPng);
    twoD("tga mipmapped", true, f.tga);
    twoD("dds levels", true, f.dds);
    twoD("dds one level", true, f.ddsNoLevels);
    keep("1D mipmapped", GL_TEXTURE_1D, createTexture1DFromFile(true, f.bmp.c_str()), GL_TEXTURE_1D);
    keep("rectangle", GL_TEXTURE_RECTANGLE_ARB, createRectTextureFromFile(f.bmp.c_str()), GL_TEXTURE_RECTANGLE_ARB);
    const char* faces[6];
    for (int i = 0; i < 6; ++i)
        faces[i] = f.faces[static_cast<size_t>(i)].c_str();
    // One cube map gives six entries. The face constants are consecutive from
    // GL_TEXTURE_CUBE_MAP_POSITIVE_X, so adding i follows the order of the file list.
    const GLuint cube = createCubeMapFromFiles(true, faces);
    for (int i = 0; i < 6; ++i)
        keep("cube face " + std::to_string(i), GL_TEXTURE_CUBE_MAP, cube, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i);
    const GLuint normalisation = createNormalizationCubeMap(8, true);
    keep("normalisation cube -Z", GL_TEXTURE_CUBE_MAP, normalisation, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
    keep("normal map from heights", GL_TEXTURE_2D, createNormalMapFromHeightFile(true, f.heights.c_str(), 2),
         GL_TEXTURE_2D);
    keep("normal map with height alpha", GL_TEXTURE_2D, createNormalMapWithHeightAlpha(true, f.heights.c_str(), 2),
         GL_TEXTURE_2D);
    TextureBatchOptions workers;
    workers.mipmapsOnWorkers = true;
    workers.threads = 2;
    // The lines below rely on one texture name for each path, in the order given.
    const std::vector<unsigned> batch = loadTextures({f.bmp, f.rgbPng}, workers);
    keep("batch, chain on workers", GL_TEXTURE_2D, batch[0], GL_TEXTURE_2D);
    keep("batch png, chain on workers", GL_TEXTURE_2D, batch[1], GL_TEXTURE_2D);

    // Nearest filtering keeps the drawn picture free of blending: the 16x8 image fills 32x16, so
    // each texel covers 2x2 pixels. The parameters apply to the texture bound here, so the binding
    // must come first.
    const GLuint picture = createTexture2DFromFile(false, f.bmp.c_str());
    glBindTexture(GL_TEXTURE_2D, picture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    drawn = drawThroughProgram(picture, log);
    return made;
}

// How far apart two byte strings are at most; -1 when their sizes differ.
int largestDifference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return -1;
    int most = 0;
    // The bytes are compared as unsigned: 0x7F and 0x80 are 1 apart, but as signed chars they
    // would be 127 and -128, 255 apart.
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
    return most;
}

// Only the 1D chain comes from glGenerateMipmap in a core profile.
bool chainMadeByGenerateMipmap(const std::string& name) { return name == "1D mipmapped"; }

TEST(ProfilesGlTest, CoreContextsGiveTheCompatibilityContextsImages)
{
    if (!dgl::builtWithEgl())
        GTEST_SKIP() << "built without EGL";
    const Files files;
    std::map<std::string, std::vector<Level>> want;
    std::string wantDrawn, log;
    {
        // The block ends this context before a core one is made. What outlives it is the copied
        // bytes in want and wantDrawn, not GL objects.
        HeadlessContext compatibility(Profile::Compatibility);
        ASSERT_TRUE(compatibility.isOk()) << compatibility.refusal();
        pinGlDriver();
        ASSERT_FALSE(dgl::coreProfile());
        want = makeEverything(files, wantDrawn, log);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // On failure wantDrawn holds the reason instead of pixels, so it is printed along with the
    // log.
    ASSERT_EQ(wantDrawn.size(), 32u * 16 * 4) << wantDrawn << log;
    for (const auto& [name, levels] : want)
        ASSERT_FALSE(levels.empty()) << name << " was not made";
    EXPECT_EQ(want["dds levels"].size(), 3u);
    // From 16x8 the chain is 16x8, 8x4, 4x2, 2x1 and 1x1.
    EXPECT_EQ(want["bmp mipmapped"].size(), 5u);

    for (Profile profile : {Profile::Core33, Profile::Core45}) {
        SCOPED_TRACE(profile == Profile::Core33 ? "core 3.3" : "core 4.5");
        HeadlessContext core(profile);
        ASSERT_TRUE(core.isOk()) << core.refusal();
        ASSERT_TRUE(dgl::coreProfile());
        std::string drawn;
        const auto got = makeEverything(files, drawn, log);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(drawn, wantDrawn) << log;
        for (const auto& [name, levels] : want) {
            SCOPED_TRACE(name);
            // at is needed because got is const, and it throws for a missing name where [] would
            // have added an empty entry.
            const std::vector<Level>& ours = got.at(name);
            ASSERT_EQ(ours.size(), levels.size());
            for (size_t i = 0; i < levels.size(); ++i) {
                EXPECT_EQ(ours[i].width, levels[i].width) << "level " << i;
                EXPECT_EQ(ours[i].height, levels[i].height) << "level " << i;
                EXPECT_EQ(ours[i].compressed, levels[i].compressed) << "level " << i;
                // The condition takes in the whole of the or: 0 for level 0 and for chains not
                // made by glGenerateMipmap, 4 only for the lower levels of the 1D texture.
                const int allowed = i == 0 || !chainMadeByGenerateMipmap(name) ? 0 : 4;
                const int difference = largestDifference(ours[i].bytes, levels[i].bytes);
                // Catches the -1 for differing sizes, which would pass the upper bound below.
                EXPECT_GE(difference, 0) << "level " << i;
                EXPECT_LE(difference, allowed) << "level " << i;
            }
        }
    }
}

// A one-channel image (pixel format GL_ALPHA) goes to a core profile as
// GL_R8 and samples as alpha: (0, 0, 0, byte).
TEST(ProfilesGlTest, OneChannelImageSamplesAsAlphaInACoreProfile)
{
    if (!dgl::builtWithEgl())
        GTEST_SKIP() << "built without EGL";
    HeadlessContext core(Profile::Core45);
    ASSERT_TRUE(core.isOk()) << core.refusal();
    Texture t(4, 2, 1);
    const unsigned char bytes[8] = {0, 40, 80, 120, 160, 200, 240, 255};
    // Row 0 is the bottom row in the texture, in GL and in glReadPixels alike, so bytes[y * 4 + x]
    // can be looked up later without a flip.
    std::copy(bytes, bytes + 8, t.getData());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ASSERT_TRUE(t.upload(GL_TEXTURE_2D, true));
    GLint internal = 0, swizzle[4] = {};
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    EXPECT_EQ(internal, GL_R8);
    // The single channel is stored as red, and the swizzle sends red to alpha and zero to the
    // colours.
    EXPECT_EQ(std::vector<GLint>(swizzle, swizzle + 4), (std::vector<GLint>{GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}));
    // 4x2, 2x1 and 1x1.
    EXPECT_EQ(levelsOf(GL_TEXTURE_2D).size(), 3u);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    std::string log;
    const std::string drawn = drawThroughProgram(name, log);
    ASSERT_EQ(drawn.size(), 32u * 16 * 4) << drawn << log;
    // 32x16 from 4x2: texel (x, y) covers pixels 8x to 8x + 7, 8y to 8y + 7.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Takes a pixel well inside the texel's 8x8 square, away from its edges. For texel (1,
            // 1) that is pixel (11, 11), at byte (11 * 32 + 11) * 4 = 1452, whose alpha should be
            // bytes[5] = 200.
            const size_t at = (static_cast<size_t>(y * 8 + 3) * 32 + static_cast<size_t>(x * 8 + 3)) * 4;
            EXPECT_EQ(drawn.substr(at, 3), std::string(3, '\0')) << x << "," << y;
            EXPECT_EQ(static_cast<unsigned char>(drawn[at + 3]), bytes[y * 4 + x]) << x << "," << y;
        }
    glDeleteTextures(1, &name);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The extension queries read the indexed list of a core profile; the
// promoted functions come under their extension names; GLSL is there.
TEST(ProfilesGlTest, CoreProfileQueriesAndEntryPoints)
{
    if (!dgl::builtWithEgl())
        GTEST_SKIP() << "built without EGL";
    HeadlessContext core(Profile::Core45);
    ASSERT_TRUE(core.isOk()) << core.refusal();
    ASSERT_EQ(glGetString(GL_EXTENSIONS), nullptr);  // the profile has no single string
    // The query above is an error in a core profile; reading it here clears it, so the check at
    // the end sees only later ones.
    glGetError();
    const std::string list = getGlExtensionsString();
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    ASSERT_GT(count, 50);
    // Names are parted by single spaces, so there is one more name than there are spaces; a
    // doubled or trailing space would make the count differ from the driver's.
    int names = 1;
    for (char c : list)
        names += c == ' ';
    EXPECT_EQ(names, count);
    EXPECT_TRUE(hasExtension("GL_ARB_texture_swizzle"));
    // The GL_ prefix may be left out.
    EXPECT_TRUE(hasExtension("ARB_framebuffer_object"));
    EXPECT_FALSE(hasExtension("GL_DG_no_such_extension"));
    EXPECT_FALSE(hasExtension("GL_ARB_texture"));  // only a prefix
    EXPECT_TRUE(hasExtension("EGL_KHR_surfaceless_context"));  // from the window-system string
    requireExtensions("GL_ARB_texture_swizzle ARB_framebuffer_object");
    EXPECT_TRUE(ShaderProgram::isSupported());
    // The functions have different types, so each is cast to void* to fit in one list. A null here
    // would mean the entry point was not found in this profile.
    for (const auto pointer : {reinterpret_cast<void*>(glGenFramebuffersEXT), reinterpret_cast<void*>(glGenerateMipmapEXT),
                               reinterpret_cast<void*>(glCreateShaderObjectARB), reinterpret_cast<void*>(glGetInfoLogARB),
                               reinterpret_cast<void*>(glUseProgramObjectARB),
                               reinterpret_cast<void*>(glCompressedTexImage2DARB),
                               reinterpret_cast<void*>(glActiveTextureARB), reinterpret_cast<void*>(glBindBufferARB)})
        EXPECT_NE(pointer, nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
