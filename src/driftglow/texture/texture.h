// Decoded images on their way to GL. Rows are tightly packed, row 0 is the
// row GL puts at t = 0 (the bottom of the image for every decoder but DDS),
// components R, G, B, A. A CompressedTexture holds block-compressed levels
// back to back.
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
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Hands the image to the texture object bound to target (GL_TEXTURE_1D
    // uses one row), through GLU when mipmap is set. The internal format is
    // the component count. Needs GL_UNPACK_ALIGNMENT 1; sets no parameter.
    // False, with no GL call, when uploadRefusal() gives a reason; false too
    // when GLU returns an error (its own allocation failed, say) or, without
    // mipmaps, when GL reports one for the image: failedUploadCall() and
    // failedUploadReason() then say which and why. Errors pending before the
    // call are read first, so that they are not taken for the upload's.
    virtual bool upload(unsigned target, bool mipmap);
    // After upload returned false past uploadRefusal(): the call that failed
    // ("gluBuild2DMipmaps", "glTexImage2D") and its error in words ("out of
    // memory"); null when the last upload did not fail that way.
    const char* failedUploadCall() const { return failedCall; }
    const char* failedUploadReason() const;

    // Why upload would refuse, in a few words, or null when it would go
    // ahead: no pixel block, or (compressed) a driver that lacks the entry
    // point or the extension of the format. Loads the GL entry points first,
    // as the extension queries do, so it needs the current context.
    const char* uploadRefusal() const;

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
        return data + static_cast<size_t>(row) * static_cast<size_t>(width) * static_cast<size_t>(numComponents);
    }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getNumComponents() const { return numComponents; }
    int getFormat() const { return format; }
    // What upload hands GL as the internal format.
    int getInternalFormat() const { return internalFormat; }
    int getNumLevels() const { return numLevels; }
    bool isCompressed() const { return compressed; }
    // The bytes this texture keeps in memory until it is deleted: its pixel
    // block, or for levels that lie in a file's bytes, that whole file.
    virtual size_t heldBytes() const;

protected:
    Texture() = default;

    int width = 0;
    int height = 0;
    int numComponents = 0;
    int format = 0;  // GL_ALPHA, GL_RGB, GL_RGBA, -1; the compressed format when compressed
    int internalFormat = 0;  // handed to GL by upload: numComponents, or 3 after uploadAsRgb
    unsigned char* data = nullptr;
    int numLevels = 0;
    bool compressed = false;
    // Who frees data: malloc's, the block pool's, or nobody (it lies in a
    // file buffer that a CompressedTexture keeps).
    enum class Storage { Malloc, Pool, Borrowed };
    Storage storage = Storage::Malloc;
    // The last upload's failure past uploadRefusal(): the call and its GLU
    // or GL error code.
    const char* failedCall = nullptr;
    unsigned failedError = 0;
};

// Block-compressed levels as read from a DDS file: S3TC (DXT1, DXT3, DXT5),
// RGTC (BC4, BC5, unsigned and signed) and BPTC (BC6H, BC7). The decoder
// fills getData() with exactly dataSize bytes.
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
    // bytes each for DXT1 and the one-channel RGTC formats, 16 for the others.
    static size_t levelSize(int format, int w, int h);

    // The extension a format needs beyond glCompressedTexImage2DARB (and a
    // second name that offers it too), or null for S3TC.
    static const char* requiredExtension(int format, const char** alternative = nullptr);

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
