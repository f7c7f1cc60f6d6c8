// Cube-map textures: from six image files, from one DDS cube-map file, from
// any file its loader gives as a layered cube (DDS, KTX, KTX 2), and
// the normalisation cube map whose texels encode their own direction.
// Faces run +X, -X, +Y, -Y, +Z, -Z. All return 0 on failure, with the
// generated texture name deleted again, and need a current GL context.
#pragma once

#include <driftglow/math/vector3.h>

namespace driftglow {

// Leaves GL_TEXTURE_CUBE_MAP enabled; stops at the first face that fails.
unsigned createCubeMapFromFiles(bool mipmap, const char* const names[6]);
// Level 0 of each face the file holds; with mipmap, GL builds the mip levels
// when the file holds all six faces (a cube that lacks one gets level 0 and a
// GL_LINEAR min filter). 0 when a face cannot be uploaded (a compressed
// format the driver lacks). Leaves GL_TEXTURE_CUBE_MAP enabled.
unsigned createCubeMapFromDds(bool mipmap, const char* path);
// The cube map of a file whose loader gives cube maps as layered textures
// (DDS, KTX, KTX 2: TextureLoader::loadLayered), every face and, with
// mipmap, every level it stores (one stored level of pixels gets its chain
// from glGenerateMipmapEXT, one of blocks stays alone). 0, with the reason,
// for a file that is not one cube (an array of cubes, a 2D file) and where
// the context lacks the format. Clamps to the edge; leaves
// GL_TEXTURE_CUBE_MAP enabled.
unsigned createCubeMapFromFile(bool mipmap, const char* path);
// RGB texels encoding the unit direction through each texel's centre.
unsigned createNormalizationCubeMap(int size, bool mipmap);

// The unit direction through the centre of texel (s, t) of a face of size n.
Vector3 cubeMapTexelDirection(int face, int size, int s, int t);

// A unit vector component as a byte: trunc(v * 127 + 128).
inline unsigned char encodeUnit(float v) { return static_cast<unsigned char>(static_cast<int>(v * 127 + 128)); }

}  // namespace driftglow
