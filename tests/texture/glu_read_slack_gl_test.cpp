// gluBuild2DMipmaps reads past the end of some images: measured here with
// the image's last byte in front of a page that cannot be read, the way a
// block the allocator hands out exactly can end. Every pixel block that may
// go to GLU keeps gluReadSlack bytes after its image for it.
#include <gtest/gtest.h>

#include <GL/glu.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/texture/internal/glu_read_slack.h>
#include <driftglow/texture/texture.h>
#include "tests/support/gl_test_context.h"
#include "tests/support/asan.h"

#ifdef DRIFTGLOW_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace driftglow;

namespace {

constexpr size_t page = 4096;

sigjmp_buf faulted;
void onFault(int) { siglongjmp(faulted, 1); }

GLenum formatOf(int components) { return components == 1 ? GL_ALPHA : components == 3 ? GL_RGB : GL_RGBA; }

// Room for an image of up to 4 MiB whose end sits `slack` bytes before a page
// that cannot be read; a read past it comes back as a caught SIGSEGV.
class GuardPage {
public:
    GuardPage()
    {
        map = static_cast<unsigned char*>(
            mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (map == MAP_FAILED)
            map = nullptr;
        else
            mprotect(map + size, page, PROT_NONE);
        struct sigaction on = {};
        on.sa_handler = onFault;
        on.sa_flags = SA_NODEFER;
        sigaction(SIGSEGV, &on, &before);
    }
    ~GuardPage()
    {
        sigaction(SIGSEGV, &before, nullptr);
        if (map)
            munmap(map, size + page);
    }
    GuardPage(const GuardPage&) = delete;
    GuardPage& operator=(const GuardPage&) = delete;

    // Where an image of `bytes` goes so that `slack` bytes lie after it.
    unsigned char* placeFor(size_t bytes, size_t slack) const
    {
        return map && bytes + slack <= size ? map + size - slack - bytes : nullptr;
    }

    // Whether gluBuild2DMipmaps of a w x h image so placed reads no byte
    // past the slack. The texels count up; the slack holds `fill`.
    bool mipmapsWithin(int w, int h, int components, size_t slack, unsigned char fill = 0) const
    {
        const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(components);
        unsigned char* image = placeFor(bytes, slack);
        if (!image)
            return false;
        for (size_t i = 0; i < bytes; ++i)
            image[i] = static_cast<unsigned char>(i * 7 + 3);
        std::memset(image + bytes, fill, slack);
        // A call cut short by the fault leaves GLU's blocks and its pixel
        // store settings behind.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
#ifdef DRIFTGLOW_TEST_ASAN
        __lsan_disable();
#endif
        volatile bool within = false;
        if (sigsetjmp(faulted, 1) == 0) {
            gluBuild2DMipmaps(GL_TEXTURE_2D, components, w, h, formatOf(components), GL_UNSIGNED_BYTE, image);
            within = true;
        }
#ifdef DRIFTGLOW_TEST_ASAN
        __lsan_enable();
#endif
        glPopClientAttrib();
        return within;
    }

    // How many bytes past the image GLU reads (up to a limit, else -1).
    long overRead(int w, int h, int components) const
    {
        for (size_t slack = 0; slack <= 64; ++slack)
            if (mipmapsWithin(w, h, components, slack))
                return static_cast<long>(slack);
        return -1;
    }

private:
    static constexpr size_t size = size_t{4} << 20;
    unsigned char* map = nullptr;
    struct sigaction before = {};
};

class GluReadSlackGlTest : public GlTest {
protected:
    void SetUp() override
    {
        if (glTestContextIsCore())
            GTEST_SKIP() << "GLU is the compatibility context's path; a core profile uploads without it";
        GlTest::SetUp();
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    void TearDown() override
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glDeleteTextures(1, &name);
    }
    GLuint name = 0;
};

// One pixel past the end when GLU scales the height of an image whose width
// needs no scaling, nothing otherwise; slack enough for every format.
TEST_F(GluReadSlackGlTest, GluReadsOnePixelPastSomeImages)
{
    const GuardPage guard;
    const struct {
        int w, h, components;
        long overRead;
    } cases[] = {
        {512, 384, 3, 3}, {512, 384, 4, 4}, {1024, 768, 4, 4}, {1024, 768, 1, 1}, {1, 3, 4, 4},
        {4, 3, 1, 1},     {640, 480, 3, 0}, {384, 512, 3, 0},  {300, 200, 4, 0},  {256, 256, 4, 0},
    };
    for (const auto& c : cases) {
        const long read = guard.overRead(c.w, c.h, c.components);
        EXPECT_EQ(read, c.overRead) << c.w << "x" << c.h << "x" << c.components;
        EXPECT_TRUE(guard.mipmapsWithin(c.w, c.h, c.components, gluReadSlack))
            << c.w << "x" << c.h << "x" << c.components;
    }
}

// Every small size, every format GLU gets from us: never more than a pixel.
TEST_F(GluReadSlackGlTest, NeverMoreThanOnePixel)
{
    const GuardPage guard;
    int overReading = 0;
    for (int components : {1, 3, 4})
        for (int w = 1; w <= 40; ++w)
            for (int h = 1; h <= 40; ++h) {
                const long read = guard.overRead(w, h, components);
                ASSERT_GE(read, 0) << w << "x" << h << "x" << components;
                ASSERT_LE(read, components) << w << "x" << h << "x" << components;
                overReading += read > 0;
            }
    EXPECT_GT(overReading, 0);
}

// The bytes GLU reads there weigh nothing: the slack may hold anything.
TEST_F(GluReadSlackGlTest, TheSlackNeverReachesATexel)
{
    const GuardPage guard;
    const int sizes[][3] = {{512, 384, 3}, {64, 48, 4}, {1, 3, 4}, {8, 5, 1}};
    for (const auto& s : sizes) {
        std::vector<unsigned char> levels[2];
        for (int fill = 0; fill < 2; ++fill) {
            ASSERT_TRUE(guard.mipmapsWithin(s[0], s[1], s[2], gluReadSlack, fill ? 0xFF : 0));
            for (int level = 0;; ++level) {
                const std::vector<int> dims = texLevelSize(GL_TEXTURE_2D, level);
                if (dims[0] == 0)
                    break;
                const size_t at = levels[fill].size();
                levels[fill].resize(at + static_cast<size_t>(dims[0]) * static_cast<size_t>(dims[1]) * 4);
                glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, levels[fill].data() + at);
            }
        }
        EXPECT_GT(levels[0].size(), 0u);
        EXPECT_TRUE(levels[0] == levels[1]) << s[0] << "x" << s[1] << "x" << s[2];
    }
}

// Every texture's block has the slack behind its image, fresh or reused, in
// each way a decoder asks for it; so has the normalisation cube map's.
TEST(GluReadSlackTest, TextureBlocksKeepTheSlack)
{
    const int sizes[][3] = {{512, 384, 3}, {1024, 768, 4}, {4, 3, 1}, {128, 32, 4}};
    for (const auto& s : sizes) {
        const size_t bytes = textureByteSize(s[0], s[1], s[2]);
        for (Texture::Init init : {Texture::Init::Cleared, Texture::Init::Uncleared, Texture::Init::UnclearedScattered})
            for (bool reused : {false, true}) {
                block_pool::trim();
                if (reused)  // a kept block of exactly the image's size must not be taken
                    block_pool::release(block_pool::allocate(bytes));
                const Texture t(s[0], s[1], s[2], init);
                ASSERT_NE(t.getData(), nullptr);
                EXPECT_GE(block_pool::capacity(t.getData()), bytes + gluReadSlack)
                    << s[0] << "x" << s[1] << "x" << s[2] << (reused ? " reused" : " fresh");
            }
    }
    block_pool::trim();
}

}  // namespace
