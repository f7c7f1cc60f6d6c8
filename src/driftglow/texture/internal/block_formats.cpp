/*
 * Keeps one constant table of ETC2/EAC and ASTC formats and answers from it how many bytes an
 * image takes and whether the current GL context accepts the format. A caller gets an entry from
 * findBlockFormat first and hands it to the size and refusal functions, which do no lookup of
 * their own. A refusal is a string literal giving the reason, and null means the format is
 * accepted. The answers concern the context current at the call.
 */
#include <driftglow/texture/internal/block_formats.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <driftglow/gl/extensions.h>
#include <driftglow/texture/internal/context_version.h>

namespace driftglow {

namespace {

constexpr BlockFormat etc(int format, int bytes, int linear, int srgb) { return {format, 4, 4, bytes, linear, srgb, false}; }

// The ASTC formats run 4x4, 5x4 ... 12x12 in GL's numbering, the sRGB ones
// in the same order from their own start.
constexpr BlockFormat astc(int index, int w, int h, bool srgb)
{
    // One index serves both runs, so an entry always knows its twin: index 4 is 6x6 in either, and
    // the srgb flag only picks which of the pair becomes the format itself.
    const int linear = GL_COMPRESSED_RGBA_ASTC_4x4_KHR + index, twin = GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR + index;
    return {srgb ? twin : linear, w, h, 16, linear, twin, true};
}

// The R11 and RG11 entries name themselves as both twins because they have no sRGB form, so
// changing to either twin leaves them as they are.
const BlockFormat table[] = {
    etc(GL_COMPRESSED_RGB8_ETC2, 8, GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2),
    etc(GL_COMPRESSED_SRGB8_ETC2, 8, GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2),
    etc(GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2,
        GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2),
    etc(GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2,
        GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2),
    etc(GL_COMPRESSED_RGBA8_ETC2_EAC, 16, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC),
    etc(GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 16, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC),
    etc(GL_COMPRESSED_R11_EAC, 8, GL_COMPRESSED_R11_EAC, GL_COMPRESSED_R11_EAC),
    etc(GL_COMPRESSED_SIGNED_R11_EAC, 8, GL_COMPRESSED_SIGNED_R11_EAC, GL_COMPRESSED_SIGNED_R11_EAC),
    etc(GL_COMPRESSED_RG11_EAC, 16, GL_COMPRESSED_RG11_EAC, GL_COMPRESSED_RG11_EAC),
    etc(GL_COMPRESSED_SIGNED_RG11_EAC, 16, GL_COMPRESSED_SIGNED_RG11_EAC, GL_COMPRESSED_SIGNED_RG11_EAC),
#define DRIFTGLOW_ASTC(srgb)                                                                                    \
    astc(0, 4, 4, srgb), astc(1, 5, 4, srgb), astc(2, 5, 5, srgb), astc(3, 6, 5, srgb), astc(4, 6, 6, srgb),    \
        astc(5, 8, 5, srgb), astc(6, 8, 6, srgb), astc(7, 8, 8, srgb), astc(8, 10, 5, srgb), astc(9, 10, 6, srgb), \
        astc(10, 10, 8, srgb), astc(11, 10, 10, srgb), astc(12, 12, 10, srgb), astc(13, 12, 12, srgb)
    DRIFTGLOW_ASTC(false),
    DRIFTGLOW_ASTC(true),
#undef DRIFTGLOW_ASTC
};

}  // namespace

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed.
const BlockFormat* findBlockFormat(int format)
{
    for (const BlockFormat& b : table)
        if (b.format == format)
            return &b;
    return nullptr;
}

size_t blockLevelSize(const BlockFormat& b, int w, int h)
{
    // A negative side could otherwise become a huge count in the conversion to size_t.
    if (w < 1 || h < 1)
        return 0;
    // Partial blocks count as whole ones: 10x10 texels in 6x6 blocks are (10 + 5) / 6 = 2 blocks
    // each way, so 4 blocks or 64 bytes.
    return static_cast<size_t>((w + b.blockWidth - 1) / b.blockWidth) *
           static_cast<size_t>((h + b.blockHeight - 1) / b.blockHeight) * static_cast<size_t>(b.blockBytes);
}

const char* blockFormatRefusal(const BlockFormat& b)
{
    if (b.astc)
        return hasExtension("GL_KHR_texture_compression_astc_ldr")
                   ? nullptr
                   : "the driver offers no GL_KHR_texture_compression_astc_ldr";
    return contextVersion().atLeast(4, 3) || hasExtension("GL_ARB_ES3_compatibility")
               ? nullptr
               : "the context has no ETC2/EAC (GL 4.3 or GL_ARB_ES3_compatibility)";
}

const char* blockVolumeRefusal(const BlockFormat& b)
{
    // No context can change this answer, so no extension is asked for.
    if (!b.astc)
        return "GL has no 3D textures of ETC2/EAC blocks";
    return hasExtension("GL_KHR_texture_compression_astc_sliced_3d") ||
                   hasExtension("GL_KHR_texture_compression_astc_hdr")
               ? nullptr
               : "the driver offers no GL_KHR_texture_compression_astc_sliced_3d for ASTC volumes";
}

}  // namespace driftglow
