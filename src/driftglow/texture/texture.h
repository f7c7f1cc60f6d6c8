// Decoded images on their way to GL. Rows are tightly packed, row 0 is the
// row GL puts at t = 0 (the bottom of the image for every decoder but DDS),
// components R, G, B, A. A CompressedTexture holds block-compressed levels
// back to back.
//
// Pixel types: a component is an unsigned byte (every image the loaders
// gave before there were others), an unsigned 16-bit value, a half float or
// a float, in native byte order; colour may be sRGB. A byte texture with the
// default pixel format and linear colour goes to GL exactly as it always
// did: its component count as the internal format, GLU for its mipmaps.
// Any other texture gets a sized internal format that keeps what it holds
// (GL_RGBA16, GL_RGB16F, GL_R32F, GL_SRGB8_ALPHA8 ...) and its mipmaps from
// glGenerateMipmap, or is refused, with the reason, where the context lacks
// the format, the pixel type or glGenerateMipmap (see uploadRefusal).
//
// Threads: a Texture may be made and filled on any thread (the decoders
// run on several at once) and handed to another; upload is a GL call and
// runs on the thread whose context is current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace driftglow {

class DataBuffer;

// The largest side a decoder accepts (beyond what GL implementations take
// as a texture), and the largest pixel block: files cannot make the process
// allocate more than this, whatever they claim.
constexpr int maxTextureDimension = 1 << 14;
constexpr size_t maxTextureBytes = size_t{1} << 30;

// Working memory a decoder may use beside the texture it returns: three
// times the texture plus a fixed allowance (markers, chunks, tables).
constexpr size_t decoderMemoryAllowance = size_t{16} << 20;
constexpr size_t decoderMemoryBudget(size_t textureBytes) { return 3 * textureBytes + decoderMemoryAllowance; }

// width * height * components, or 0 when a dimension is not positive or
// the image passes the limits above.
size_t textureByteSize(int width, int height, int components);

// The most pixels the JPEG and PNG decoders accept in one image, whatever
// its sides. Their files are compressed: a JPEG of a few hundred bytes may
// claim 16384 x 16384, and libjpeg fills what the file lacks, at 1.5 GB;
// deflate turns a kilobyte into a megabyte. (BMP, TGA and DDS images must
// be in their file's bytes, raw or run-length, so their cost follows the
// file's size.) The default, 4096 x 4096, takes every texture of the demo,
// the examples and the benchmarks; a program that loads bigger images
// raises it, up to maxTextureDimension squared, before those loads.
// Thread-safe; a decode already running keeps the budget it started with.
constexpr size_t defaultImagePixelBudget = size_t{4096} * 4096;
void setImagePixelBudget(size_t pixels);
size_t imagePixelBudget();
// For the decoders: whether width x height fits the budget; when it does
// not, posts the refusal for `reader` and `name`.
bool withinImagePixelBudget(const char* reader, const std::string& name, long long width, long long height);

// What one component of an uncompressed texture is, and its GL type:
// GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_HALF_FLOAT, GL_FLOAT.
enum class ComponentType { UnsignedByte, UnsignedShort, HalfFloat, Float };
int componentBytes(ComponentType type);
unsigned componentGlType(ComponentType type);

// width * height * components * componentBytes(type), or 0 as above.
size_t textureByteSize(int width, int height, int components, ComponentType type);

// The sized internal format GL keeps a pixel format (GL_RED, GL_RG,
// GL_RGB, GL_RGBA, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA) of a
// component type in, sRGB or linear: GL_RGBA16F, GL_SRGB8, GL_LUMINANCE16
// ...; 0 when GL has none (sRGB of anything but bytes of RGB, RGBA,
// luminance and luminance-alpha; a format not in the list).
int sizedInternalFormat(int pixelFormat, ComponentType type, bool srgb);

// The pixel format a texture of that many components of that type has
// unless told otherwise: GL_ALPHA, GL_RGB and GL_RGBA for bytes (2 bytes
// have none: -1), GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB and GL_RGBA for
// the wider types.
int defaultPixelFormat(int components, ComponentType type);

// Why the current context cannot take that internal format from pixels of
// that type (its version and extensions: GL 3.0 or GL_ARB_texture_rg for
// red and red-green, GL_ARB_texture_float for floats, GL_ARB_half_float_pixel
// for half floats, GL 2.1 or GL_EXT_texture_sRGB for sRGB; no alpha or
// luminance formats in a core profile), or null when it can.
const char* sizedFormatRefusal(int internalFormat, ComponentType type);

class Texture {
public:
    // Whether a new texture's bytes start cleared. Uncleared is for decoders
    // that write every byte of every row before the texture leaves them (or
    // delete it): it saves a pass over the memory, and the block may hold
    // an earlier image's bytes until then. UnclearedScattered is the same
    // for a decoder that writes the rows in several passes (an interlaced
    // image): such a block gets no huge pages, which the first pass would
    // fault in whole for every row it touches.
    enum class Init { Cleared, Uncleared, UnclearedScattered };

    // Allocates width * height * components bytes, cleared to zero unless
    // asked otherwise. Sizes outside the limits, or a failed allocation,
    // leave getData() null.
    Texture(int width, int height, int components, Init init = Init::Cleared);
    // The same for components of another type: each takes
    // componentBytes(type) bytes. 1 component is luminance and 2 luminance
    // with alpha by default for all but bytes (setPixelFormat).
    Texture(int width, int height, int components, ComponentType type, Init init = Init::Cleared);
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Hands the image to the texture object bound to target (GL_TEXTURE_1D
    // uses one row), through GLU when mipmap is set. The internal format is
    // the component count. Needs GL_UNPACK_ALIGNMENT 1; sets no parameter.
    // A texture with a sized format (hasSizedFormat) goes through
    // glTexImage1D/2D with getInternalFormat() and its component type
    // instead, and its mipmaps through glGenerateMipmapEXT on the object
    // bound to target (for a cube-map face, once all six faces are there).
    // False, with no GL call, when uploadRefusal(mipmap) gives a reason;
    // false too when GLU returns an error (its own allocation failed, say)
    // or, without mipmaps (with them too for a sized format), when GL
    // reports one for the image: failedUploadCall() and
    // failedUploadReason() then say which and why. Errors pending before the
    // call are read first, so that they are not taken for the upload's.
    virtual bool upload(unsigned target, bool mipmap);
    // After upload returned false past uploadRefusal(): the call that failed
    // ("gluBuild2DMipmaps", "glTexImage2D", "glGenerateMipmapEXT") and its
    // error in words ("out of memory"); null when the last upload did not
    // fail that way.
    const char* failedUploadCall() const { return failedCall; }
    const char* failedUploadReason() const;

    // Why upload would refuse, in a few words, or null when it would go
    // ahead: no pixel block, (compressed) a driver that lacks the entry
    // point or the extension of the format, (sized) a context without the
    // format or pixel type (sizedFormatRefusal), or, with mipmap, one
    // without glGenerateMipmapEXT. Loads the GL entry points first, as the
    // extension queries do, so it needs the current context.
    const char* uploadRefusal(bool mipmap = false) const;

    // What one component is; UnsignedByte for compressed textures.
    ComponentType getComponentType() const { return componentType; }
    int getBytesPerPixel() const { return numComponents * componentBytes(componentType); }
    size_t getRowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(getBytesPerPixel()); }
    // Bytes of the pixel block of an uncompressed texture.
    size_t getByteSize() const
    {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(getBytesPerPixel());
    }

    // Says what the components stand for: GL_RED, GL_ALPHA or GL_LUMINANCE
    // for 1, GL_RG or GL_LUMINANCE_ALPHA for 2, GL_RGB for 3, GL_RGBA for 4.
    // The texture then has a sized internal format. False, and no change,
    // for a format of another component count or a compressed texture.
    bool setPixelFormat(int pixelFormat);

    // Colour in sRGB: upload hands GL an sRGB format (GL_SRGB8,
    // GL_SRGB8_ALPHA8, GL_SLUMINANCE8...; for a compressed texture the sRGB
    // twin of its format where GL has one: DXT1/3/5 and BPTC). A texture GL
    // has no sRGB format for is refused at upload with that reason.
    void setSrgb(bool srgb);
    // For a compressed texture: whether its format is an sRGB one.
    bool isSrgb() const;
    // Whether upload hands GL a sized internal format (another pixel type,
    // sRGB, or a pixel format set), rather than the component count.
    bool hasSizedFormat() const { return sized; }

    // For a 4-component texture made by TextureLoader::loadForUpload and
    // never handed out: its fourth bytes are padding, and upload asks GL for
    // a texture of 3 components (R, G, B) made from them. No effect on
    // other textures.
    void uploadAsRgb();

    // Converts a row of width 4-byte R, G, B, A entries into row `row`,
    // keeping as many components as the texture has; other rows are ignored.
    void setRow(int row, const uint32_t* pixels);

    unsigned char* getData() const { return data; }
    // Row `row` of an uncompressed texture (no check).
    unsigned char* rowPtr(int row) const
    {
        return data + static_cast<size_t>(row) * static_cast<size_t>(width) * static_cast<size_t>(getBytesPerPixel());
    }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getNumComponents() const { return numComponents; }
    // The GL pixel format of the block (GL_ALPHA, GL_RGB, GL_RGBA for bytes
    // by default), or the compressed format.
    int getFormat() const { return format; }
    // What upload hands GL as the internal format.
    int getInternalFormat() const { return internalFormat; }
    int getNumLevels() const { return numLevels; }
    bool isCompressed() const { return compressed; }
    // The bytes this texture keeps in memory until it is deleted: its pixel
    // block, or for levels that lie in a file's bytes, that whole file.
    virtual size_t heldBytes() const;

    // The KTXorientation value of a KTX or KTX2 file as the file stores it
    // ("rd", "S=r,T=d", ...); empty when the file gives none, and for every
    // other format. The rows stay in the file's order whatever it says.
    const std::string& getOrientation() const { return orientation; }
    void setOrientation(std::string value) { orientation = std::move(value); }

protected:
    Texture() = default;
    bool uploadSized(unsigned target, bool mipmap);

    int width = 0;
    int height = 0;
    int numComponents = 0;
    int format = 0;  // GL_ALPHA, GL_RGB, GL_RGBA, -1; the compressed format when compressed
    int internalFormat = 0;  // handed to GL by upload: numComponents, 3 after uploadAsRgb, or sized
    unsigned char* data = nullptr;
    int numLevels = 0;
    bool compressed = false;
    ComponentType componentType = ComponentType::UnsignedByte;
    bool srgb = false;
    bool sized = false;
    std::string orientation;
    // Who frees data: malloc's, the block pool's, or nobody (it lies in a
    // file buffer that a CompressedTexture keeps).
    enum class Storage { Malloc, Pool, Borrowed };
    Storage storage = Storage::Malloc;
    // The last upload's failure past uploadRefusal(): the call and its GLU
    // or GL error code.
    const char* failedCall = nullptr;
    unsigned failedError = 0;
};

// Block-compressed levels as read from a DDS or KTX file: S3TC (DXT1, DXT3,
// DXT5), RGTC (BC4, BC5, unsigned and signed), BPTC (BC6H, BC7), ETC2/EAC
// and ASTC LDR (2D blocks, linear and sRGB). The decoder fills getData()
// with exactly dataSize bytes.
class CompressedTexture : public Texture {
public:
    // Room for dataSize bytes, which the decoder fills entirely.
    CompressedTexture(int width, int height, int components, int format, int numLevels, size_t dataSize);
    // The levels as they lie in a file's bytes from offset on (the caller
    // has checked that they are all there): the texture keeps the file's
    // buffer instead of copying it.
    CompressedTexture(int width, int height, int components, int format, int numLevels,
                      std::unique_ptr<DataBuffer> file, size_t offset);
    ~CompressedTexture() override;

    // Bytes of one w x h level of the given format: whole 4x4 blocks, 8
    // bytes each for DXT1 (linear or sRGB), the one-channel RGTC formats,
    // ETC2 RGB, ETC2 punch-through and R11 EAC, 16 for the others; ASTC in
    // whole blocks of its size (4x4 to 12x12), 16 bytes each.
    static size_t levelSize(int format, int w, int h);

    // The extension a format needs beyond glCompressedTexImage2DARB (and a
    // second name that offers it too), or null for linear S3TC. sRGB S3TC
    // needs GL_EXT_texture_sRGB (or GL_EXT_texture_compression_s3tc_srgb),
    // ETC2/EAC GL_ARB_ES3_compatibility (or GL 4.3), ASTC
    // GL_KHR_texture_compression_astc_ldr.
    static const char* requiredExtension(int format, const char** alternative = nullptr);
    // Why the current context cannot take blocks of the format (no
    // glCompressedTexImage2DARB, or not the format's extension), or null.
    static const char* formatRefusal(int format);
    // Whether the format is an sRGB one (S3TC sRGB, BPTC sRGB).
    static bool isSrgbFormat(int format);

    // Level 0, or every level when mipmap is set (with numLevels < 1 the
    // driver generates them). Uploading the levels sets GL_TEXTURE_MAX_LEVEL
    // to the last one, on the cube map for a face target. Loads the entry
    // points itself. False, with no GL call, when the driver lacks
    // glCompressedTexImage2DARB or the format's extension (uploadRefusal()).
    bool upload(unsigned target, bool mipmap) override;

    size_t heldBytes() const override;

private:
    std::unique_ptr<DataBuffer> file;
};

}  // namespace driftglow
