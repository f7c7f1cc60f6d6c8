// The sized internal formats of the pixel types and what a context needs
// to take them. One table: what GL calls each (pixel format, component
// type, sRGB) and which version or extension brings it.
#include <driftglow/texture/texture.h>

#include <cstdio>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/texture/internal/context_version.h>

namespace driftglow {

// The return after the switch serves a value outside the enumerators: one byte, in step with
// componentGlType, which falls back to GL_UNSIGNED_BYTE. A new component type needs a case in
// both, or its pixels are sized and described as bytes.
int componentBytes(ComponentType type)
{
    switch (type) {
    case ComponentType::UnsignedByte:
        return 1;
    case ComponentType::UnsignedShort:
    case ComponentType::HalfFloat:
        return 2;
    case ComponentType::Float:
        return 4;
    }
    return 1;
}

unsigned componentGlType(ComponentType type)
{
    switch (type) {
    case ComponentType::UnsignedByte:
        return GL_UNSIGNED_BYTE;
    case ComponentType::UnsignedShort:
        return GL_UNSIGNED_SHORT;
    case ComponentType::HalfFloat:
        return GL_HALF_FLOAT;
    case ComponentType::Float:
        return GL_FLOAT;
    }
    return GL_UNSIGNED_BYTE;
}

namespace {

// What the context must offer for a row; sizedFormatRefusal turns each value into its test.
// AlphaLuminanceFloat stands apart from Float because GL 3.0 brought no alpha or luminance floats,
// and RgFloat asks for both red-green and float support.
enum class Needs { Base, Rg, Float, AlphaLuminanceFloat, RgFloat, Srgb };

// One row, found from either side: sizedInternalFormat searches by pixel format, type and srgb,
// findInternal by the internal format. Both take the first match, so both keys have to stay unique
// in the table.
struct SizedFormat {
    int pixelFormat;
    ComponentType type;
    bool srgb;
    int internalFormat;
    Needs needs;
};

constexpr ComponentType u8 = ComponentType::UnsignedByte, u16 = ComponentType::UnsignedShort,
                        f16 = ComponentType::HalfFloat, f32 = ComponentType::Float;

// sRGB rows exist for bytes only, and not for GL_RG, GL_RED or GL_ALPHA; a combination without a
// row gets 0 from sizedInternalFormat.
const SizedFormat sizedFormats[] = {
    {GL_RGBA, u8, false, GL_RGBA8, Needs::Base},
    {GL_RGBA, u16, false, GL_RGBA16, Needs::Base},
    {GL_RGBA, f16, false, GL_RGBA16F, Needs::Float},
    {GL_RGBA, f32, false, GL_RGBA32F, Needs::Float},
    {GL_RGBA, u8, true, GL_SRGB8_ALPHA8, Needs::Srgb},
    {GL_RGB, u8, false, GL_RGB8, Needs::Base},
    {GL_RGB, u16, false, GL_RGB16, Needs::Base},
    {GL_RGB, f16, false, GL_RGB16F, Needs::Float},
    {GL_RGB, f32, false, GL_RGB32F, Needs::Float},
    {GL_RGB, u8, true, GL_SRGB8, Needs::Srgb},
    {GL_RG, u8, false, GL_RG8, Needs::Rg},
    {GL_RG, u16, false, GL_RG16, Needs::Rg},
    {GL_RG, f16, false, GL_RG16F, Needs::RgFloat},
    {GL_RG, f32, false, GL_RG32F, Needs::RgFloat},
    {GL_RED, u8, false, GL_R8, Needs::Rg},
    {GL_RED, u16, false, GL_R16, Needs::Rg},
    {GL_RED, f16, false, GL_R16F, Needs::RgFloat},
    {GL_RED, f32, false, GL_R32F, Needs::RgFloat},
    {GL_ALPHA, u8, false, GL_ALPHA8, Needs::Base},
    {GL_ALPHA, u16, false, GL_ALPHA16, Needs::Base},
    {GL_ALPHA, f16, false, GL_ALPHA16F_ARB, Needs::AlphaLuminanceFloat},
    {GL_ALPHA, f32, false, GL_ALPHA32F_ARB, Needs::AlphaLuminanceFloat},
    {GL_LUMINANCE, u8, false, GL_LUMINANCE8, Needs::Base},
    {GL_LUMINANCE, u16, false, GL_LUMINANCE16, Needs::Base},
    {GL_LUMINANCE, f16, false, GL_LUMINANCE16F_ARB, Needs::AlphaLuminanceFloat},
    {GL_LUMINANCE, f32, false, GL_LUMINANCE32F_ARB, Needs::AlphaLuminanceFloat},
    {GL_LUMINANCE, u8, true, GL_SLUMINANCE8, Needs::Srgb},
    {GL_LUMINANCE_ALPHA, u8, false, GL_LUMINANCE8_ALPHA8, Needs::Base},
    {GL_LUMINANCE_ALPHA, u16, false, GL_LUMINANCE16_ALPHA16, Needs::Base},
    {GL_LUMINANCE_ALPHA, f16, false, GL_LUMINANCE_ALPHA16F_ARB, Needs::AlphaLuminanceFloat},
    {GL_LUMINANCE_ALPHA, f32, false, GL_LUMINANCE_ALPHA32F_ARB, Needs::AlphaLuminanceFloat},
    {GL_LUMINANCE_ALPHA, u8, true, GL_SLUMINANCE8_ALPHA8, Needs::Srgb},
};

const SizedFormat* findInternal(int internalFormat)
{
    for (const SizedFormat& f : sizedFormats)
        if (f.internalFormat == internalFormat)
            return &f;
    return nullptr;
}

}  // namespace

// The version string starts with major.minor (after "OpenGL ES " on ES,
// which, like a core profile, has no alpha or luminance formats to size).
ContextVersion contextVersion()
{
    ContextVersion v;
    const char* s = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!s)
        return v;
    bool es = false;
    // "OpenGL ES 3.2" fills both numbers here. "4.6.0" fails at the first letter without touching
    // them and is read by the second pattern. A match of only one number counts as none, hence the
    // reset to 0.0.
    if (std::sscanf(s, "OpenGL ES %d.%d", &v.major, &v.minor) == 2)
        es = true;
    else if (std::sscanf(s, "%d.%d", &v.major, &v.minor) != 2)
        v.major = v.minor = 0;
    v.core = es;
    // The profile mask came with GL 3.2; an older context would answer the query with an error.
    // The mask starts at 0, so a query that fails reads as not core.
    if (!es && v.atLeast(3, 2)) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        v.core = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    }
    return v;
}

namespace {

bool alphaOrLuminance(int pixelFormat)
{
    return pixelFormat == GL_ALPHA || pixelFormat == GL_LUMINANCE || pixelFormat == GL_LUMINANCE_ALPHA;
}

}  // namespace

// The overload without a type checks the dimensions and the component count; the limit is tested
// again because a wider type can pass it. 100 x 50 RGBA is 20000 bytes, as half floats 40000, as
// floats 80000.
size_t textureByteSize(int width, int height, int components, ComponentType type)
{
    const size_t bytes = textureByteSize(width, height, components);
    if (!bytes)
        return 0;
    size_t wide = 0;
    return checkedMul(bytes, componentBytes(type), wide) && wide <= maxTextureBytes ? wide : 0;
}

int sizedInternalFormat(int pixelFormat, ComponentType type, bool srgb)
{
    for (const SizedFormat& f : sizedFormats)
        if (f.pixelFormat == pixelFormat && f.type == type && f.srgb == srgb)
            return f.internalFormat;
    return 0;
}

// Null means the context takes the format; otherwise the first failed test gives the reason, a
// literal the caller must not free. Needs a current context, since the version is read afresh on
// each call.
const char* sizedFormatRefusal(int internalFormat, ComponentType type)
{
    const SizedFormat* f = findInternal(internalFormat);
    if (!f)
        return "GL has no sized format for these pixels";
    loadExtensionEntryPoints();
    const ContextVersion v = contextVersion();
    if (v.core && alphaOrLuminance(f->pixelFormat))
        return "a core profile has no alpha or luminance formats";
    const bool rg = v.atLeast(3, 0) || hasExtension("GL_ARB_texture_rg");
    // From GL 3.0 the red, RGB and RGBA floats are core; alpha and luminance ones still need the
    // extension, even on a 4.x compatibility context.
    const bool floats = (v.atLeast(3, 0) && !alphaOrLuminance(f->pixelFormat)) || hasExtension("GL_ARB_texture_float");
    switch (f->needs) {
    case Needs::Base:
        break;
    case Needs::Rg:
        if (!rg)
            return "the context has no red or red-green formats (GL 3.0 or GL_ARB_texture_rg)";
        break;
    case Needs::RgFloat:
        if (!rg)
            return "the context has no red or red-green formats (GL 3.0 or GL_ARB_texture_rg)";
        if (!floats)
            return "the context has no float formats (GL 3.0 or GL_ARB_texture_float)";
        break;
    case Needs::Float:
        if (!floats)
            return "the context has no float formats (GL 3.0 or GL_ARB_texture_float)";
        break;
    case Needs::AlphaLuminanceFloat:
        if (!floats)
            return "the context has no alpha or luminance float formats (GL_ARB_texture_float)";
        break;
    case Needs::Srgb:
        if (!v.atLeast(2, 1) && !hasExtension("GL_EXT_texture_sRGB"))
            return "the context has no sRGB formats (GL 2.1 or GL_EXT_texture_sRGB)";
        break;
    }
    // How GL stores the texels and what it reads from client memory are separate questions: a
    // context may have the float format and still not know GL_HALF_FLOAT as a pixel type.
    if (type == ComponentType::HalfFloat && !v.atLeast(3, 0) && !hasExtension("GL_ARB_half_float_pixel"))
        return "the context takes no half-float pixels (GL 3.0 or GL_ARB_half_float_pixel)";
    return nullptr;
}

}  // namespace driftglow
