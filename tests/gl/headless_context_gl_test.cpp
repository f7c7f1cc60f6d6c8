// Headless EGL contexts of each profile and surface, made one after another
// in one process, without a display; and the window system the loader picks
// for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <driftglow/gl/bound_framebuffer.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/headless_context.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;
using Profile = HeadlessContext::Profile;
using Surface = HeadlessContext::Surface;

namespace {

// A clear of one colour and a smaller one in a corner, read back at both.
void expectDrawsAndReadsBack(int width, int height)
{
    // glClear obeys the scissor box but not the viewport, so the second clear paints only the two
    // rightmost pixels of the top row: for 64x32 that is x 62 to 63 at y 31. The corner pixel then
    // shows the second colour and (0, 0) keeps the first; a clear that ignored the scissor would
    // change the origin too.
    glViewport(0, 0, width, height);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(width - 2, height - 1, 2, 1);
    glClearColor(1, 0, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Off again, so that later clears in this context reach the whole surface.
    glDisable(GL_SCISSOR_TEST);
    unsigned char corner[4] = {}, origin[4] = {};
    glReadPixels(width - 1, height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, origin);
    // 0.5 * 255 is 127.5, which has to come back as 128. The bytes are widened to int so that a
    // mismatch prints as numbers.
    EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{255, 0, 128, 255}));
    EXPECT_EQ(std::vector<int>(origin, origin + 4), (std::vector<int>{0, 255, 0, 255}));
}

// Each context lives in an inner block, so it is destroyed before the checks at the foot of the
// loop and before the next row makes its own. The sizes differ from row to row, so one left over
// from the previous context cannot pass.
TEST(HeadlessContextGlTest, EachProfileAndSurfaceDrawsWithoutADisplay)
{
    if (!dgl::builtWithEgl())
        GTEST_SKIP() << "built without EGL";
    const struct {
        const char* what;
        Profile profile;
        Surface surface;
        int width, height;
        const char* versionWord;
        int leastVersion;
    } cases[] = {
        {"compatibility, pbuffer", Profile::Compatibility, Surface::Pbuffer, 64, 32, "Compatibility", 30},
        {"core 3.3, pbuffer", Profile::Core33, Surface::Pbuffer, 40, 24, "Core", 33},
        {"core 4.5, no surface", Profile::Core45, Surface::FramebufferObject, 48, 20, "Core", 45},
        {"compatibility, no surface", Profile::Compatibility, Surface::FramebufferObject, 17, 9, "Compatibility", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            HeadlessContext context(c.profile, c.width, c.height, c.surface);
            ASSERT_TRUE(context.isOk()) << context.refusal();
            pinGlDriver();
            EXPECT_EQ(context.refusal(), nullptr);
            EXPECT_TRUE(std::strcmp(context.platform(), "device") == 0 ||
                        std::strcmp(context.platform(), "surfaceless") == 0)
                << context.platform();
            EXPECT_EQ(context.width(), c.width);
            EXPECT_EQ(context.height(), c.height);
            EXPECT_TRUE(dgl::eglContextIsCurrent());
            // Addresses are compared: the loader has to pick the EGL window system object itself,
            // with no call to setWindowSystem.
            EXPECT_EQ(&dgl::currentWindowSystem(), &dgl::eglWindowSystem());
            EXPECT_TRUE(dgl::extensionEntryPointsLoaded());
            EXPECT_EQ(dgl::coreProfile(), c.profile != Profile::Compatibility);
            const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            EXPECT_NE(version.find(c.versionWord), std::string::npos) << version;
            int major = 0, minor = 0;
            ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d", &major, &minor), 2) << version;
            // "4.5" gives 4 * 10 + 5 = 45. The check is for at least that, because a driver may
            // hand out a newer version than the one asked for.
            EXPECT_GE(major * 10 + minor, c.leastVersion) << version;
            // The display's extensions and the client's, one string.
            const std::string egl = getWglExtensionsString();
            EXPECT_NE(egl.find("EGL_KHR_create_context"), std::string::npos) << egl;
            EXPECT_NE(egl.find("EGL_EXT_platform_base"), std::string::npos) << egl;
            EXPECT_TRUE(hasExtension("EGL_EXT_platform_base"));
            EXPECT_TRUE(hasExtension("GL_ARB_framebuffer_object"));

            // -1 is no framebuffer name, so a query that fails cannot pass for framebuffer 0,
            // which is what a pbuffer context draws to.
            GLint bound = -1;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
            EXPECT_EQ(static_cast<unsigned>(bound), context.framebuffer());
            EXPECT_EQ(context.framebuffer() != 0, c.surface == Surface::FramebufferObject);
            int w = 0, h = 0;
            EXPECT_TRUE(boundReadFramebufferSize(w, h));
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
            expectDrawsAndReadsBack(c.width, c.height);
            GLint depthBits = 0;
            // Framebuffer 0 calls its depth buffer GL_DEPTH, a framebuffer object
            // GL_DEPTH_ATTACHMENT_EXT; the wrong one is a GL error and leaves depthBits at 0.
            glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT,
                                                     c.surface == Surface::FramebufferObject ? GL_DEPTH_ATTACHMENT_EXT : GL_DEPTH,
                                                     GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
            EXPECT_GE(depthBits, 24);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        // Gone with it: no context, and nothing loaded for the next one.
        EXPECT_FALSE(dgl::eglContextIsCurrent());
        EXPECT_FALSE(dgl::extensionEntryPointsLoaded());
        // With no EGL context current, the automatic choice is GLX again.
        EXPECT_EQ(&dgl::currentWindowSystem(), &dgl::glxWindowSystem());
    }
}

TEST(HeadlessContextGlTest, RefusalsSayWhy)
{
    if (!dgl::builtWithEgl())
        GTEST_SKIP() << "built without EGL";
    // One bad width and one bad height, one zero and one negative, over both kinds of surface.
    const struct {
        int width, height;
        Surface surface;
    } cases[] = {{0, 10, Surface::Pbuffer}, {10, -1, Surface::FramebufferObject}};
    for (const auto& c : cases) {
        // A refused context is still a constructed object: the failure shows in isOk and refusal,
        // and nothing becomes current.
        HeadlessContext context(Profile::Core45, c.width, c.height, c.surface);
        EXPECT_FALSE(context.isOk());
        ASSERT_NE(context.refusal(), nullptr);
        EXPECT_STREQ(context.refusal(), "a headless context needs a positive width and height");
        EXPECT_FALSE(dgl::eglContextIsCurrent());
    }
}

// A program may name the window system; the loader then asks it even with
// an EGL context current.
TEST(HeadlessContextGlTest, ProgramChosenWindowSystemIsUsed)
{
    if (!dgl::builtWithEgl())
        GTEST_SKIP() << "built without EGL";
    HeadlessContext context;
    ASSERT_TRUE(context.isOk()) << context.refusal();
    // The EGL context stays current throughout, so only this explicit choice can turn the loader
    // to GLX. The reset follows the switch so that the next queries go to the new window system.
    dgl::setWindowSystem(&dgl::glxWindowSystem());
    dgl::resetExtensionEntryPoints();
    EXPECT_EQ(&dgl::currentWindowSystem(), &dgl::glxWindowSystem());
    EXPECT_STREQ(getWglExtensionsString(), "");  // GLX has no display here
    // Null hands the choice back to the loader, which finds the EGL context still current and
    // reports EGL names again.
    dgl::setWindowSystem(nullptr);
    dgl::resetExtensionEntryPoints();
    EXPECT_NE(std::string(getWglExtensionsString()).find("EGL_"), std::string::npos);
}

}  // namespace
