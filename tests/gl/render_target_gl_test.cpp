/*
 * Checks RenderTarget against a live GL context, mostly by asking GL itself what is bound,
 * attached or stored instead of relying on the target's own answers. The usual path is create,
 * bind, attach a texture, draw, unbind, then read the texture back. Bind and unbind also save and
 * restore the viewport, so tests set a distinctive one first. Textures belong to the test and not
 * to the target: the fixture collects their names and deletes them at the end, while the target
 * frees its framebuffer and renderbuffers itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/render_target.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

class RenderTargetGlTest : public GlTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because loading entry points needs a current context. The
        // viewport is then set to a known value, since an earlier test may have left its own.
        GlTest::SetUp();
        loadExtensionEntryPoints();
        glViewport(0, 0, 640, 480);
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave its target bound, so framebuffer 0 is put
        // back before the textures go.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    }
    // Hands the name back so that it can wrap the call that creates the texture. A 0 from a failed
    // creation does no harm, as glDeleteTextures ignores it.
    GLuint keep(GLuint t)
    {
        textures.push_back(t);
        return t;
    }
    std::vector<GLuint> textures;
};

// Leaves rb bound as the current renderbuffer. The result stays 0 if the query fails, which
// matches no format the tests expect.
GLint renderbufferFormat(GLuint rb)
{
    GLint format = 0;
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, rb);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_INTERNAL_FORMAT_EXT, &format);
    return format;
}

// In GL's order: x, y, width, height.
std::vector<GLint> viewport()
{
    std::vector<GLint> v(4);
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Depth and stencil bits form separate groups, and the lowest set bit of each decides. 0x06 holds
// 0x02 and 0x04, so 0x02 wins and gives 24 bits, not 32; 0x60 holds 0x20 and 0x40 and gives the
// 4-bit stencil. 0x42 has one bit from each group and gets both buffers, while 0x08 belongs to
// neither and gets none.
TEST_F(RenderTargetGlTest, FlagsPickOneRenderbufferPerGroupLowestBitFirst)
{
    const struct {
        int flags;
        GLint depth, stencil;
    } cases[] = {
        {0x01, GL_DEPTH_COMPONENT16, 0},
        {0x03, GL_DEPTH_COMPONENT16, 0},
        {0x06, GL_DEPTH_COMPONENT24, 0},
        {0x04, GL_DEPTH_COMPONENT32, 0},
        {0x40, 0, GL_STENCIL_INDEX8_EXT},
        {0x60, 0, GL_STENCIL_INDEX4_EXT},
        {0x42, GL_DEPTH_COMPONENT24, GL_STENCIL_INDEX8_EXT},
        {0x08, 0, 0},
        {0x00, 0, 0},
    };
    for (const auto& c : cases) {
        RenderTarget t(64, 32, c.flags);
        t.create();
        SCOPED_TRACE(c.flags);
        EXPECT_NE(t.getFrameBuffer(), 0u);
        EXPECT_EQ(t.getDepthBuffer() != 0, c.depth != 0);
        EXPECT_EQ(t.getStencilBuffer() != 0, c.stencil != 0);
        // Asked only when a buffer is expected: with renderbuffer 0 bound the query would be a GL
        // error.
        if (c.depth) {
            EXPECT_EQ(renderbufferFormat(t.getDepthBuffer()), c.depth);
        }
        if (c.stencil) {
            EXPECT_EQ(renderbufferFormat(t.getStencilBuffer()), c.stencil);
        }
        // create has to leave framebuffer 0 bound, not its own.
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
        EXPECT_EQ(bound, 0);
    }
}

TEST_F(RenderTargetGlTest, NothingBeforeCreateOrForAnEmptySize)
{
    // Until create has run there is no framebuffer, so bind, unbind and both attach calls return
    // false.
    RenderTarget fresh(64, 64, RenderTarget::depth24);
    EXPECT_FALSE(fresh.isOk());
    EXPECT_FALSE(fresh.bind());
    EXPECT_FALSE(fresh.unbind());
    EXPECT_FALSE(fresh.attachColorTexture(GL_TEXTURE_2D, 1, 0));
    EXPECT_FALSE(fresh.attachDepthTexture(GL_TEXTURE_2D, 1));
    for (auto [w, h] : {std::pair{0, 64}, std::pair{64, -1}}) {
        RenderTarget empty(w, h, RenderTarget::depth24);
        EXPECT_FALSE(empty.create());
        EXPECT_EQ(empty.getFrameBuffer(), 0u);
        EXPECT_FALSE(empty.bind());
    }
    EXPECT_TRUE(RenderTarget::isSupported());
    // Limits differ between drivers, so only lower bounds are checked.
    EXPECT_GE(RenderTarget::maxColorAttachments(), 4);
    EXPECT_GE(RenderTarget::maxSize(), 2048);
}

TEST_F(RenderTargetGlTest, RenderIntoAColourTextureAndReadItBack)
{
    RenderTarget t(32, 16, RenderTarget::depth24);
    t.create();  // completeness without a colour image is the driver's call
    ASSERT_NE(t.getFrameBuffer(), 0u);
    const GLuint colour = keep(t.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterLinear));
    // createColorTexture leaves its texture bound, and this query relies on that.
    GLint min = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(min, GL_LINEAR);
    // Differs from both the fixture's viewport and the target's, so the check after unbind can
    // pass only if this very one was saved and restored.
    glViewport(10, 20, 300, 200);
    ASSERT_TRUE(t.bind());
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 32, 16}));
    ASSERT_TRUE(t.attachColorTexture(GL_TEXTURE_2D, colour, 0));
    EXPECT_EQ(t.getColorBuffer(0), colour);
    EXPECT_TRUE(t.isOk());
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 1);
    ASSERT_TRUE(t.unbind());
    EXPECT_EQ(viewport(), (std::vector<GLint>{10, 20, 300, 200}));
    glBindTexture(GL_TEXTURE_2D, colour);
    ASSERT_EQ(texLevelSize(GL_TEXTURE_2D, 0), (std::vector<int>{32, 16}));
    std::vector<unsigned char> texels(32 * 16 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The clear colour in bytes: 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153. The last
    // check reads blue of the final texel, index 2048 - 2 = 2046, to show that the clear reached
    // the far corner.
    EXPECT_NEAR(texels[0], 51, 1);
    EXPECT_NEAR(texels[1], 102, 1);
    EXPECT_NEAR(texels[texels.size() - 2], 153, 1);
}

// There is one saved viewport, not a stack. The second bind overwrites 5, 5, 100, 100 with the 0,
// 0, 16, 16 that the first bind set, so the single unbind returns to the target's own.
TEST_F(RenderTargetGlTest, BindingTwiceSavesTheTargetsOwnViewport)
{
    RenderTarget t(16, 16, 0);
    t.create();
    glViewport(5, 5, 100, 100);
    t.bind();
    t.bind();
    t.unbind();
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 16, 16}));

    RenderTarget never(8, 8, 0);
    never.create();
    glViewport(1, 2, 3, 4);
    EXPECT_TRUE(never.unbind());  // no bind yet: the viewport stays
    EXPECT_EQ(viewport(), (std::vector<GLint>{1, 2, 3, 4}));
}

TEST_F(RenderTargetGlTest, IsOkLeavesAnotherFramebufferBound)
{
    RenderTarget t(16, 16, 0);
    t.create();
    t.bind();
    // The colour image makes the target complete, so isOk has a true answer to give later.
    t.attachColorTexture(GL_TEXTURE_2D, keep(t.createColorTexture(GL_RGB, GL_RGB8, GL_REPEAT, 0)), 0);
    t.unbind();
    GLuint other = 0;
    glGenFramebuffersEXT(1, &other);
    // isOk must look at the target's framebuffer, not at this empty one, and then put this binding
    // back.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, other);
    EXPECT_TRUE(t.isOk());
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &other);
}

TEST_F(RenderTargetGlTest, AttachTargetsAndSlots)
{
    RenderTarget t(16, 16, 0);
    t.create();
    t.bind();
    const GLuint cube = keep(t.createCubeMap(GL_RGB, GL_RGB8, GL_CLAMP_TO_EDGE, RenderTarget::filterMipmap));
    ASSERT_NE(cube, 0u);
    GLint min = 0, wrapR = 0;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, &wrapR);
    EXPECT_EQ(min, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(wrapR, GL_CLAMP_TO_EDGE);
    // A cube map is attached one face at a time, so the whole-map target is refused just as the 3D
    // one is, and slot 0 stays empty.
    EXPECT_FALSE(t.attachColorTexture(GL_TEXTURE_3D, cube, 0));
    EXPECT_FALSE(t.attachColorTexture(GL_TEXTURE_CUBE_MAP, cube, 0));
    EXPECT_EQ(t.getColorBuffer(0), 0u);
    // Slot numbers past the end and below zero are refused too.
    EXPECT_FALSE(t.attachColorTexture(GL_TEXTURE_2D, cube, 8));
    EXPECT_FALSE(t.attachColorTexture(GL_TEXTURE_2D, cube, -1));
    EXPECT_TRUE(t.attachColorTexture(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, cube, 0));
    EXPECT_TRUE(t.isOk());
    // The refusals above must leave no GL error behind.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Each face in turn, through bindFace.
    for (int face = 0; face < 6; ++face) {
        ASSERT_TRUE(t.bindFace(face));
        // Gives each face its own red, 51 apart, so a face drawn in the wrong place would show.
        // Face 2 is positive Y in GL's order and gets 2 / 5 * 255 = 102.
        glClearColor(face / 5.0f, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(0, 0, 0, 1);
    t.unbind();
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    ASSERT_EQ(texLevelSize(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0), (std::vector<int>{16, 16}));
    // Rows of 16 * 3 = 48 bytes are already a multiple of 4, so the default pack alignment adds no
    // padding.
    std::vector<unsigned char> px(16 * 16 * 3);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    EXPECT_NEAR(px[0], 102, 1);  // face 2

    const GLuint rect = keep(t.createColorRectTexture(GL_RGBA, GL_RGBA8));
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, uploadedClampWrap());
    t.bind();
    EXPECT_TRUE(t.attachColorTexture(GL_TEXTURE_RECTANGLE_ARB, rect, 1));
    t.unbind();

    // Cube-map faces must be square, so a 256x128 target returns 0. The two probe names show that
    // it gave up before generating a texture; this counts on the driver handing out names in
    // sequence.
    RenderTarget wide(256, 128, 0);
    GLuint probe = 0;
    glGenTextures(1, &probe);
    EXPECT_EQ(wide.createCubeMap(GL_RGB, GL_RGB8, GL_CLAMP_TO_EDGE, 0), 0u);
    GLuint next = 0;
    glGenTextures(1, &next);
    EXPECT_EQ(next, probe + 1);  // no name was taken in between
    glDeleteTextures(1, &probe);
    glDeleteTextures(1, &next);
}

TEST_F(RenderTargetGlTest, DepthTextureOutlivesTheTargetAndCreateTwiceLeaksNothing)
{
    GLuint depth = 0;
    glGenTextures(1, &depth);
    keep(depth);
    glBindTexture(GL_TEXTURE_2D, depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 16, 16, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    GLuint fb = 0, rb = 0;
    {
        RenderTarget t(16, 16, RenderTarget::stencil8);
        t.create();
        // Kept to show that the second create frees the first pair. The checks would also fail if
        // the new objects took over the old names.
        const GLuint firstFb = t.getFrameBuffer(), firstRb = t.getStencilBuffer();
        t.create();
        EXPECT_FALSE(glIsFramebufferEXT(firstFb));
        EXPECT_FALSE(glIsRenderbufferEXT(firstRb));
        t.bind();
        EXPECT_TRUE(t.attachDepthTexture(GL_TEXTURE_2D, depth));
        t.unbind();
        fb = t.getFrameBuffer();
        rb = t.getStencilBuffer();
    }
    // The block's end destroyed the target and with it both of its objects; the attached depth
    // texture was only borrowed and lives on.
    EXPECT_FALSE(glIsFramebufferEXT(fb));
    EXPECT_FALSE(glIsRenderbufferEXT(rb));
    EXPECT_TRUE(glIsTexture(depth));
}

// Asks whichever framebuffer is bound, so bind the one in question first. 0 means an empty slot.
GLint attachedName(GLenum attachment)
{
    GLint name = -1;
    glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, attachment,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &name);
    return name;
}

GLuint boundFramebuffer()
{
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    return static_cast<GLuint>(bound);
}

// The attach calls act on b whatever is bound at the time, and leave that binding as it was.
// Colour goes to slot 1.
TEST_F(RenderTargetGlTest, AttachGoesToTheTargetsOwnFramebuffer)
{
    RenderTarget a(16, 16, 0), b(16, 16, 0);
    a.create();
    b.create();
    const GLuint colour = keep(b.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterLinear));
    const GLuint depth = keep([] {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 16, 16, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        return name;
    }());
    const struct {
        const char* what;
        GLuint bound;  // framebuffer bound during the attach
    } cases[] = {{"another target bound", a.getFrameBuffer()}, {"framebuffer 0 bound", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, c.bound);
        EXPECT_TRUE(b.attachColorTexture(GL_TEXTURE_2D, colour, 1));
        EXPECT_TRUE(b.attachDepthTexture(GL_TEXTURE_2D, depth));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(boundFramebuffer(), c.bound);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b.getFrameBuffer());
        EXPECT_EQ(attachedName(GL_COLOR_ATTACHMENT1_EXT), static_cast<GLint>(colour));
        EXPECT_EQ(attachedName(GL_DEPTH_ATTACHMENT_EXT), static_cast<GLint>(depth));
        // Had the attach gone to the bound framebuffer, the textures would turn up here on a.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, a.getFrameBuffer());
        EXPECT_EQ(attachedName(GL_COLOR_ATTACHMENT1_EXT), 0);
        EXPECT_EQ(attachedName(GL_DEPTH_ATTACHMENT_EXT), 0);
        // Detach again for the next case.
        EXPECT_TRUE(b.attachColorTexture(GL_TEXTURE_2D, 0, 1));
        EXPECT_TRUE(b.attachDepthTexture(GL_TEXTURE_2D, 0));
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

    // GL refuses a 2D texture on a cube-map face and a name that is no
    // texture: false, and the slot keeps what it had.
    glEnable(0x7FFF);  // an error the caller left pending does not count
    // Must return true in spite of the pending error: only errors raised by the attach itself may
    // make it fail.
    EXPECT_TRUE(b.attachColorTexture(GL_TEXTURE_2D, colour, 0));
    EXPECT_FALSE(b.attachColorTexture(GL_TEXTURE_CUBE_MAP_POSITIVE_X, colour, 0));
    EXPECT_EQ(b.getColorBuffer(0), colour);
    EXPECT_FALSE(b.attachDepthTexture(GL_TEXTURE_2D, 999999));
    EXPECT_EQ(boundFramebuffer(), 0u);
    // glGetError returns one flag at a time, so loop until none is left for the next test to trip
    // over.
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace
