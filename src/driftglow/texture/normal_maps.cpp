/*
 * Turns height images into normal maps held as byte RGBA textures, and puts those, or finished
 * normal maps read from files, into GL as repeating 2D textures. Pixels from files pass one check
 * for uncompressed byte data before either route uses them. Mip levels are computed here, each
 * from the one before, except where alpha holds the height: those are left to GL. The upload steps
 * share only GL's current binding, so a texture must be created and bound before its images and
 * filters are set. Functions that return a GL name give 0 when the image or its map cannot be had.
 */
#include <driftglow/texture/normal_maps.h>

#include <cmath>
#include <memory>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/internal/core_profile_upload.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

// Each normal comes from the drop in height to the next texel in x and in y. The caller owns the
// result, and gets null if the texture has no storage.
Texture* makeNormals(const unsigned char* heights, int width, int height, float scale, bool heightAlpha)
{
    auto t = std::make_unique<Texture>(width, height, 4);
    if (!t->getData())
        return nullptr;
    const float k = 0.003921569f;  // 1/255
    unsigned char* out = t->getData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 4) {
            const unsigned char h = heights[static_cast<size_t>(y) * width + x];
            const float c = h * k;
            // Neighbours wrap at the last column and row, which matches the GL_REPEAT set at
            // upload, so a tiled map has no seam in its slopes. A side of 1 is its own neighbour
            // and gives slope 0.
            const float cx = heights[static_cast<size_t>(y) * width + (x + 1) % width] * k;
            const float cy = heights[static_cast<size_t>((y + 1) % height) * width + x] * k;
            const float dx = (c - cx) * scale, dy = (c - cy) * scale;
            // The 1 under the root keeps the length at 1 or more, so flat ground divides cleanly
            // and gives (0, 0, 1).
            const float len = std::sqrt(dx * dx + dy * dy + 1);
            // Red carries the y slope and green the negated x slope. With scale 1, a texel of 255
            // whose x neighbour is 0 and y neighbour 255 has dx 1, dy 0 and length 1.414, giving
            // (0, -0.707, 0.707).
            out[0] = encodeUnit(dy / len);
            out[1] = encodeUnit(-dx / len);
            out[2] = encodeUnit(1 / len);
            out[3] = heightAlpha ? h : 255;
        }
    return t.release();
}

// Leaves the new texture bound, which the upload and filter calls that follow rely on.
GLuint newNormalMapTexture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are packed without padding: an RGB row 5 texels wide is 15 bytes, and GL's default
    // alignment of 4 would step 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return name;
}

void setFilters(bool mipmap)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
}

// An uncompressed image from a file, or null (compressed ones are released).
std::unique_ptr<Texture> loadImage(const char* path)
{
    std::unique_ptr<Texture> t(loadTextureImage(path));
    if (t && (t->isCompressed() || !t->getData()))
        t.reset();
    // Heights and normals are bytes: wider components (HDR, 16-bit, float
    // DDS) would be read as their first bytes.
    if (t && t->getComponentType() != ComponentType::UnsignedByte) {
        postRefusal("createNormalMap", path, "normal maps are made of byte images");
        t.reset();
    }
    return t;
}

// One byte per texel, row after row; callers test values for emptiness before using the sizes.
struct Heights {
    std::vector<unsigned char> values;  // empty when the file gives none
    int width = 0, height = 0;
};

// Heights from an image file: 1 component as it is, or the integer mean of
// R, G, B. Compressed and other images give none.
Heights loadHeights(const char* path)
{
    Heights h;
    std::unique_ptr<Texture> t = loadImage(path);
    if (!t)
        return h;
    const int c = t->getNumComponents();
    if (c != 1 && c != 3 && c != 4)
        return h;
    h.width = t->getWidth();
    h.height = t->getHeight();
    const size_t n = static_cast<size_t>(h.width) * static_cast<size_t>(h.height);
    h.values.resize(n);
    const unsigned char* p = t->getData();
    for (size_t i = 0; i < n; ++i, p += c)
        h.values[i] = c == 1 ? p[0] : static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
    return h;
}

// The image as RGBA with alpha 255: grey spreads into R, G and B.
std::unique_ptr<Texture> expandToRgba(const Texture& t)
{
    auto rgba = std::make_unique<Texture>(t.getWidth(), t.getHeight(), 4);
    if (!rgba->getData())
        return nullptr;
    const size_t n = static_cast<size_t>(t.getWidth()) * static_cast<size_t>(t.getHeight());
    const int c = t.getNumComponents();
    const unsigned char* in = t.getData();
    unsigned char* out = rgba->getData();
    for (size_t i = 0; i < n; ++i, in += c, out += 4) {
        out[0] = in[0];
        out[1] = c >= 3 ? in[1] : in[0];
        out[2] = c >= 3 ? in[2] : in[0];
        out[3] = 255;
    }
    return rgba;
}

unsigned uploadAsNormalMap(bool mipmap, const Texture& map)
{
    const GLuint name = newNormalMapTexture();
    uploadNormalMapLevels(GL_TEXTURE_2D, mipmap, map);
    setFilters(mipmap);
    return name;
}

}  // namespace

Texture* makeNormalMap(const unsigned char* heights, int width, int height, float scale)
{
    return makeNormals(heights, width, height, scale, false);
}

Texture* makeNormalMapWithHeight(const unsigned char* heights, int width, int height, float scale)
{
    return makeNormals(heights, width, height, scale, true);
}

// Halves a map by summing 2x2 blocks of normals and normalising the sum. The source's alpha is not
// read; the new alpha records how well the four normals agreed.
Texture* reduceNormalMap(const Texture& source, int width, int height)
{
    auto t = std::make_unique<Texture>(width, height, 4);
    if (!t->getData() || source.getNumComponents() != 4 || !source.getData())
        return nullptr;
    const int sw = source.getWidth(), sh = source.getHeight();
    const float k = 0.007874016f;  // 1/127
    unsigned char* out = t->getData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 4) {
            // The remainders keep a side of 1 in range by reading its only row or column twice. An
            // odd side drops its last one: 5 columns reduced to 2 use columns 0 to 3.
            const unsigned char* block[4] = {
                source.rowPtr((2 * y) % sh) + 4 * ((2 * x) % sw),
                source.rowPtr((2 * y) % sh) + 4 * ((2 * x + 1) % sw),
                source.rowPtr((2 * y + 1) % sh) + 4 * ((2 * x) % sw),
                source.rowPtr((2 * y + 1) % sh) + 4 * ((2 * x + 1) % sw),
            };
            Vector3 v;
            // Decodes four bytes at once: each stands for b / 127 - 1, so the four offsets add up
            // to 4.
            for (int c = 0; c < 3; ++c)
                v[c] = static_cast<float>(block[0][c] + block[1][c] + block[2][c] + block[3][c]) * k - 4;
            const float len = v.length();
            // Opposed normals can cancel to almost nothing; straight up stands in for a direction
            // that cannot be normalised, and alpha then comes out as 0.
            if (len < 0.0001f)
                v = Vector3(0, 0, 1);
            else
                v /= len;
            out[0] = encodeUnit(v.x);
            out[1] = encodeUnit(v.y);
            out[2] = encodeUnit(v.z);
            // How far the four agree: the sum's length, 4 for four equal unit
            // normals. Byte rounding can take it past 4, hence the top.
            const float a = len * 63.75f;
            // Two pairs of normals at right angles sum to length 2.83, which gives alpha 180.
            out[3] = a > 255 * 0.9999f ? 255 : static_cast<unsigned char>(a);
        }
    return t.release();
}

// Fills the texture bound to target. With mipmap set the texture needs 4 components, or only level
// 0 is uploaded.
void uploadNormalMapLevels(unsigned target, bool mipmap, const Texture& texture)
{
    int w = texture.getWidth(), h = texture.getHeight();
    glTexImage2D(target, 0, GL_RGBA8, w, h, 0, texture.getFormat(), GL_UNSIGNED_BYTE, texture.getData());
    if (!mipmap)
        return;
    std::unique_ptr<Texture> made;
    const Texture* previous = &texture;
    // Sides halve, rounding down, and stop at 1, the sizes GL expects: 8x2, 4x1, 2x1, 1x1.
    for (int level = 1; w > 1 || h > 1; ++level) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        std::unique_ptr<Texture> next(reduceNormalMap(*previous, w, h));
        if (!next)
            return;
        glTexImage2D(target, level, GL_RGBA8, w, h, 0, next->getFormat(), GL_UNSIGNED_BYTE, next->getData());
        // The level just read from is released only now, after its successor has been built from
        // it.
        made = std::move(next);
        previous = made.get();
    }
}

unsigned createNormalMapTexture(bool mipmap, const char* path)
{
    std::unique_ptr<Texture> t = loadImage(path);
    if (!t)
        return 0;
    // The reduction reads RGBA texels.
    if (mipmap && t->getNumComponents() != 4) {
        // The old image is read in full before the assignment frees it.
        t = expandToRgba(*t);
        if (!t)
            return 0;
    }
    return uploadAsNormalMap(mipmap, *t);
}

unsigned createNormalMapFromHeightFile(bool mipmap, const char* path, float scale)
{
    const Heights h = loadHeights(path);
    if (h.values.empty())
        return 0;
    std::unique_ptr<Texture> map(makeNormalMap(h.values.data(), h.width, h.height, scale));
    return map ? uploadAsNormalMap(mipmap, *map) : 0;
}

unsigned createNormalMapWithHeightAlpha(bool mipmap, const char* path, float scale)
{
    const Heights h = loadHeights(path);
    if (h.values.empty())
        return 0;
    std::unique_ptr<Texture> map(makeNormalMapWithHeight(h.values.data(), h.width, h.height, scale));
    if (!map)
        return 0;
    const GLuint name = newNormalMapTexture();
    // GL_GENERATE_MIPMAP acts when level 0 is specified, so it must be set before glTexImage2D.
    // Core profiles lack it and generate the levels after the upload instead. reduceNormalMap
    // would not do here, as it replaces the height in alpha.
    if (mipmap && !dgl::coreProfile())
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, h.width, h.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, map->getData());
    if (mipmap && dgl::coreProfile())
        core_profile::generateMipmaps(GL_TEXTURE_2D);
    setFilters(mipmap);
    return name;
}

}  // namespace driftglow
