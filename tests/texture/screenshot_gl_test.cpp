/*
 * Takes screenshots of pictures painted at known places in a live GL context and checks the saved
 * bytes. The fixture paints the picture before each test, so a test can work out from the scissor
 * box where a given pixel must lie in the file. A plain TGA serves as the reference: an 18-byte
 * header, then B, G, R rows from the bottom up. Saves under other pack states and as PNG are
 * compared with it, while the framebuffer object test paints and checks a small picture of its
 * own.
 */
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <png.h>
#include <unistd.h>

#include <string>

#include <driftglow/gl/entry_points.h>
#include "tests/support/archive_writers.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/image_fixtures.h"
#include <driftglow/texture/screenshot.h>

using namespace driftglow;

namespace {

// The cases below fill this by position, so the order of the fields matters. They are GLint
// because glGetIntegerv writes straight into them.
struct Pack {
    GLint buffer, alignment, rowLength, skipRows, skipPixels;
};

Pack currentPack()
{
    Pack p{};
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &p.buffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &p.alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &p.rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &p.skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &p.skipPixels);
    return p;
}

void setPack(const Pack& p)
{
    // While a pack buffer is bound, GL takes the pointer given to a read as an offset into that
    // buffer, so this one binding changes where pixels go.
    glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(p.buffer));
    glPixelStorei(GL_PACK_ALIGNMENT, p.alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, p.rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, p.skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, p.skipPixels);
}

class ScreenshotGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        loadExtensionEntryPoints();
        // A picture with rows that differ, drawn straight into the front
        // buffer (Mesa's software path does not copy it there on a swap);
        // a headless pbuffer has only the one it reads.
        glDrawBuffer(glTestShownBuffer());
        glClearColor(0.2f, 0.4f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        // Covers columns 3 to 52 and rows 7 to 26, off centre both ways, so a flipped or shifted
        // picture cannot match.
        glScissor(3, 7, 50, 20);
        glClearColor(1, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // glClear obeys the scissor box; left on, it would also clip the full clear in the
        // framebuffer object test.
        glDisable(GL_SCISSOR_TEST);
        glFinish();
        glDrawBuffer(GL_BACK);
    }
    TempDir dir;
};

// Whatever pack state the caller left, the file holds exactly the window,
// and the caller's state (a bound pixel-pack buffer included) comes back.
TEST_F(ScreenshotGlTest, CallersPackStateNeitherMovesTheReadNorIsLost)
{
    setPack({0, 1, 0, 0, 0});
    const std::string plainPath = dir / "plain.tga";
    ASSERT_TRUE(saveScreenshot(plainPath.c_str()));
    const std::string plain = readFile(plainPath);
    // 640 * 480 * 3 is 921600 bytes of pixels, 921618 with the header, which leaves no room for
    // row padding.
    ASSERT_EQ(plain.size(), 18u + 640 * 480 * 3);
    // Pixel (3, 7) is the bottom left corner of the yellow box, at byte 18 + 4483 * 3 = 13467. The
    // background's blue is not 0, so a read that is off by a pixel to the left or below shows
    // here.
    ASSERT_EQ(plain[18 + (7 * 640 + 3) * 3], 0);  // yellow, in B, G, R order
    ASSERT_EQ(static_cast<unsigned char>(plain[18 + (7 * 640 + 3) * 3 + 2]), 255);

    GLuint buffer = 0;
    glGenBuffersARB(1, &buffer);
    glBindBufferARB(GL_PIXEL_PACK_BUFFER, buffer);
    // 64 bytes cannot hold the picture, so a read that went into this buffer would fail with a GL
    // error instead of filling the file.
    glBufferDataARB(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    // Each state would move the pixels if it were obeyed. With "all at once" a row takes 650 * 3 =
    // 1950 bytes, and the first pixel lands 3 * 1950 + 5 * 3 = 5865 bytes in.
    const struct {
        const char* name;
        Pack pack;
    } cases[] = {
        {"alignment 8", {0, 8, 0, 0, 0}},
        {"row length", {0, 1, 700, 0, 0}},
        {"skipped rows", {0, 1, 0, 9, 0}},
        {"skipped pixels", {0, 1, 0, 0, 11}},
        {"all at once", {0, 2, 650, 3, 5}},
        {"bound pack buffer", {static_cast<GLint>(buffer), 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        setPack(c.pack);
        const std::string path = dir / "shot.tga";
        ASSERT_TRUE(saveScreenshot(path.c_str())) << c.name;
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of nearly a
        // megabyte.
        EXPECT_TRUE(readFile(path) == plain) << c.name;
        const Pack after = currentPack();
        EXPECT_EQ(after.buffer, c.pack.buffer) << c.name;
        EXPECT_EQ(after.alignment, c.pack.alignment) << c.name;
        EXPECT_EQ(after.rowLength, c.pack.rowLength) << c.name;
        EXPECT_EQ(after.skipRows, c.pack.skipRows) << c.name;
        EXPECT_EQ(after.skipPixels, c.pack.skipPixels) << c.name;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    }
    // These are GL's defaults; they also unbind the buffer before it is deleted.
    setPack({0, 4, 0, 0, 0});
    glDeleteBuffersARB(1, &buffer);
}

// A ".png" name in any case gives a PNG that libpng reads back as the same
// picture as the TGA (top row first); every other name still gives a TGA.
TEST_F(ScreenshotGlTest, NameEndingInPngWritesAPng)
{
    const std::string tgaPath = dir / "shot.tga";
    ASSERT_TRUE(saveScreenshot(tgaPath.c_str()));
    const std::string tga = readFile(tgaPath);
    ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);

    for (const char* name : {"shot.png", "SHOT.PNG", "shot.Png"}) {
        const std::string path = dir / name;
        ASSERT_TRUE(saveScreenshot(path.c_str())) << name;
        png_image image{};
        // libpng's simplified reader wants a zeroed struct with the version set before the first
        // call.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << name << ": " << image.message;
        ASSERT_EQ(image.width, 640u);
        ASSERT_EQ(image.height, 480u);
        // Set after the begin call, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which computes the byte count from it.
        image.format = PNG_FORMAT_BGR;
        std::string pixels(PNG_IMAGE_SIZE(image), '\0');
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, &pixels[0], 0, nullptr)) << image.message;
        // The TGA's rows are bottom first: compare row by row, flipped.
        bool same = true;
        // PNG row 0 is compared with TGA row 479, at byte 18 + 479 * 1920 = 919698. The loop stops
        // at the first row that differs.
        for (int y = 0; y < 480 && same; ++y)
            same = pixels.compare(static_cast<size_t>(y) * 640 * 3, 640 * 3, tga,
                       18 + static_cast<size_t>(479 - y) * 640 * 3, 640 * 3) == 0;
        EXPECT_TRUE(same) << name;
    }
    // The suffix in the middle, without its dot, and cut short: none of these ends in ".png".
    for (const char* name : {"shot.png.tga", "shotpng", "shot.pn"}) {
        const std::string path = dir / name;
        ASSERT_TRUE(saveScreenshot(path.c_str())) << name;
        EXPECT_TRUE(readFile(path) == tga) << name;
    }
    // A full disk fails the PNG too.
    const std::string full = dir / "full.png";
    // The link gives the device a name that ends in ".png", which selects the PNG writer; writes
    // to /dev/full fail as on a full disk.
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    EXPECT_FALSE(saveScreenshot(full.c_str()));
}

// Without a GLUT window the picture is the bound framebuffer's, at its own
// size: a framebuffer object smaller than the context's surface.
TEST_F(ScreenshotGlTest, WithoutGlutWindowTheBoundFramebufferIsSaved)
{
    if (glTestContextHasGlutWindow())
        GTEST_SKIP() << "a GLUT window is saved at the window's size";
    const struct {
        const char* name;
        bool texture;
    } cases[] = {{"renderbuffer", false}, {"texture", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GLuint framebuffer = 0, colour = 0;
        glGenFramebuffersEXT(1, &framebuffer);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        if (c.texture) {
            glGenTextures(1, &colour);
            glBindTexture(GL_TEXTURE_2D, colour);
            // The null pointer reserves storage without filling it; the clears below set every
            // pixel.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 37, 21, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, colour, 0);
        } else {
            glGenRenderbuffersEXT(1, &colour);
            glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour);
            glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, 37, 21);
            glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colour);
        }
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        ASSERT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
        glViewport(0, 0, 37, 21);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 20, 1, 1);  // the top left pixel
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        const std::string path = dir / "fbo.tga";
        // The result is kept and checked only after the cleanup, because a failing ASSERT leaves
        // the test at once and would skip the unbinding and the deletes.
        const bool saved = saveScreenshot(path.c_str());
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glViewport(0, 0, 640, 480);
        if (c.texture)
            glDeleteTextures(1, &colour);
        else
            glDeleteRenderbuffersEXT(1, &colour);
        glDeleteFramebuffersEXT(1, &framebuffer);
        ASSERT_TRUE(saved);
        const std::string file = readFile(path);
        // A row is 37 * 3 = 111 bytes, not a multiple of 4, so rows padded to GL's default
        // alignment would make the file longer than 18 + 2331 bytes.
        ASSERT_EQ(file.size(), 18u + 37 * 21 * 3);
        // Width and height are stored low byte first. The casts keep a byte above 127 from turning
        // negative where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(file[12]) | static_cast<unsigned char>(file[13]) << 8, 37);
        EXPECT_EQ(static_cast<unsigned char>(file[14]) | static_cast<unsigned char>(file[15]) << 8, 21);
        const auto pixel = [&](int x, int y) { return file.substr(18 + (static_cast<size_t>(y) * 37 + x) * 3, 3); };
        // The length is passed because the literal holds zero bytes, at which a plain C string
        // would end.
        EXPECT_EQ(pixel(0, 0), std::string("\0\xff\0", 3));      // B, G, R
        EXPECT_EQ(pixel(0, 20), std::string("\xff\0\xff", 3));   // the top row is the file's last
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

}  // namespace
