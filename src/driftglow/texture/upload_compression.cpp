// stb_dxt (Debian's libstb-dev) is the encoder: header-only, so it adds
// nothing to link or install, and it encodes a block in one pass, tens of
// megapixels a second; libsquish's cluster fit gives better blocks at many
// times the cost, and has had no release since 2017.
#include <driftglow/texture/upload_compression.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cstring>  // stb_dxt uses memcpy without including it
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/internal/gl_errors.h>
#include <driftglow/texture/texture.h>

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace driftglow {

namespace {

// One process-wide setting, atomic so that a thread may change it while another uploads. No other
// data is published through it, so relaxed order is enough.
std::atomic<UploadCompression> mode{UploadCompression::None};

// The next level down: a 2x2 box filter, rounded; a side of 1 stays 1 and
// averages pairs along the other.
std::vector<unsigned char> halve(const unsigned char* in, int w, int h, int c, int& nw, int& nh)
{
    // An odd side loses its last row or column: w = 5 gives nw = 2, which reads columns 0 to 3 and
    // leaves out column 4.
    nw = std::max(1, w / 2);
    nh = std::max(1, h / 2);
    std::vector<unsigned char> out(static_cast<size_t>(nw) * static_cast<size_t>(nh) * static_cast<size_t>(c));
    // The clamp matters only when a side is 1. Then 2 * x + 1 = 1 falls back to 0, so samples
    // count twice and the divisor can stay 4.
    const auto at = [&](int x, int y, int k) {
        return in[(static_cast<size_t>(std::min(y, h - 1)) * static_cast<size_t>(w) +
                   static_cast<size_t>(std::min(x, w - 1))) * static_cast<size_t>(c) + static_cast<size_t>(k)];
    };
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            for (int k = 0; k < c; ++k) {
                const int sum = at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) + at(2 * x, 2 * y + 1, k) +
                                at(2 * x + 1, 2 * y + 1, k);
                // Adding 2 rounds to nearest: a sum of 2 gives 1, not 0. Four samples of 255 give
                // 1022 / 4 = 255, so the cast cannot overflow.
                out[(static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x)) * static_cast<size_t>(c) +
                    static_cast<size_t>(k)] = static_cast<unsigned char>((sum + 2) / 4);
            }
    return out;
}

}  // namespace

void setUploadCompression(UploadCompression m) { mode.store(m, std::memory_order_relaxed); }

UploadCompression uploadCompression() { return mode.load(std::memory_order_relaxed); }

void encodeDxt(const unsigned char* pixels, int w, int h, int components, unsigned char* out)
{
    const int blockBytes = components == 4 ? 16 : 8;
    unsigned char block[64];
    for (int by = 0; by < h; by += 4)
        for (int bx = 0; bx < w; bx += 4) {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    // A block that overhangs the image repeats its border pixels: with w = 5 the
                    // second block wants columns 4 to 7 and gets column 4 four times.
                    const unsigned char* p =
                        pixels + (static_cast<size_t>(std::min(by + y, h - 1)) * static_cast<size_t>(w) +
                                  static_cast<size_t>(std::min(bx + x, w - 1))) * static_cast<size_t>(components);
                    unsigned char* q = block + 4 * (4 * y + x);
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    q[3] = components == 4 ? p[3] : 255;
                }
            // The alpha flag has to agree with blockBytes: stb_dxt writes 16 bytes when it is set
            // and 8 otherwise.
            stb_compress_dxt_block(out, block, components == 4, STB_DXT_NORMAL);
            out += blockBytes;
        }
}

bool uploadDxtEncoded(const Texture& t, unsigned target, bool mipmap, unsigned& error)
{
    error = 0;
    if (uploadCompression() != UploadCompression::Dxt || t.isCompressed() || !t.getData() ||
        t.getComponentType() != ComponentType::UnsignedByte)
        return false;
    const bool face = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && !face)
        return false;
    const int c = t.getNumComponents();
    // encodeDxt takes bytes in R, G, B order, so the format must match as well as the count; BGR
    // data would come out with red and blue exchanged.
    if (!(c == 3 && t.getFormat() == GL_RGB) && !(c == 4 && t.getFormat() == GL_RGBA))
        return false;
    // A texture made to upload as RGB (its fourth bytes padding) has no alpha.
    const bool alpha = c == 4 && t.getInternalFormat() != 3;
    const bool srgb = t.isSrgb();
    loadExtensionEntryPoints();
    if (!glCompressedTexImage2DARB || !hasExtension("GL_EXT_texture_compression_s3tc") ||
        (srgb && !hasExtension("GL_EXT_texture_sRGB")))
        return false;
    const GLenum format = alpha ? (srgb ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)
                                : (srgb ? GL_COMPRESSED_SRGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    // Three components for the encoder unless alpha counts.
    int w = t.getWidth(), h = t.getHeight();
    std::vector<unsigned char> rgb;
    const unsigned char* level = t.getData();
    int levelComponents = c;
    // levelComponents must be 3 for a DXT1 format, because encodeDxt chooses the block size from
    // it. rgb is declared outside this block since level goes on pointing into it.
    if (c == 4 && !alpha) {
        rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        for (size_t i = 0; i < rgb.size() / 3; ++i)
            std::copy(level + 4 * i, level + 4 * i + 3, rgb.data() + 3 * i);
        level = rgb.data();
        levelComponents = 3;
    }
    std::vector<unsigned char> current, blocks;
    // Errors left by earlier calls would otherwise be reported as this upload's.
    drainGlErrors();
    const GLenum object = face ? GL_TEXTURE_CUBE_MAP : target;
    int count = 1;
    if (mipmap) {
        // Halves the longer side as halve does: 640x480 passes 640, 320 and so on down to 2, nine
        // steps, so count is 10 and the last level is number 9.
        for (int s = std::max(w, h); s > 1; s /= 2)
            ++count;
        glTexParameteri(object, GL_TEXTURE_MAX_LEVEL, count - 1);
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            int nw = 0, nh = 0;
            // level may point into current here. halve has finished reading it before the
            // assignment replaces the vector, and level is then set to the new data.
            current = halve(level, w, h, levelComponents, nw, nh);
            level = current.data();
            w = nw;
            h = nh;
        }
        blocks.resize(CompressedTexture::levelSize(static_cast<int>(format), w, h));
        encodeDxt(level, w, h, levelComponents, blocks.data());
        glCompressedTexImage2DARB(target, i, format, w, h, 0, static_cast<GLsizei>(blocks.size()), blocks.data());
        // Keeps the first error but still sends the remaining levels. The function returns true
        // even then, so a caller has to look at error.
        if (!error)
            error = glGetError();
    }
    return true;
}

}  // namespace driftglow
