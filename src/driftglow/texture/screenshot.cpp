#include <driftglow/texture/screenshot.h>

#include <GL/freeglut.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <driftglow/gl/bound_framebuffer.h>
#include <driftglow/gl/entry_points.h>

namespace driftglow {

namespace {

bool writeAll(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The pixel-store values glReadPixels applies to client memory, with the
// values that give tightly packed rows at the start of the block.
struct PackState {
    GLint buffer = 0;
    GLint alignment = 1;
    GLint rowLength = 0;
    GLint skipRows = 0;
    GLint skipPixels = 0;
    GLint swapBytes = GL_FALSE;
    GLint lsbFirst = GL_FALSE;

    static PackState current()
    {
        PackState s;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.buffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &s.alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &s.rowLength);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &s.skipRows);
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &s.skipPixels);
        glGetIntegerv(GL_PACK_SWAP_BYTES, &s.swapBytes);
        glGetIntegerv(GL_PACK_LSB_FIRST, &s.lsbFirst);
        return s;
    }

    // Binds only when the buffer changes: a context without pixel-pack
    // buffers has none bound and gets no call that it would refuse.
    void apply(const PackState& from) const
    {
        if (buffer != from.buffer && glBindBufferARB)
            glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer));
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_PACK_SWAP_BYTES, swapBytes);
        glPixelStorei(GL_PACK_LSB_FIRST, lsbFirst);
    }
};

bool endsWithPng(const char* path)
{
    const size_t n = std::strlen(path);
    if (n < 4 || path[n - 4] != '.')
        return false;
    return std::tolower(static_cast<unsigned char>(path[n - 3])) == 'p'
        && std::tolower(static_cast<unsigned char>(path[n - 2])) == 'n'
        && std::tolower(static_cast<unsigned char>(path[n - 1])) == 'g';
}

// Top row first, as PNG has it; the rows are glReadPixels' (bottom first).
bool writePng(int fd, const std::vector<unsigned char>& pixels, int width, int height)
{
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
            PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const size_t stride = static_cast<size_t>(width) * 3;
        for (int y = height - 1; y >= 0; --y)
            png_write_row(png, pixels.data() + static_cast<size_t>(y) * stride);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose flushes: a full disk shows here.
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool saveScreenshot(const char* path)
{
    // A GLUT window's front buffer; without one (a headless context, a
    // window of another toolkit) whatever the bound framebuffer reads from.
    // GLUT_INIT_STATE is the one query GLUT answers before glutInit.
    const bool glutWindow = glutGet(GLUT_INIT_STATE) && glutGetWindow() != 0;
    int width = 0, height = 0;
    if (glutWindow) {
        width = glutGet(GLUT_WINDOW_WIDTH);
        height = glutGet(GLUT_WINDOW_HEIGHT);
    } else {
        boundReadFramebufferSize(width, height);
    }
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return false;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (glutWindow)
        glReadBuffer(GL_FRONT);
    {
        // Tightly packed rows into client memory, whatever the caller set:
        // any other pack state makes glReadPixels write past the block (or
        // into a bound buffer instead). The caller gets its state back.
        const PackState saved = PackState::current();
        const PackState packed;
        packed.apply(saved);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        saved.apply(packed);
    }

    unsigned char header[18] = {};
    header[2] = 2;
    header[12] = static_cast<unsigned char>(width & 0xFF);
    header[13] = static_cast<unsigned char>(width >> 8);
    header[14] = static_cast<unsigned char>(height & 0xFF);
    header[15] = static_cast<unsigned char>(height >> 8);
    header[16] = 24;

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (endsWithPng(path))
        return writePng(fd, pixels, width, height);
    for (size_t i = 0; i < pixels.size(); i += 3)
        std::swap(pixels[i], pixels[i + 2]);
    const bool written = writeAll(fd, header, sizeof header) && writeAll(fd, pixels.data(), pixels.size());
    return ::close(fd) == 0 && written;
}

}  // namespace driftglow
