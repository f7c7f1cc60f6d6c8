/*
 * Measures how many bytes a texture upload would read from client memory and refuses the call when
 * that range is not readable in full. Calls arrive two ways: the __wrap_ functions are bound at
 * link time, while the guarded functions are reached through extension pointers that
 * installUploadGuard swaps. Either way the byte count comes from the image size, format and, for
 * uncompressed images, the unpack state, then goes through check, which asks AddressSanitizer
 * about the range. A clean answer leads on to the real function; a problem goes to faultHandler,
 * and the real call is dropped if that returns.
 */
#include "fuzz/upload_guard.h"

#include <GL/glu.h>
#include <sanitizer/asan_interface.h>

#include <stdio.h>

#include <cstdlib>

#include <driftglow/gl/entry_points.h>

using namespace driftglow;

namespace {

// Does not return, so the paths that skip an upload after a fault run only when another handler
// has been set.
void abortOnFault(const std::string& report)
{
    // Straight to the descriptor: a fuzz target may have quietened stderr.
    dprintf(2, "upload guard: %s\n", report.c_str());
    std::abort();
}

// Never null: setUploadFaultHandler turns null into abortOnFault, so check calls it without a
// test.
UploadFaultHandler faultHandler = abortOnFault;

// Zero means the format is unknown. unpackedImageKnown relies on that, so a new format needs its
// true count here before its uploads can be measured.
int componentsOf(unsigned format)
{
    switch (format) {
    case GL_ALPHA:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_LUMINANCE:
    case GL_DEPTH_COMPONENT:
        return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
        return 2;
    case GL_RGB:
    case GL_BGR:
        return 3;
    case GL_RGBA:
    case GL_BGRA:
        return 4;
    default:
        return 0;
    }
}

// Bytes of one component, not of one pixel. Packed types, which hold a whole pixel in one value,
// fall to zero, because multiplying them by componentsOf would give a wrong size.
int bytesOfType(unsigned type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
        return 1;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
        return 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// True when the call may go ahead.
bool check(const char* call, const void* data, size_t bytes, std::string problem = {})
{
    // A problem the caller already found is reported as it stands, and data and bytes are then not
    // looked at. Only without one is the range itself tested.
    if (problem.empty())
        problem = checkReadRange(data, bytes);
    if (problem.empty())
        return true;
    faultHandler(std::string(call) + ": " + problem);
    return false;
}

// pastEnd: bytes the call reads after the image, which must lie in its
// block without being the caller's.
bool checkImage(const char* call, int width, int height, unsigned format, unsigned type, const void* data,
                size_t pastEnd = 0)
{
    const UnpackState unpack = currentUnpackState();
    // Tested before the null check, because with a buffer bound a null pointer is a valid offset
    // of zero and does not mean that there is no data.
    if (unpack.bufferBinding != 0)
        return check(call, data, 0, "a pixel-unpack buffer is bound");
    if (!data)
        return true;  // GL allocates the level and reads nothing
    // An unknown format must stop here: unpackedImageBytes would return 0 for it, and a range of 0
    // bytes passes every check.
    if (!unpackedImageKnown(format, type))
        return check(call, data, 0, "format or type the guard cannot measure");
    const size_t bytes = unpackedImageBytes(width, height, format, type, unpack);
    if (!check(call, data, bytes))
        return false;
    // Only the extent is tested this time, so poisoned bytes after the image pass as long as the
    // block holds them. A 5x4 RGBA image of unsigned bytes has 80 bytes tested in full above, then
    // 84 tested for extent. With an empty problem, check gets a range of 0 bytes and returns true.
    return bytes == 0 || pastEnd == 0 || check(call, data, 0, checkReadExtent(data, bytes + pastEnd));
}

// Null until installUploadGuard fills it. The guarded function is reachable only through the
// pointer swapped in the same step, so it never calls through null.
PFNGLCOMPRESSEDTEXIMAGE2DARBPROC realCompressedTexImage2D = nullptr;

void APIENTRY guardedCompressedTexImage2D(GLenum target, GLint level, GLenum format, GLsizei width, GLsizei height,
                                          GLint border, GLsizei imageSize, const void* data)
{
    const UnpackState unpack = currentUnpackState();
    // An unknown format or an empty level gives 0 here, so any other imageSize is reported as a
    // mismatch.
    const size_t expected = compressedImageBytes(format, width, height);
    bool fits = true;
    // The size is compared even when data is null; the memory is looked at only for a pointer that
    // is not null. Row length, alignment and skips play no part in this count.
    if (unpack.bufferBinding != 0)
        fits = check("glCompressedTexImage2DARB", data, 0, "a pixel-unpack buffer is bound");
    else if (imageSize < 0 || static_cast<size_t>(imageSize) != expected)
        fits = check("glCompressedTexImage2DARB", data, 0,
                     "level " + std::to_string(level) + " of " + std::to_string(width) + "x" +
                         std::to_string(height) + " needs " + std::to_string(expected) + " bytes, the call says " +
                         std::to_string(imageSize));
    else if (data)
        fits = check("glCompressedTexImage2DARB", data, expected);
    if (fits)
        realCompressedTexImage2D(target, level, format, width, height, border, imageSize, data);
}

PFNGLTEXIMAGE3DEXTPROC realTexImage3D = nullptr;
PFNGLCOMPRESSEDTEXIMAGE3DARBPROC realCompressedTexImage3D = nullptr;

// A 3D level is depth images one after the other (image height unset).
void APIENTRY guardedTexImage3D(GLenum target, GLint level, GLenum internal, GLsizei width, GLsizei height,
                                GLsizei depth, GLint border, GLenum format, GLenum type, const void* data)
{
    // The slices are measured as one tall image: 4x4 with depth 3 counts as 4x12. Row padding is
    // thus counted between slices as well, and only the very last row ends at its last pixel.
    if (checkImage("glTexImage3DEXT", width, height * depth, format, type, data))
        realTexImage3D(target, level, internal, width, height, depth, border, format, type, data);
}

void APIENTRY guardedCompressedTexImage3D(GLenum target, GLint level, GLenum format, GLsizei width, GLsizei height,
                                          GLsizei depth, GLint border, GLsizei imageSize, const void* data)
{
    // Each slice is compressed by itself, so the size is one level's bytes times the depth: 8x8
    // DXT5 takes 64 bytes, and depth 3 makes 192. A depth of zero or less gives 0.
    const size_t expected = compressedImageBytes(format, width, height) * static_cast<size_t>(depth > 0 ? depth : 0);
    bool fits = true;
    if (currentUnpackState().bufferBinding != 0)
        fits = check("glCompressedTexImage3DARB", data, 0, "a pixel-unpack buffer is bound");
    else if (imageSize < 0 || static_cast<size_t>(imageSize) != expected)
        fits = check("glCompressedTexImage3DARB", data, 0,
                     "level " + std::to_string(level) + " needs " + std::to_string(expected) +
                         " bytes, the call says " + std::to_string(imageSize));
    else if (data)
        fits = check("glCompressedTexImage3DARB", data, expected);
    if (fits)
        realCompressedTexImage3D(target, level, format, width, height, depth, border, imageSize, data);
}

}  // namespace

UnpackState currentUnpackState()
{
    // Needs a current GL context. A query that GL rejects leaves its field untouched, so the
    // struct's defaults, which are GL's own initial values, stand in for it.
    UnpackState s;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.rowLength);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &s.skipRows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &s.skipPixels);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.bufferBinding);
    return s;
}

bool unpackedImageKnown(unsigned format, unsigned type) { return componentsOf(format) && bytesOfType(type); }

size_t unpackedImageBytes(int width, int height, unsigned format, unsigned type, const UnpackState& unpack)
{
    if (width <= 0 || height <= 0 || !unpackedImageKnown(format, type))
        return 0;
    const size_t pixel = static_cast<size_t>(componentsOf(format)) * static_cast<size_t>(bytesOfType(type));
    const size_t rowPixels = static_cast<size_t>(unpack.rowLength > 0 ? unpack.rowLength : width);
    const size_t align = static_cast<size_t>(unpack.alignment > 0 ? unpack.alignment : 1);
    // Rounds the row up to a multiple of the alignment. Three RGB pixels of unsigned bytes take 9
    // bytes, which alignment 4 turns into a stride of 12; two such rows then need 12 + 9 = 21
    // bytes, not 24.
    const size_t stride = (rowPixels * pixel + align - 1) / align * align;
    // Every row but the last is read with its padding; the last ends at its
    // last pixel.
    return static_cast<size_t>(unpack.skipRows) * stride + static_cast<size_t>(unpack.skipPixels) * pixel +
           static_cast<size_t>(height - 1) * stride + static_cast<size_t>(width) * pixel;
}

size_t gluScaleOverRead(int width, int height, unsigned format, unsigned type)
{
    // Clearing the lowest set bit leaves nothing only for a power of two: 8 & 7 is 0, but 12 & 11
    // is 8.
    const auto powerOfTwo = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
    if (width <= 0 || height <= 0 || !unpackedImageKnown(format, type) || (powerOfTwo(width) && powerOfTwo(height)))
        return 0;
    return static_cast<size_t>(componentsOf(format)) * static_cast<size_t>(bytesOfType(type));
}

size_t compressedImageBytes(unsigned format, int width, int height)
{
    // ASTC: 16 bytes a block of 4x4 up to 12x12, in GL's order of sizes.
    static const int astcSides[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                         {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    // Each base starts a run of 14 consecutive format values, linear and sRGB, so the distance
    // from the base is the index into astcSides.
    for (unsigned base : {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR})
        if (format >= base && format < base + 14) {
            if (width <= 0 || height <= 0)
                return 0;
            const int* side = astcSides[format - base];
            // A partly covered block counts as a whole one. A 10x10 level in 6x5 blocks takes 2
            // across and 2 down, so 64 bytes.
            return static_cast<size_t>((width + side[0] - 1) / side[0]) *
                   static_cast<size_t>((height + side[1] - 1) / side[1]) * 16;
        }
    size_t block;
    switch (format) {
    case GL_COMPRESSED_RGB8_ETC2:
    case GL_COMPRESSED_SRGB8_ETC2:
    case GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2:
    case GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2:
    case GL_COMPRESSED_R11_EAC:
    case GL_COMPRESSED_SIGNED_R11_EAC:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RED_RGTC1:
    case GL_COMPRESSED_SIGNED_RED_RGTC1:
        block = 8;
        break;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_RG_RGTC2:
    case GL_COMPRESSED_SIGNED_RG_RGTC2:
    case GL_COMPRESSED_RGBA_BPTC_UNORM:
    case GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM:
    case GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT:
    case GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT:
    case GL_COMPRESSED_RGBA8_ETC2_EAC:
    case GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC:
    case GL_COMPRESSED_RG11_EAC:
    case GL_COMPRESSED_SIGNED_RG11_EAC:
        block = 16;
        break;
    default:
        return 0;
    }
    if (width <= 0 || height <= 0)
        return 0;
    // Rounds up to whole 4x4 blocks, so a 1x1 level still takes one block and 5x5 takes four: 32
    // bytes at 8 a block.
    return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * block;
}

std::string checkReadExtent(const void* data, size_t bytes)
{
    if (bytes == 0)
        return {};
    if (!data)
        return "reads " + std::to_string(bytes) + " bytes from a null pointer";
    char name[128];
    void* region = nullptr;
    size_t regionSize = 0;
    // Finds the object around the address. Where ASan cannot place it, region stays null, no
    // extent is judged and the result is empty; checkReadRange still tests such a range for
    // poison.
    const char* kind = __asan_locate_address(const_cast<void*>(data), name, sizeof name, &region, &regionSize);
    const auto at = reinterpret_cast<uintptr_t>(data), start = reinterpret_cast<uintptr_t>(region);
    // A pointer exactly at the end of its block is let in, with room 0, so that any read from it
    // is reported as past the end. With 16 bytes of a 64-byte block behind the pointer, room is
    // 48, and a read of 60 is reported as 12 past the end.
    if (region && at >= start && at - start <= regionSize) {
        const size_t room = regionSize - (at - start);
        if (bytes > room)
            return "reads " + std::to_string(bytes) + " bytes at offset " + std::to_string(at - start) + " of a " +
                   std::string(kind ? kind : "memory") + " block of " + std::to_string(regionSize) + " bytes (" +
                   std::to_string(bytes - room) + " past its end)";
    }
    return {};
}

std::string checkReadRange(const void* data, size_t bytes)
{
    // The extent goes first because its report names the block and its size. It also catches a
    // null pointer, so the poison query below never sees one with bytes to read.
    std::string problem = checkReadExtent(data, bytes);
    if (!problem.empty() || bytes == 0)
        return problem;
    // Inside its block or in an object ASan cannot place: no byte of the
    // range may be poisoned either (a freed block is).
    if (const void* bad = __asan_region_is_poisoned(const_cast<void*>(data), bytes))
        return "reads " + std::to_string(bytes) + " bytes, poisoned from offset " +
               std::to_string(reinterpret_cast<uintptr_t>(bad) - reinterpret_cast<uintptr_t>(data));
    return {};
}

void setUploadFaultHandler(UploadFaultHandler handler) { faultHandler = handler ? handler : abortOnFault; }

void installUploadGuard()
{
    // The second comparison makes a repeated call harmless: without it the guard would be saved as
    // the real function and call itself without end. A null entry point stays null, and the real
    // address is saved before the pointer is replaced.
    if (glCompressedTexImage2DARB && glCompressedTexImage2DARB != guardedCompressedTexImage2D) {
        realCompressedTexImage2D = glCompressedTexImage2DARB;
        glCompressedTexImage2DARB = guardedCompressedTexImage2D;
    }
    if (glTexImage3DEXT && glTexImage3DEXT != guardedTexImage3D) {
        realTexImage3D = glTexImage3DEXT;
        glTexImage3DEXT = guardedTexImage3D;
    }
    if (glCompressedTexImage3DARB && glCompressedTexImage3DARB != guardedCompressedTexImage3D) {
        realCompressedTexImage3D = glCompressedTexImage3DARB;
        glCompressedTexImage3DARB = guardedCompressedTexImage3D;
    }
}

// The linker sends the program's own calls of these GL and GLU functions
// here (-Wl,--wrap=NAME); GLU's calls inside libGLU are not affected.
extern "C" {

// With --wrap the linker resolves each __real_ name to the original function, so calling these
// does not come back into the guard.
void __real_glTexImage1D(GLenum, GLint, GLint, GLsizei, GLint, GLenum, GLenum, const void*);
void __real_glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
GLint __real_gluBuild1DMipmaps(GLenum, GLint, GLsizei, GLenum, GLenum, const void*);
GLint __real_gluBuild2DMipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);

void __wrap_glTexImage1D(GLenum target, GLint level, GLint internal, GLsizei width, GLint border, GLenum format,
                         GLenum type, const void* data)
{
    // A 1D image is measured as a single row, so its own row gets no padding.
    if (checkImage("glTexImage1D", width, 1, format, type, data))
        __real_glTexImage1D(target, level, internal, width, border, format, type, data);
}

void __wrap_glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                         GLenum format, GLenum type, const void* data)
{
    if (checkImage("glTexImage2D", width, height, format, type, data))
        __real_glTexImage2D(target, level, internal, width, height, border, format, type, data);
}

GLint __wrap_gluBuild1DMipmaps(GLenum target, GLint internal, GLsizei width, GLenum format, GLenum type,
                               const void* data)
{
    // GLU reports through its return value, where 0 means success, so a refused call must hand
    // back an error code for the caller to notice.
    if (!checkImage("gluBuild1DMipmaps", width, 1, format, type, data))
        return GLU_INVALID_VALUE;
    return __real_gluBuild1DMipmaps(target, internal, width, format, type, data);
}

GLint __wrap_gluBuild2DMipmaps(GLenum target, GLint internal, GLsizei width, GLsizei height, GLenum format,
                               GLenum type, const void* data)
{
    // The one caller that passes pastEnd: 6x4 RGB unsigned bytes asks for 3 bytes more, while 8x4
    // asks for none.
    if (!checkImage("gluBuild2DMipmaps", width, height, format, type, data,
                    gluScaleOverRead(width, height, format, type)))
        return GLU_INVALID_VALUE;
    return __real_gluBuild2DMipmaps(target, internal, width, height, format, type, data);
}

}  // extern "C"
