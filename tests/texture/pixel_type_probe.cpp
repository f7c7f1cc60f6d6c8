// Test helper: makes the test context and, for a few pixel types, prints
// "NAME: texture" when a 4x4 texture of that type uploads with mipmaps, or
// "NAME: " and the reason it is refused. The context follows the
// environment (MESA_GL_VERSION_OVERRIDE, MESA_EXTENSION_OVERRIDE).
#include <GL/freeglut.h>

#include <cstdio>
#include <memory>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/texture.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

// Asks for the refusal reason before uploading, so each type checks two answers against each
// other: a null reason must go with a successful upload, and a reason with a failed one.
void report(const char* name, Texture& t)
{
    GLuint object = 0;
    glGenTextures(1, &object);
    glBindTexture(GL_TEXTURE_2D, object);
    const char* why = t.uploadRefusal(true);
    const bool uploaded = t.upload(GL_TEXTURE_2D, true);
    // With no reason, !why is true, so an upload that worked compares equal and the else branch
    // prints "texture".
    if (uploaded != !why)
        std::printf("%s: upload and uploadRefusal disagree\n", name);
    else
        std::printf("%s: %s\n", name, why ? why : "texture");
    glDeleteTextures(1, &object);
}

// Both calls pass false, so no mipmap support is asked of the context here. The bind target comes
// from the texture, since it differs by kind.
void reportLayered(const char* name, LayeredTexture::Kind kind, int depth)
{
    LayeredTexture t(kind, 4, 4, depth, 1, 4, ComponentType::UnsignedByte);
    GLuint object = 0;
    glGenTextures(1, &object);
    glBindTexture(t.getTarget(), object);
    const char* why = t.uploadRefusal(false);
    const bool uploaded = t.upload(false);
    if (uploaded != !why)
        std::printf("%s: upload and uploadRefusal disagree\n", name);
    else
        std::printf("%s: %s\n", name, why ? why : "texture");
    glDeleteTextures(1, &object);
}

}  // namespace

int main()
{
    ensureGlTestContext();
    // GL's default unpack alignment is 4; with 1 it reads rows as tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    Texture rgba16(4, 4, 4, ComponentType::UnsignedShort);
    report("rgba16", rgba16);
    Texture rgba16f(4, 4, 4, ComponentType::HalfFloat);
    report("rgba16f", rgba16f);
    Texture r32f(4, 4, 1, ComponentType::Float);
    // Same shape and type as the luminance texture below; only this pixel format makes it red.
    r32f.setPixelFormat(GL_RED);
    report("r32f", r32f);
    Texture srgb(4, 4, 4);
    srgb.setSrgb(true);
    report("srgb8_alpha8", srgb);
    Texture luminance(4, 4, 1, ComponentType::Float);
    report("luminance32f", luminance);
    // One level of one 4x4 DXT1 block, which takes 8 bytes.
    CompressedTexture dxt1(4, 4, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1, 8);
    dxt1.setSrgb(true);
    report("srgb dxt1", dxt1);
    reportLayered("2d array", LayeredTexture::Kind::Array, 2);
    // A cube-map array counts its depth in faces, so 6 is one whole cube.
    reportLayered("cube array", LayeredTexture::Kind::CubeArray, 6);
    reportLayered("volume", LayeredTexture::Kind::Volume, 2);
    return 0;
}
