/*
 * Reads the window's front buffer into memory, then writes it as an uncompressed 24-bit TGA,
 * returning false if the size, allocation, open, write or close fails.
 */
#include "texture/screenshot.h"

#include <GL/freeglut.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

bool writeAll(int fd, const unsigned char* p, size_t n)
{
    // A write may take fewer bytes than asked, so the rest is retried from where it stopped.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool saveScreenshot(const char* path)
{
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    // The header holds each dimension in 16 bits.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return false;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    glReadBuffer(GL_FRONT);
    // With the default alignment of 4, a 5-pixel row would take 16 bytes instead of 15 and overrun
    // the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());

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
    // TGA stores pixels as B, G, R.
    for (size_t i = 0; i < pixels.size(); i += 3)
        std::swap(pixels[i], pixels[i + 2]);
    const bool written = writeAll(fd, header, sizeof header) && writeAll(fd, pixels.data(), pixels.size());
    // Closing comes first, so the descriptor is released even after a failed write.
    return ::close(fd) == 0 && written;
}
