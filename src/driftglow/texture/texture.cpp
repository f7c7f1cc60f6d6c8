/*
 * Holds an image's pixels or compressed blocks in client memory and hands them to GL. A
 * constructor sizes and takes the block or borrows it from a loaded file; the format setters then
 * change only how the bytes are described, so they have to run before the upload. An upload first
 * asks uploadRefusal what the context lacks, then goes by DXT encoding, a sized format, the
 * core-profile helper or GLU, while compressed textures send their stored levels as they are. For
 * uncompressed textures failedCall and failedError keep the outcome of the last upload, which
 * failedUploadReason puts into words.
 */
#include <driftglow/texture/texture.h>

#include <GL/glu.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/internal/load_scope.h>
#include <driftglow/core/messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/internal/gl_errors.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/internal/block_formats.h>
#include <driftglow/texture/internal/core_profile_upload.h>
#include <driftglow/texture/internal/glu_read_slack.h>
#include <driftglow/texture/upload_compression.h>

namespace driftglow {

// Refusals all come back as 0, which no accepted size can produce, so callers test for 0 alone.
// Within the limits, 640 x 480 with 3 components gives 921600.
size_t textureByteSize(int width, int height, int components)
{
    if (width <= 0 || height <= 0 || components <= 0 || width > maxTextureDimension || height > maxTextureDimension ||
        components > 4)
        return 0;
    size_t bytes;
    return checkedMul(width, height, bytes) && checkedMul(bytes, components, bytes) && bytes <= maxTextureBytes ? bytes
                                                                                                              : 0;
}

namespace {

// Shared by all threads that load images. Relaxed order is enough because the number guards no
// other data.
std::atomic<size_t> pixelBudget{defaultImagePixelBudget};

}  // namespace

void setImagePixelBudget(size_t pixels) { pixelBudget.store(pixels, std::memory_order_relaxed); }

size_t imagePixelBudget() { return pixelBudget.load(std::memory_order_relaxed); }

// A size of zero or less passes, since only the budget is judged here; textureByteSize turns such
// sizes down. The limit is inclusive: with a budget of 1000000, 1000 x 1000 passes and 1001 x 1000
// is refused, which also marks the load status.
bool withinImagePixelBudget(const char* reader, const std::string& name, long long width, long long height)
{
    // Read once, so that the message names the very budget the size was compared with, even if
    // another thread changes it meanwhile.
    const size_t budget = imagePixelBudget();
    if (width <= 0 || height <= 0 || static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) <=
                                         budget)
        return true;
    markLoadStatus(LoadStatus::OverBudget);
    postRefusal(reader, name, "%lldx%lld pixels over the budget of %zu (setImagePixelBudget)", width, height, budget);
    return false;
}

namespace {

// formatRefusal compares these by pointer, not by text, so requiredExtension has to return these
// constants themselves and not a literal of the same spelling.
const char* const rgtcExtension = "GL_ARB_texture_compression_rgtc";
const char* const bptcExtension = "GL_ARB_texture_compression_bptc";
const char* const srgbExtension = "GL_EXT_texture_sRGB";

// Two components have no default as bytes: the -1 stays in format until setPixelFormat names GL_RG
// or GL_LUMINANCE_ALPHA.
int formatFor(int components)
{
    switch (components) {
    case 1:
        return GL_ALPHA;
    case 3:
        return GL_RGB;
    case 4:
        return GL_RGBA;
    default:
        return -1;
    }
}

}  // namespace

int defaultPixelFormat(int components, ComponentType type)
{
    // One or two components of a wider type stand for luminance (and
    // alpha): what a grey image is, in any context that sizes them.
    if (type != ComponentType::UnsignedByte && (components == 1 || components == 2))
        return components == 1 ? GL_LUMINANCE : GL_LUMINANCE_ALPHA;
    return formatFor(components);
}

Texture::Texture(int w, int h, int components, Init init) : Texture(w, h, components, ComponentType::UnsignedByte, init)
{
}

// For bytes the internal format starts as the plain component count, which GL before the core
// profile and GLU accept in place of a named format.
Texture::Texture(int w, int h, int components, ComponentType type, Init init)
    : width(w), height(h), numComponents(components), format(formatFor(components)), internalFormat(components),
      numLevels(1), componentType(type)
{
    // A component count would leave the stored precision to GL, so wider types take a sized format
    // from the start. It can be 0 when the table has no row; uploadRefusal reports that later.
    if (type != ComponentType::UnsignedByte) {
        format = defaultPixelFormat(components, type);
        sized = true;
        internalFormat = sizedInternalFormat(format, type, false);
    }
    // From the pool, so that the next load finds the pages in memory; cleared
    // unless the decoder writes every byte, so that nothing it leaves
    // unwritten reaches GL as another image's bytes. The tail is for GLU.
    const size_t bytes = textureByteSize(w, h, components, type);
    // A refused size leaves the texture without a block and marks no load status; only a failed
    // allocation does that, below.
    if (!bytes)
        return;
    if (init == Init::Cleared)
        data = static_cast<unsigned char*>(block_pool::allocateZeroed(bytes, gluReadSlack));
    else
        data = static_cast<unsigned char*>(block_pool::allocate(
            bytes, init == Init::Uncleared ? block_pool::Fill::Sweep : block_pool::Fill::Scattered, gluReadSlack));
    storage = Storage::Pool;
    if (!data)
        markLoadStatus(LoadStatus::OutOfMemory);
}

// Each block goes back to where it came from. Borrowed bytes belong to the DataBuffer of a
// CompressedTexture, which is already destroyed when this runs, so data must not be touched in
// that case.
Texture::~Texture()
{
    switch (storage) {
    case Storage::Malloc:
        std::free(data);
        break;
    case Storage::Pool:
        block_pool::release(data);
        break;
    case Storage::Borrowed:
        break;
    }
}

// Compressed levels are summed by halving the size, each side at least 1. An 8 x 8 DXT1 texture
// with 4 levels holds 32 + 8 + 8 + 8 = 56 bytes. A level count of 0 still counts the base level.
size_t Texture::heldBytes() const
{
    if (!data)
        return 0;
    if (!compressed)
        return getByteSize();
    size_t bytes = 0;
    int w = width, h = height;
    for (int i = 0; i < std::max(1, numLevels); ++i) {
        bytes += CompressedTexture::levelSize(format, std::max(1, w), std::max(1, h));
        w /= 2;
        h /= 2;
    }
    return bytes;
}

// Null means the upload may go ahead. Plain byte textures need nothing but their block; sized ones
// need a known format, a context that takes it and, for mipmaps, glGenerateMipmapEXT, which
// uploadSized calls without testing it again.
const char* Texture::uploadRefusal(bool mipmap) const
{
    if (!data)
        return "no pixel block";
    if (!compressed && !sized)
        return nullptr;
    if (!compressed) {
        if (!internalFormat)
            return srgb ? "GL has no sRGB format for these pixels" : "GL has no sized format for these pixels";
        if (const char* why = sizedFormatRefusal(internalFormat, componentType))
            return why;
        // GLU takes bytes only, and of the pixel formats below GL 3.0.
        if (mipmap && !glGenerateMipmapEXT)
            return "the driver offers no glGenerateMipmapEXT for the mipmaps";
        return nullptr;
    }
    return CompressedTexture::formatRefusal(format);
}

const char* CompressedTexture::formatRefusal(int format)
{
    // The entry points are loaded before the first of them is tested; until then a null pointer
    // would say nothing about the driver.
    loadExtensionEntryPoints();
    if (!glCompressedTexImage2DARB)
        return "the driver offers no glCompressedTexImage2DARB";
    if (const BlockFormat* b = findBlockFormat(format))
        return blockFormatRefusal(*b);
    const char* alternative = nullptr;
    const char* needed = CompressedTexture::requiredExtension(format, &alternative);
    // Either extension is enough: RGTC passes with only GL_EXT_texture_compression_rgtc. The
    // message names just the first choice.
    if (needed && !hasExtension(needed) && !(alternative && hasExtension(alternative)))
        return needed == bptcExtension   ? "the driver offers no GL_ARB_texture_compression_bptc"
               : needed == srgbExtension ? "the driver offers no GL_EXT_texture_sRGB"
                                         : "the driver offers no GL_ARB_texture_compression_rgtc";
    return nullptr;
}

namespace {

// The six face targets are consecutive values from positive X to negative Z, so a range test finds
// them.
bool faceTarget(unsigned target)
{
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

// glGenerateMipmap on a cube map needs all six faces of one size and
// format; each face's upload asks, and the last one to arrive builds them.
bool cubeMapComplete()
{
    // The first face sets the size and format the others must match. A face not uploaded yet
    // reports width 0, which ends the check. Replacing one face of a finished cube map by one of
    // the same size and format passes again and rebuilds the mipmaps.
    GLint width0 = 0, format0 = 0;
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
        GLint width = 0, height = 0, internal = 0;
        glGetTexLevelParameteriv(face, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(face, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(face, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        if (face == GL_TEXTURE_CUBE_MAP_POSITIVE_X) {
            width0 = width;
            format0 = internal;
        }
        if (width <= 0 || width != height || width != width0 || internal != format0)
            return false;
    }
    return true;
}

}  // namespace

// No older call sequence to keep here: GL is asked after each call.
bool Texture::uploadSized(unsigned target, bool mipmap)
{
    const GLenum type = componentGlType(componentType);
    // Errors left over from earlier calls would otherwise be read below as this upload's failure.
    drainGlErrors();
    failedCall = target == GL_TEXTURE_1D ? "glTexImage1D" : "glTexImage2D";
    if (target == GL_TEXTURE_1D)
        glTexImage1D(target, 0, internalFormat, width, 0, static_cast<GLenum>(format), type, data);
    else
        glTexImage2D(target, 0, internalFormat, width, height, 0, static_cast<GLenum>(format), type, data);
    failedError = glGetError();
    if (failedError == GL_NO_ERROR && mipmap && (!faceTarget(target) || cubeMapComplete())) {
        failedCall = "glGenerateMipmapEXT";
        // Mipmaps are generated for the whole cube map; a single face is no valid target for this
        // call.
        glGenerateMipmapEXT(faceTarget(target) ? GL_TEXTURE_CUBE_MAP : target);
        failedError = glGetError();
    }
    if (failedError == GL_NO_ERROR)
        failedCall = nullptr;
    return failedError == GL_NO_ERROR;
}

bool Texture::upload(unsigned target, bool mipmap)
{
    // Cleared before the refusal test: after a refusal failedUploadReason gives null, and the
    // reason has to come from uploadRefusal instead.
    failedCall = nullptr;
    failedError = 0;
    if (uploadRefusal(mipmap))
        return false;
    unsigned encodedError = 0;
    // True from uploadDxtEncoded means it took the upload over, and encodedError then tells
    // success from failure. On false the pixels go on to the ordinary paths below.
    if (uploadCompression() != UploadCompression::None && uploadDxtEncoded(*this, target, mipmap, encodedError)) {
        if (!encodedError)
            return true;
        failedCall = "glCompressedTexImage2DARB";
        failedError = encodedError;
        return false;
    }
    if (sized)
        return uploadSized(target, mipmap);
    // GLU says what went wrong in its result; GL is only asked without it,
    // so that a mipmapped upload makes exactly GLU's calls.
    const char* call = nullptr;
    // Holds GL's codes and GLU's alike; 0 is success in both.
    GLenum error = 0;
    // A core profile accepts neither GL_ALPHA nor a component count as internal format, so the
    // calls further down would fail there.
    if (dgl::coreProfile()) {
        error = core_profile::upload(*this, target, mipmap, call);
    } else if (target == GL_TEXTURE_1D) {
        if (mipmap) {
            call = "gluBuild1DMipmaps";
            error = static_cast<GLenum>(
                gluBuild1DMipmaps(target, internalFormat, width, format, GL_UNSIGNED_BYTE, data));
        } else {
            call = "glTexImage1D";
            drainGlErrors();
            glTexImage1D(target, 0, internalFormat, width, 0, format, GL_UNSIGNED_BYTE, data);
            error = glGetError();
        }
    } else {
        if (mipmap) {
            call = "gluBuild2DMipmaps";
            error = static_cast<GLenum>(
                gluBuild2DMipmaps(target, internalFormat, width, height, format, GL_UNSIGNED_BYTE, data));
        } else {
            call = "glTexImage2D";
            drainGlErrors();
            glTexImage2D(target, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, data);
            error = glGetError();
        }
    }
    if (error == GL_NO_ERROR)
        return true;
    failedCall = call;
    failedError = error;
    return false;
}

const char* Texture::failedUploadReason() const
{
    if (!failedCall)
        return nullptr;
    // gluErrorString names GL's errors as well as GLU's.
    const GLubyte* words = gluErrorString(failedError);
    return words ? reinterpret_cast<const char*>(words) : "an unknown error";
}

// GL drops the alpha while the block stays RGBA: format is left alone, so the four-byte pixels are
// still read correctly. Has to come before the upload, and does nothing for compressed or sized
// textures.
void Texture::uploadAsRgb()
{
    if (!compressed && !sized && numComponents == 4)
        internalFormat = 3;
}

namespace {

// An unknown format gives 0, which matches no real component count, so setPixelFormat refuses it.
int formatComponents(int pixelFormat)
{
    switch (pixelFormat) {
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE:
        return 1;
    case GL_RG:
    case GL_LUMINANCE_ALPHA:
        return 2;
    case GL_RGB:
        return 3;
    case GL_RGBA:
        return 4;
    default:
        return 0;
    }
}

// The sRGB twin of a block format, or the format itself when it has none;
// linear gives the linear one back.
int compressedTwin(int fmt, bool srgb)
{
    // Linear first, sRGB second. The search accepts either side, so a format that is already the
    // wanted twin comes back unchanged.
    static const int pairs[][2] = {
        {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT},
        {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT},
        {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT},
        {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT},
        {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM},
    };
    for (const auto& p : pairs)
        if (p[0] == fmt || p[1] == fmt)
            return p[srgb ? 1 : 0];
    if (const BlockFormat* b = findBlockFormat(fmt))
        return srgb ? b->srgb : b->linear;
    return fmt;
}

}  // namespace

// Only the meaning of the bytes changes, hence the demand for the same component count. True does
// not promise an upload: GL_RG with sRGB on has no sized format, internalFormat becomes 0 and
// uploadRefusal says so.
bool Texture::setPixelFormat(int pixelFormat)
{
    if (compressed || formatComponents(pixelFormat) != numComponents)
        return false;
    format = pixelFormat;
    sized = true;
    internalFormat = sizedInternalFormat(format, componentType, srgb);
    return true;
}

// Compressed textures carry sRGB in the format itself. Others become sized when it is switched on
// and stay so: RGBA bytes go from 4 to GL_SRGB8_ALPHA8 and, switched off again, to GL_RGBA8.
// Switching it off on a texture never sized keeps the component count.
void Texture::setSrgb(bool on)
{
    if (compressed) {
        format = compressedTwin(format, on);
        return;
    }
    srgb = on;
    if (on || componentType != ComponentType::UnsignedByte || sized) {
        sized = true;
        internalFormat = sizedInternalFormat(format, componentType, srgb);
    }
}

bool Texture::isSrgb() const { return compressed ? CompressedTexture::isSrgbFormat(format) : srgb; }

// Turning to sRGB must change nothing and turning to linear must change something. The second test
// rules out formats without a twin, which come back unchanged both ways.
bool CompressedTexture::isSrgbFormat(int fmt)
{
    return compressedTwin(fmt, true) == fmt && compressedTwin(fmt, false) != fmt;
}

// The source holds width pixels of four bytes, taken in memory order whatever the byte order of
// the machine. Three components drop the fourth byte, one keeps the first; two components, a wider
// type or a row out of range write nothing.
void Texture::setRow(int row, const uint32_t* pixels)
{
    if (row < 0 || row >= height || !data || componentType != ComponentType::UnsignedByte)
        return;
    unsigned char* out = rowPtr(row);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(pixels);
    switch (numComponents) {
    case 4:
        std::memcpy(out, in, static_cast<size_t>(width) * 4);
        break;
    case 3:
        for (int i = 0; i < width; ++i, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
        break;
    case 1:
        for (int i = 0; i < width; ++i, in += 4)
            *out++ = in[0];
        break;
    default:
        break;
    }
}

// The caller gives the size for the whole chain and fills the block, which is not cleared. A null
// block for a size of 0 does not count as out of memory.
CompressedTexture::CompressedTexture(int w, int h, int components, int fmt, int levels, size_t dataSize)
{
    width = w;
    height = h;
    numComponents = components;
    format = fmt;
    numLevels = levels;
    compressed = true;
    data = static_cast<unsigned char*>(block_pool::allocate(dataSize, block_pool::Fill::Sweep));
    storage = Storage::Pool;
    if (dataSize && !data)
        markLoadStatus(LoadStatus::OutOfMemory);
}

// Takes over the loaded file and points into it instead of copying, so the levels live exactly as
// long as the buffer. Without a file, or with an offset past its end, data is not set here.
CompressedTexture::CompressedTexture(int w, int h, int components, int fmt, int levels,
                                     std::unique_ptr<DataBuffer> bytes, size_t offset)
    : file(std::move(bytes))
{
    width = w;
    height = h;
    numComponents = components;
    format = fmt;
    numLevels = levels;
    compressed = true;
    storage = Storage::Borrowed;
    if (file && offset <= static_cast<size_t>(file->getLength()))
        data = file->getPtr() + offset;
}

// Defined where data_buffer.h is included, since deleting through the unique_ptr needs the
// complete DataBuffer.
CompressedTexture::~CompressedTexture() = default;

// A padded file keeps all of its bytes, however few of them are levels.
size_t CompressedTexture::heldBytes() const
{
    return file && data ? static_cast<size_t>(file->getLength()) : Texture::heldBytes();
}

// Outside the block-format table blocks are 4 x 4 texels, and a partly filled one counts whole: 10
// x 6 takes 3 x 2 blocks, 48 bytes at 8 each or 96 at 16.
size_t CompressedTexture::levelSize(int fmt, int w, int h)
{
    if (const BlockFormat* b = findBlockFormat(fmt))
        return blockLevelSize(*b, w, h);
    const bool eightBytes = fmt == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || fmt == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ||
                            fmt == GL_COMPRESSED_SRGB_S3TC_DXT1_EXT || fmt == GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT ||
                            fmt == GL_COMPRESSED_RED_RGTC1 || fmt == GL_COMPRESSED_SIGNED_RED_RGTC1;
    return static_cast<size_t>((w + 3) / 4) * static_cast<size_t>((h + 3) / 4) * (eightBytes ? 8 : 16);
}

// Null means no extension is named for the format. alternative may be null; otherwise it is
// cleared first, so the caller never reads an old value.
const char* CompressedTexture::requiredExtension(int fmt, const char** alternative)
{
    if (alternative)
        *alternative = nullptr;
    switch (fmt) {
    case GL_COMPRESSED_RED_RGTC1:
    case GL_COMPRESSED_SIGNED_RED_RGTC1:
    case GL_COMPRESSED_RG_RGTC2:
    case GL_COMPRESSED_SIGNED_RG_RGTC2:
        if (alternative)
            *alternative = "GL_EXT_texture_compression_rgtc";
        return rgtcExtension;
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
        if (alternative)
            *alternative = "GL_EXT_texture_compression_s3tc_srgb";
        return srgbExtension;
    case GL_COMPRESSED_RGBA_BPTC_UNORM:
    case GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM:
    case GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT:
    case GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT:
        return bptcExtension;
    default:
        // ETC2/EAC is also core in GL 4.3 (formatRefusal asks for either).
        if (const BlockFormat* b = findBlockFormat(fmt))
            return b->astc ? "GL_KHR_texture_compression_astc_ldr" : "GL_ARB_ES3_compatibility";
        return nullptr;
    }
}

bool CompressedTexture::upload(unsigned target, bool mipmap)
{
    if (uploadRefusal())
        return false;
    // Texture parameters belong to the cube map, not to one of its faces.
    const GLenum object =
        target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z ? GL_TEXTURE_CUBE_MAP
                                                                                                : target;
    int levels = mipmap ? numLevels : 1;
    // Without stored mip levels GL derives them from level 0. The GL_GENERATE_MIPMAP parameter
    // acts when that level is specified, so it is set before the upload; a core profile lacks it
    // and generates after the loop.
    const bool generateAfter = mipmap && numLevels < 1 && dgl::coreProfile();
    if (mipmap && numLevels < 1) {
        if (!generateAfter)
            glTexParameteri(object, GL_GENERATE_MIPMAP, 1);
        levels = 1;
    } else if (mipmap) {
        // A chain that stops before 1x1 (a file cut short, or one that
        // stores fewer levels) stays complete and samples its picture.
        glTexParameteri(object, GL_TEXTURE_MAX_LEVEL, levels - 1);
    }
    int w = width, h = height;
    size_t offset = 0;
    for (int i = 0; i < levels; ++i) {
        // Halving takes the shorter side to 0 before the longer one reaches 1: 8 x 2 goes 4 x 1, 2
        // x 1, 1 x 1.
        if (w == 0)
            w = 1;
        if (h == 0)
            h = 1;
        // Levels lie back to back, largest first and without padding, so the offset grows by
        // exactly the computed size, and the block has to hold the sum of them all.
        const size_t size = levelSize(format, w, h);
        glCompressedTexImage2DARB(target, i, format, w, h, 0, static_cast<GLsizei>(size), data + offset);
        offset += size;
        w /= 2;
        h /= 2;
    }
    if (generateAfter)
        core_profile::generateMipmaps(target);
    return true;
}

}  // namespace driftglow
