// Mesa is not instrumented, so a texture upload that reads past the pixel
// block it is handed goes unseen by the sanitizers. Linked with the
// --wrap options of its CMake target, this guard sits in front of
// glTexImage1D/2D and gluBuild1D/2DMipmaps, and installUploadGuard() puts
// it in front of the glCompressedTexImage2DARB pointer: before each call it
// works out the byte range GL would read (size, format, type, level and the
// unpack state) and checks it against the heap block, global or stack
// object that holds the pointer, as AddressSanitizer knows them. For
// gluBuild2DMipmaps that range goes on past the image by the pixel GLU's
// scaling reads there (gluScaleOverRead): those bytes must lie in the same
// block, though they may be poisoned (a pool block's tail is kept for GLU
// and for nothing of ours).
#pragma once

#include <cstddef>
#include <string>

// Unpack state as GL applies it to client memory.
struct UnpackState {
    int alignment = 4;
    int rowLength = 0;
    int skipRows = 0;
    int skipPixels = 0;
    int bufferBinding = 0;  // a bound pixel-unpack buffer turns the pointer into an offset
};

UnpackState currentUnpackState();

// Bytes GL reads from client memory for a width x height image of the given
// format and type (0 for an empty image, or when format or type is unknown:
// see unpackedImageKnown).
size_t unpackedImageBytes(int width, int height, unsigned format, unsigned type, const UnpackState& unpack);
bool unpackedImageKnown(unsigned format, unsigned type);

// Bytes gluBuild2DMipmaps reads past the end of a width x height image:
// one pixel whenever it rescales it (a side not a power of two), else 0.
// GLU 9.0 was seen to read it when only the height needs scaling; the
// guard takes every rescaled image as reading it.
size_t gluScaleOverRead(int width, int height, unsigned format, unsigned type);

// Bytes of one w x h level of a block format (S3TC linear or sRGB, RGTC,
// BPTC, ETC2/EAC, ASTC LDR); 0 for any other format.
size_t compressedImageBytes(unsigned format, int width, int height);

// Empty when [data, data + bytes) lies inside one object AddressSanitizer
// knows; otherwise what is wrong, for the report.
std::string checkReadRange(const void* data, size_t bytes);
// Only the first half of that: whether the range stays inside the object
// that holds data; poisoned bytes inside it pass.
std::string checkReadExtent(const void* data, size_t bytes);

// Called with the report when an upload would read outside its block. The
// default prints it and aborts, so that a fuzzer records the input; tests
// put a recorder here. When the handler returns, the call is not made.
using UploadFaultHandler = void (*)(const std::string& report);
void setUploadFaultHandler(UploadFaultHandler handler);

// Routes glCompressedTexImage2DARB, glTexImage3DEXT and
// glCompressedTexImage3DARB through the guard; call after the entry points
// are loaded.
void installUploadGuard();
