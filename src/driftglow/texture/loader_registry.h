// Image files to GL textures: a process-wide registry binds lower-case file
// extensions to decoders, filled once with the built-in ones, and three
// layers of operations on top of it. Files are read through
// openResourceFile (disk first, then the registered sources).
//
// Threads: loadTextureImage (and the look-ups and loads under it) may be
// called from any number of threads at once; the first calls, racing to
// bind the built-in loaders, wait for one another, and every one of them
// sees all ten bound. registerTextureLoader is safe at any time as well: a
// load that starts after it returns uses the new binding. To win over a
// built-in loader it must still come before the first load or lookup, on
// whatever thread. Everything that makes a GL call (uploadTextureFile and
// the create... functions) runs on the thread whose GL context is current.
//
// Out of memory, every call here fails as for a file that cannot be
// decoded (null, false or 0): no exception leaves it and nothing stays
// allocated. A loader that throws has decoded nothing: the same texts as
// for one that returns null, after the refusal "loadTextureImage: NAME:
// the loader threw: WHAT" (std::bad_alloc is out of memory, as above).
#pragma once

namespace driftglow {

class Texture;
class TextureLoader;

// Binds a case-insensitive extension (without the dot) to a loader, which
// then lives until the process ends. False for 128 characters or more, or
// for an extension already bound: the first binding stays.
bool registerTextureLoader(const char* extension, TextureLoader* loader);

// Binds the built-in decoders on its first call; later calls do nothing.
// Runs at the start of every loadTextureImage and every openResourceFile.
void registerStandardLoaders();

// The decoded image, owned by the caller, or null. The key is the text after
// the last dot of the whole path. Prints "Cannot load \"%s\"\n" when the file
// is missing or empty and "No loader for %s !!!\n" when nothing decodes it.
Texture* loadTextureImage(const char* path);

// Decodes into the texture object bound to target (for a cube-map face,
// bound to GL_TEXTURE_CUBE_MAP) and sets its min filter; false on failure.
// A texture the driver cannot take (a compressed format it lacks) posts the
// reason as a refusal. Loads the GL entry points when it needs them.
bool uploadTextureFile(unsigned target, bool mipmap, const char* path);

// New texture objects, left bound with GL_UNPACK_ALIGNMENT 1: 2D and 1D
// repeat with linear filters (trilinear with mipmaps); the rectangle texture
// clamps, never has mipmaps and magnifies with GL_NEAREST. 0 on failure,
// with the generated name deleted again.
unsigned createTexture2DFromFile(bool mipmap, const char* path);
unsigned createTexture1DFromFile(bool mipmap, const char* path);
unsigned createRectTextureFromFile(const char* path);

// The whole of an array, cube-map array or volume file (DDS with the DX10
// header or a plain volume; every DDS file, see TextureLoader::loadLayered),
// every layer and every level the file holds, in a new texture object of
// GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY or GL_TEXTURE_3D, whichever
// the file is, written to *target when given (0 on failure). Left bound with
// GL_UNPACK_ALIGNMENT 1; arrays and volumes repeat, cube arrays clamp to the
// edge; linear filters, trilinear with mipmaps. With mipmap, a file of one
// level gets its chain from glGenerateMipmapEXT. 0 on failure, with the
// texts of createTexture2DFromFile and the reason where the context lacks
// the target or the format (LayeredTexture::uploadRefusal).
unsigned createLayeredTextureFromFile(bool mipmap, const char* path, unsigned* target = nullptr);

}  // namespace driftglow
