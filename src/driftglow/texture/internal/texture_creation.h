// The GL sequence that makes a texture object from a decoded image, shared
// by the create...FromFile functions and the batch loader: both make the
// same calls in the same order, whichever thread decoded the image.
#pragma once

#include <functional>
#include <memory>

namespace driftglow {

class LayeredTexture;
class Texture;
struct MipChain;

// loadTextureImage for createLayeredTextureFromFile: the loader's
// loadLayered, with the same texts. The caller owns the result.
LayeredTexture* decodeLayered(const char* path);

// loadTextureImage for an image that goes to GL and is never handed out:
// the loader decodes through TextureLoader::loadForUpload, so the texture
// may hold a layout only its upload understands. The caller owns it.
Texture* decodeForUpload(const char* path);

// What a creation function gives its target: 2D and 1D textures repeat and
// magnify linearly; the rectangle texture clamps, never has mipmaps and
// magnifies with GL_NEAREST.
struct TextureCreation {
    unsigned target;
    unsigned wrap;
    unsigned magFilter;
    bool mipmap;
};

// The settings for GL_TEXTURE_2D, GL_TEXTURE_1D or GL_TEXTURE_RECTANGLE_ARB;
// false for any other target.
bool textureCreationFor(unsigned target, bool mipmap, TextureCreation& out);

// Generates and binds a name, sets GL_UNPACK_ALIGNMENT 1 and the wrap mode,
// then uploads what decode() gives (null is a failure) with its filters. 0
// on failure, with the name unbound and deleted again. path names the file
// in the refusal of an image that cannot be uploaded.
// The image goes to *keep when given (for the caller to free elsewhere).
unsigned createTexture(const TextureCreation& creation, const char* path,
                       const std::function<std::unique_ptr<Texture>()>& decode, const MipChain* chain = nullptr,
                       std::unique_ptr<Texture>* keep = nullptr);

// Uploads into the object bound to target and sets its min filter (on the
// cube map for a face target); false, with a refusal naming path, when the
// image cannot be uploaded. With mipmap and a chain that has levels, those
// go to GL as they are instead of through GLU.
bool uploadDecoded(unsigned target, bool mipmap, Texture& texture, const char* path,
                   const MipChain* chain = nullptr);

// What createLayeredTextureFromFile does with a decoded image (null is a
// failure, with no GL call): the refusal, or the texture object of its
// target with every level, its target in *target (0 on failure).
unsigned createLayeredTexture(bool mipmap, const char* path, LayeredTexture* texture, unsigned* target);

}  // namespace driftglow
