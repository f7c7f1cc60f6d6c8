/*
 * Uploads uncompressed byte images in a core profile, where GL no longer takes component counts or
 * GL_ALPHA as formats. upload first tries mip levels built on the CPU; failing that it translates
 * the formats, sends level 0 and has GL derive the rest. uploadPixels wraps raw bytes in a Texture
 * and goes the same way. Everything acts on the texture bound at the time, so the caller binds it
 * first.
 */
#include <driftglow/texture/internal/core_profile_upload.h>

#include <cstring>
#include <new>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/internal/gl_errors.h>
#include <driftglow/texture/internal/mip_chain.h>
#include <driftglow/texture/texture.h>

namespace driftglow {
namespace core_profile {

namespace {

bool isFace(GLenum target)
{
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

// Swizzle and mipmap generation belong to the whole cube map and GL refuses a face target for
// them, while image uploads and level queries need the face.
GLenum objectOf(GLenum target) { return isFace(target) ? GL_TEXTURE_CUBE_MAP : target; }

}  // namespace

Formats formatsFor(int internalFormat, int format)
{
    const bool alpha = format == GL_ALPHA;
    const GLenum pixels = alpha ? GL_RED : static_cast<GLenum>(format);
    switch (internalFormat) {
    case 1:
        return {GL_R8, pixels, alpha};
    case 3:
        return {GL_RGB8, pixels, false};
    case 4:
        return {GL_RGBA8, pixels, false};
    // GL rejects -1 as an internal format, so an unsupported count comes back from upload as a GL
    // error.
    default:
        return {-1, pixels, false};
    }
}

void swizzleAlpha(unsigned target)
{
    const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
    glTexParameteriv(objectOf(target), GL_TEXTURE_SWIZZLE_RGBA, swizzle);
}

void generateMipmaps(unsigned target)
{
    // The entry point is a pointer that can be null; the texture then keeps level 0 alone.
    if (target == GL_TEXTURE_RECTANGLE_ARB || !glGenerateMipmapEXT)
        return;
    if (isFace(target)) {
        GLint size[2] = {};
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &size[0]);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &size[1]);
        for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
            GLint w = 0, h = 0;
            glGetTexLevelParameteriv(face, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(face, 0, GL_TEXTURE_HEIGHT, &h);
            // A face without an image reports width 0. Faces arrive one upload at a time, so the
            // earlier calls for a new cube stop here and the one that completes it goes on.
            if (w == 0 || w != size[0] || h != size[1])
                return;
        }
    }
    glGenerateMipmapEXT(objectOf(target));
}

unsigned upload(const Texture& t, unsigned target, bool mipmap, const char*& call)
{
    // GLU's own levels where its box filter applies as it is (sides that are
    // powers of two): the same bytes as in a compatibility context, which
    // glGenerateMipmap's rounding is not (up to 5 apart by level 11).
    if (mipmap && target != GL_TEXTURE_1D && target != GL_TEXTURE_RECTANGLE_ARB) {
        GLint maxSide = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
        MipChain chain;
        try {
            // False is no failure here: the image goes on to the plain upload below.
            if (buildMipChain(t, maxSide, chain)) {
                call = "glTexImage2D";
                return uploadMipChain(target, t, chain);
            }
        } catch (const std::bad_alloc&) {
            call = "the mip chain";
            return GL_OUT_OF_MEMORY;
        }
    }
    const Formats f = formatsFor(t.getInternalFormat(), t.getFormat());
    // glGetError hands out the oldest pending error, so one left by earlier code would be blamed
    // on this upload.
    drainGlErrors();
    call = target == GL_TEXTURE_1D ? "glTexImage1D" : "glTexImage2D";
    if (target == GL_TEXTURE_1D)
        glTexImage1D(target, 0, f.internal, t.getWidth(), 0, f.pixels, GL_UNSIGNED_BYTE, t.getData());
    else
        glTexImage2D(target, 0, f.internal, t.getWidth(), t.getHeight(), 0, f.pixels, GL_UNSIGNED_BYTE, t.getData());
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        return error;
    if (f.alpha)
        swizzleAlpha(target);
    if (mipmap) {
        // When this returns without generating, no error is raised and the upload still counts as
        // done.
        generateMipmaps(target);
        call = "glGenerateMipmap";
        error = glGetError();
    }
    return error;
}

bool uploadPixels(unsigned target, int width, int height, int components, const unsigned char* pixels)
{
    // Uncleared suffices because the copy below fills the whole image; GL takes its own copy, so
    // this one may go at return.
    Texture copy(width, height, components, Texture::Init::Uncleared);
    if (!copy.getData())
        return false;
    std::memcpy(copy.getData(), pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * components);
    const char* call = nullptr;
    return upload(copy, target, true, call) == GL_NO_ERROR;
}

}  // namespace core_profile
}  // namespace driftglow
