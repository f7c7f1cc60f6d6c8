/*
 * Builds OpenGL cube map textures from six image files, a DDS file, a decoded layered file or
 * computed directions, and returns the GL name, or 0 on failure. The file loaders share one path:
 * a new name is created and bound, the faces go to the six consecutive face targets, and the
 * filters are set last. Every step acts on whatever cube map is bound, so nothing in between may
 * bind another. Once a name exists, a file loader that gives up deletes it; on success the texture
 * stays bound.
 */
#include <driftglow/texture/cube_maps.h>

#include <GL/glu.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/internal/core_profile.h>
#include <driftglow/gl/internal/gl_errors.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/texture/internal/core_profile_upload.h>
#include <driftglow/texture/internal/glu_read_slack.h>
#include <driftglow/texture/internal/texture_creation.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

// Leaves the new texture bound for the uploads that follow. Unpack alignment 1 also stays set: a
// row of 5 RGB texels is 15 bytes, which GL's default alignment of 4 would read as 16, skewing
// tightly packed rows.
GLuint newCubeMap()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameterf(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return name;
}

// Pass true only when the bound cube has, or will have, its mipmap levels: with a mipmap filter
// and levels missing, GL treats the texture as incomplete.
void setCubeFilters(bool mipmap)
{
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// Drops the texture with any faces already uploaded. 0 is never a texture name in GL, so callers
// return this result directly.
unsigned fail(GLuint name)
{
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &name);
    return 0;
}

}  // namespace

unsigned createCubeMapFromFiles(bool mipmap, const char* const names[6])
{
    const GLuint name = newCubeMap();
    // The face targets are consecutive, in the order +X, -X, +Y, -Y, +Z, -Z, so names[4] is the +Z
    // image.
    for (GLenum i = 0; i < 6; ++i) {
        if (!uploadTextureFile(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, mipmap, names[i]))
            return fail(name);
    }
    dgl::enableTextureTarget(GL_TEXTURE_CUBE_MAP);
    setCubeFilters(mipmap);
    return name;
}

unsigned createCubeMapFromDds(bool mipmap, const char* path)
{
    std::unique_ptr<DataBuffer> buffer(openResourceFile(path));
    if (!buffer)
        return 0;
    Texture* faces[6];
    if (!DdsLoader().loadCubeMap(buffer.get(), faces))
        return 0;
    // Taken while the buffer exists, as the refusals below still name the file after its bytes are
    // released.
    const std::string fileName = buffer->getFileName();
    buffer.reset();
    std::unique_ptr<Texture> owned[6];
    bool complete = true, any = false;
    for (int i = 0; i < 6; ++i) {
        // From here each face is freed on every return path. A null pointer marks a face the file
        // lacks.
        owned[i].reset(faces[i]);
        complete = complete && faces[i];
        any = any || faces[i];
    }
    // GL takes only square faces, and a cube with no face at all samples
    // nothing: neither is a cube map.
    if (!any) {
        postRefusal("createCubeMapFromDds", fileName, "the cube map lists no face");
        return 0;
    }
    for (const std::unique_ptr<Texture>& face : owned)
        if (face && face->getWidth() != face->getHeight()) {
            postRefusal("createCubeMapFromDds", fileName, "faces of %dx%d are not square", face->getWidth(),
                        face->getHeight());
            return 0;
        }
    // The driver builds a cube's mipmaps from all six faces: asked to do so
    // for a cube that lacks one, Mesa crashes. The faces the file has are
    // still uploaded (a partial cube is a valid file), and such a cube
    // samples its level 0 alone.
    const bool generate = mipmap && complete;
    // All faces have passed the square check by now, so the returns above had no GL name to
    // delete.
    const GLuint name = newCubeMap();
    // This setting makes GL rebuild the mipmaps when level 0 changes, so it has to precede the
    // uploads. The core profile has no such parameter and generates them after the last face
    // instead.
    if (generate && !dgl::coreProfile())
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_GENERATE_MIPMAP, 1);
    for (GLenum i = 0; i < 6; ++i) {
        if (!owned[i])
            continue;
        if (const char* why = owned[i]->uploadRefusal()) {
            postRefusal("createCubeMapFromDds", fileName, "%s", why);
            return fail(name);
        }
        if (!owned[i]->upload(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, false)) {
            const char* call = owned[i]->failedUploadCall();
            postRefusal("createCubeMapFromDds", fileName, "face %d: %s: %s", static_cast<int>(i),
                        call ? call : "upload", call ? owned[i]->failedUploadReason() : "refused");
            return fail(name);
        }
    }
    if (generate && dgl::coreProfile())
        core_profile::generateMipmaps(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
    dgl::enableTextureTarget(GL_TEXTURE_CUBE_MAP);
    // Takes generate, not mipmap: a cube lacking a face has no levels above 0 and must use the
    // plain linear filter.
    setCubeFilters(generate);
    return name;
}

// The file's cube as a layered texture, its faces and levels handed to the
// cube map's face targets one by one.
unsigned createCubeMapFromFile(bool mipmap, const char* path)
{
    std::unique_ptr<LayeredTexture> cube(decodeLayered(path));
    if (!cube)
        return 0;
    // Depth counts faces, not cubes: a single cube has 6, while an array of two has 12 and is
    // refused.
    if (cube->getKind() != LayeredTexture::Kind::CubeArray || cube->getDepth() != 6) {
        postRefusal("createCubeMapFromFile", path, "not a single cube map");
        return 0;
    }
    const int stored = cube->getNumLevels();
    const int count = mipmap ? stored : 1;
    // Levels are generated only when the file brings none of its own. With mipmap set, 5 stored
    // levels give count 5 and no generation; one uncompressed level gives count 1 and generation;
    // one compressed level stays alone.
    const bool generate = mipmap && stored == 1 && !cube->isCompressed();
    const char* why = cube->isCompressed() ? CompressedTexture::formatRefusal(cube->getFormat())
                      : !cube->getInternalFormat()
                          ? "GL has no sized format for these pixels"
                          : sizedFormatRefusal(cube->getInternalFormat(), cube->getComponentType());
    if (!why && generate && !glGenerateMipmapEXT)
        why = "the driver offers no glGenerateMipmapEXT for the mipmaps";
    if (why) {
        postRefusal("createCubeMapFromFile", path, "%s", why);
        return 0;
    }
    const GLuint name = newCubeMap();
    // A stored chain may stop early: 256, 128, 64 and 32 give a maximum level of 3. Without this
    // limit GL would expect levels down to 1x1 and find the cube incomplete. A generated chain is
    // full and needs no limit.
    if (mipmap && !generate)
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, count - 1);
    // Clears errors left by earlier calls, so that the single check after the uploads reports only
    // what happened here.
    drainGlErrors();
    for (int l = 0; l < count; ++l)
        for (GLenum face = 0; face < 6; ++face) {
            // Within a level the faces lie one after another, layerSize(l) bytes each, so face 2
            // starts two layer sizes in.
            const unsigned char* pixels = cube->levelData(l) + cube->layerSize(l) * face;
            const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
            if (cube->isCompressed())
                glCompressedTexImage2DARB(target, l, static_cast<GLenum>(cube->getFormat()), cube->levelWidth(l),
                                          cube->levelHeight(l), 0, static_cast<GLsizei>(cube->layerSize(l)), pixels);
            else
                glTexImage2D(target, l, cube->getInternalFormat(), cube->levelWidth(l), cube->levelHeight(l), 0,
                             static_cast<GLenum>(cube->getFormat()), componentGlType(cube->getComponentType()),
                             pixels);
        }
    if (generate)
        glGenerateMipmapEXT(GL_TEXTURE_CUBE_MAP);
    if (const GLenum error = glGetError()) {
        const GLubyte* words = gluErrorString(error);
        postRefusal("createCubeMapFromFile", path, "the upload failed: %s",
                    words ? reinterpret_cast<const char*>(words) : "an unknown error");
        return fail(name);
    }
    dgl::enableTextureTarget(GL_TEXTURE_CUBE_MAP);
    setCubeFilters(mipmap && (generate || count > 1));
    return name;
}

// Inverts GL's cube face selection: maps a texel's centre to the range -1 to 1 on its face, then
// to a unit vector. For size 2, s = 0 gives 2 * 0.5 / 2 - 1 = -0.5, so texel (0, 0) of face 0
// points along (1, 0.5, 0.5), about (0.82, 0.41, 0.41). The size must not be 0.
Vector3 cubeMapTexelDirection(int face, int size, int s, int t)
{
    const float sc = 2 * (s + 0.5f) / static_cast<float>(size) - 1;
    const float tc = 2 * (t + 0.5f) / static_cast<float>(size) - 1;
    Vector3 d;
    switch (face) {
    case 0: d = Vector3(1, -tc, -sc); break;
    case 1: d = Vector3(-1, -tc, sc); break;
    case 2: d = Vector3(sc, 1, tc); break;
    case 3: d = Vector3(sc, -1, -tc); break;
    case 4: d = Vector3(sc, -tc, 1); break;
    default: d = Vector3(-sc, -tc, -1); break;
    }
    return d.normalize();
}

// Each texel stores its own direction as a colour, so sampling with a vector of any length yields
// that vector normalized, to within the texel and byte precision.
unsigned createNormalizationCubeMap(int size, bool mipmap)
{
    const size_t bytes = textureByteSize(size, size, 3);
    if (bytes == 0)
        return 0;
    std::vector<unsigned char> texels;
    try {
        texels.resize(bytes + gluReadSlack);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    dgl::enableTextureTarget(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_CUBE_MAP, p, GL_CLAMP_TO_EDGE);
    // One buffer serves all six faces, as GL has copied the pixels by the time an upload call
    // returns.
    for (int face = 0; face < 6; ++face) {
        for (int t = 0; t < size; ++t)
            for (int s = 0; s < size; ++s) {
                const Vector3 d = cubeMapTexelDirection(face, size, s, t);
                // The cast widens the product before it can overflow an int. For size 4, t = 1 and
                // s = 2 give byte (4 + 2) * 3 = 18.
                unsigned char* texel = &texels[(static_cast<size_t>(t) * size + s) * 3];
                texel[0] = encodeUnit(d.x);
                texel[1] = encodeUnit(d.y);
                texel[2] = encodeUnit(d.z);
            }
        const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
        if (mipmap && dgl::coreProfile())
            core_profile::uploadPixels(target, size, size, 3, texels.data());
        else if (mipmap)
            gluBuild2DMipmaps(target, GL_RGB, size, size, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        else
            glTexImage2D(target, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    }
    setCubeFilters(mipmap);
    // Unlike the file loaders, this leaves the target disabled, though the texture is still bound.
    dgl::disableTextureTarget(GL_TEXTURE_CUBE_MAP);
    return name;
}

}  // namespace driftglow
