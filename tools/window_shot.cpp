// window_shot WINDOW_ID FILE.png: saves an X window's pixels as an RGB PNG.
// The headless demo run uses it in place of xwd and ImageMagick, so that
// running the demo without a display needs neither.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The top bits of a masked channel, widened to 8 bits.
unsigned char channel(unsigned long pixel, unsigned long mask)
{
    // Without a set bit, the search for the lowest one below would never find its end.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // The run of set bits gives the channel's width, so 5-6-5 and 8-8-8 pixels go through the same
    // code.
    int bits = 0;
    while ((mask >> (shift + bits)) & 1)
        ++bits;
    unsigned long v = (pixel & mask) >> shift;
    // Wider channels lose their low bits: a 10-bit value is shifted right by 2.
    if (bits >= 8)
        return static_cast<unsigned char>(v >> (bits - 8));
    // The top bits are repeated in the gap so that full intensity stays full: for 5 bits, 31 gives
    // 248 | 7 = 255.
    return static_cast<unsigned char>((v << (8 - bits)) | (v >> (2 * bits - 8 > 0 ? 2 * bits - 8 : 0)));
}

bool writePng(const char* path, const std::vector<unsigned char>& rgb, unsigned width, unsigned height)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // On an error libpng jumps back here with a nonzero value, which skips the block and leads to
    // the shared cleanup. ok turns true only after the last write call, so an error part-way
    // leaves it false.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (unsigned y = 0; y < height; ++y)
            png_write_row(png, rgb.data() + static_cast<size_t>(y) * width * 3);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The file is closed whether or not encoding worked, and a failed close also counts as
    // failure.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_shot WINDOW_ID FILE.png\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_shot: cannot open the display\n");
        return 1;
    }
    // Base 0 accepts the ID in decimal or, with a 0x prefix, in hexadecimal.
    const Window window = std::strtoul(argv[1], nullptr, 0);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        std::fprintf(stderr, "window_shot: no window %s\n", argv[1]);
        return 1;
    }
    // ZPixmap delivers whole pixel values, which the image's colour masks can then split into
    // channels.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "window_shot: cannot read window %s\n", argv[1]);
        return 1;
    }
    // The size is copied out because it is still needed for the PNG after the image has been
    // destroyed.
    const unsigned width = static_cast<unsigned>(image->width), height = static_cast<unsigned>(image->height);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    unsigned char* out = rgb.data();
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // XGetPixel hides the image's depth, byte order and row padding, so the output is
            // tightly packed RGB, as writePng expects.
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            *out++ = channel(pixel, image->red_mask);
            *out++ = channel(pixel, image->green_mask);
            *out++ = channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);
    XCloseDisplay(display);
    if (!writePng(argv[2], rgb, width, height)) {
        std::fprintf(stderr, "window_shot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
