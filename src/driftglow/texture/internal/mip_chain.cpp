/*
 * Works in two stages that share a MipChain. buildMipChain lays out every level first, then fills
 * each from the one before it through halve, making no GL calls itself. uploadMipChain later sends
 * level 0 from the texture's own pixels and the rest from the chain, so the texture must still
 * hold the same pixels then.
 */
#include <driftglow/texture/internal/mip_chain.h>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/internal/gl_errors.h>
#include <driftglow/texture/internal/core_profile_upload.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, 6 & 5 is 4. Zero would pass that test too,
// hence v > 0.
bool powerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// One level from the one above: a box over 2x2 pixels while both sides are
// above 1, a pair along the side that is left once one of them is 1.
void halve(const unsigned char* in, int w, int h, int components, unsigned char* out)
{
    const size_t row = static_cast<size_t>(w) * static_cast<size_t>(components);
    if (w == 1 || h == 1) {
        const size_t step = w == 1 ? row : static_cast<size_t>(components);
        const int n = (w == 1 ? h : w) / 2;
        for (int i = 0; i < n; ++i, in += 2 * step)
            for (int k = 0; k < components; ++k)
                *out++ = static_cast<unsigned char>((in[k] + in[k + step]) / 2);
        return;
    }
    for (int y = 0; y < h / 2; ++y) {
        const unsigned char* a = in + static_cast<size_t>(2 * y) * row;
        const unsigned char* b = a + row;
        // The + 2 rounds to nearest: 1, 2, 2, 2 gives 9 / 4 = 2, where plain division would give
        // 1.
        for (int x = 0; x < w / 2; ++x, a += 2 * components, b += 2 * components)
            for (int k = 0; k < components; ++k)
                *out++ = static_cast<unsigned char>((a[k] + a[k + components] + b[k] + b[k + components] + 2) / 4);
    }
}

}  // namespace

bool buildMipChain(const Texture& t, int maxSide, MipChain& chain)
{
    chain = {};
    const int c = t.getNumComponents();
    if (t.isCompressed() || t.hasSizedFormat() || !t.getData() || c < 1 || c > 4 || !powerOfTwo(t.getWidth()) ||
        !powerOfTwo(t.getHeight()) || t.getWidth() > maxSide || t.getHeight() > maxSide)
        return false;
    size_t total = 0;
    // An 8x2 image of 3 components gets 4x1 at offset 0, 2x1 at 12 and 1x1 at 18, 21 bytes in all.
    // A 1x1 image gets no levels and still succeeds.
    for (int w = t.getWidth(), h = t.getHeight(); w > 1 || h > 1;) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        chain.levels.push_back({w, h, total});
        total += static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c);
    }
    // Sized once, before pointers into it are taken: growing it in the loop below could leave
    // `above` dangling.
    chain.bytes.resize(total);
    const unsigned char* above = t.getData();
    int w = t.getWidth(), h = t.getHeight();
    for (const MipChain::Level& level : chain.levels) {
        unsigned char* out = chain.bytes.data() + level.offset;
        halve(above, w, h, c, out);
        above = out;
        w = level.width;
        h = level.height;
    }
    return true;
}

unsigned uploadMipChain(unsigned target, const Texture& t, const MipChain& chain)
{
    drainGlErrors();
    const bool core = dgl::coreProfile();
    const core_profile::Formats sized = core_profile::formatsFor(t.getInternalFormat(), t.getFormat());
    const GLint internal = core ? sized.internal : t.getInternalFormat();
    const GLenum format = core ? sized.pixels : static_cast<GLenum>(t.getFormat());
    if (core && sized.alpha)
        core_profile::swizzleAlpha(target);
    glTexImage2D(target, 0, internal, t.getWidth(), t.getHeight(), 0, format, GL_UNSIGNED_BYTE, t.getData());
    for (size_t i = 0; i < chain.levels.size(); ++i) {
        const MipChain::Level& l = chain.levels[i];
        // Rows are packed without padding, so a 1-pixel RGB row is 3 bytes; an unpack alignment of
        // 4 would make GL step 4.
        glTexImage2D(target, static_cast<GLint>(i + 1), internal, l.width, l.height, 0, format, GL_UNSIGNED_BYTE,
                     chain.bytes.data() + l.offset);
    }
    return glGetError();
}

}  // namespace driftglow
