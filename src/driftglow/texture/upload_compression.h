// Compress on upload: byte textures of R, G, B (and A) go to GL as S3TC
// blocks encoded on the CPU (stb_dxt), a quarter (RGBA, DXT5) or an eighth
// (RGB, DXT1) of the memory, at some loss. Off by default: every upload
// then makes exactly the calls it always made.
//
// With Dxt, Texture::upload on GL_TEXTURE_2D or a cube-map face encodes an
// uncompressed 8-bit GL_RGB or GL_RGBA texture (sRGB too, into the sRGB
// S3TC formats) and hands GL the blocks through glCompressedTexImage2DARB;
// with mipmap, every level down to 1x1, each halved on the CPU with a 2x2
// box filter before encoding. Other textures (other pixel types and
// formats, compressed ones, 1D and rectangle targets) and contexts without
// GL_EXT_texture_compression_s3tc (GL_EXT_texture_sRGB for sRGB) upload
// as they would without it. Thread-safe; an upload reads it once.
#pragma once

namespace driftglow {

enum class UploadCompression { None, Dxt };

void setUploadCompression(UploadCompression mode);
UploadCompression uploadCompression();

class Texture;

// The blocks of one w x h image of 8-bit pixels (3 or 4 components, rows
// tight): DXT1 for 3, DXT5 for 4, written to out (CompressedTexture::levelSize
// bytes). Edge blocks repeat the last row and column.
void encodeDxt(const unsigned char* pixels, int w, int h, int components, unsigned char* out);

// For Texture::upload: the encoded upload when the mode, the texture, the
// target and the context allow it (true, with error GL's first error of
// those calls or 0), or false with no GL call.
bool uploadDxtEncoded(const Texture& texture, unsigned target, bool mipmap, unsigned& error);

}  // namespace driftglow
