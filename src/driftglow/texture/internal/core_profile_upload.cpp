#include <driftglow/texture/internal/core_profile_upload.h>

#include <new>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/internal/mip_chain.h>
#include <driftglow/texture/texture.h>

namespace driftglow {
namespace core_profile {

namespace {

bool isFace(GLenum target)
{
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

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
            if (w == 0 || w != size[0] || h != size[1])
                return;
        }
    }
    glGenerateMipmapEXT(objectOf(target));
}

bool upload(const Texture& t, unsigned target, bool mipmap)
{
    // GLU's own levels where its box filter applies as it is (sides that are
    // powers of two): the same bytes as in a compatibility context, which
    // glGenerateMipmap's rounding is not (up to 5 apart by level 11).
    if (mipmap && target != GL_TEXTURE_1D && target != GL_TEXTURE_RECTANGLE_ARB) {
        GLint maxSide = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
        MipChain chain;
        bool built = false;
        try {
            built = buildMipChain(t, maxSide, chain);
        } catch (const std::bad_alloc&) {
            built = false;  // the driver's levels then
        }
        if (built) {
            uploadMipChain(target, t, chain);
            return true;
        }
    }
    const Formats f = formatsFor(t.getInternalFormat(), t.getFormat());
    if (target == GL_TEXTURE_1D)
        glTexImage1D(target, 0, f.internal, t.getWidth(), 0, f.pixels, GL_UNSIGNED_BYTE, t.getData());
    else
        glTexImage2D(target, 0, f.internal, t.getWidth(), t.getHeight(), 0, f.pixels, GL_UNSIGNED_BYTE, t.getData());
    if (f.alpha)
        swizzleAlpha(target);
    if (mipmap)
        generateMipmaps(target);
    return true;
}

}  // namespace core_profile
}  // namespace driftglow
