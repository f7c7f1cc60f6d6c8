// gtest before GL/glx.h: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <dlfcn.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <driftglow/gl/glx_entry_points.h>
#include <driftglow/gl/extensions.h>
#include "tests/support/gl_test_context.h"
#include "tests/support/run_process.h"

using namespace driftglow;

namespace {

class ExtensionsGlTest : public GlTest {};

TEST_F(ExtensionsGlTest, MesaOffersTheDemosExtensions)
{
    // The name is accepted with or without its GL_ prefix.
    EXPECT_TRUE(hasExtension("EXT_framebuffer_object"));
    EXPECT_TRUE(hasExtension("GL_EXT_framebuffer_object"));
    EXPECT_TRUE(hasExtension("ARB_texture_rectangle"));
    EXPECT_FALSE(hasExtension("GL_DG_no_such_extension"));
    EXPECT_FALSE(hasExtension("GL_EXT_framebuffer"));  // only a prefix
    EXPECT_TRUE(dgl::extensionEntryPointsLoaded());
}

TEST_F(ExtensionsGlTest, WindowSystemStringIsTheServersAndIsSearched)
{
    // The GLX server's string on a GLUT window, EGL's display and client
    // strings on a headless context.
    const std::string glx = getWglExtensionsString();
    ASSERT_FALSE(glx.empty());
    EXPECT_NE(glx.find(glTestContextHasGlutWindow() ? "GLX_" : "EGL_"), std::string::npos);
    // A name that only the window-system string lists is found through it.
    std::istringstream names(glx);
    std::string glxOnly;
    for (std::string n; names >> n;)
        if (!isExtensionInString(n.c_str(), getGlExtensionsString())) {
            glxOnly = n;
            break;
        }
    ASSERT_FALSE(glxOnly.empty());
    EXPECT_TRUE(hasExtension(glxOnly.c_str())) << glxOnly;
    // The groups follow the server string.
    EXPECT_EQ(glXBindTexImageEXT != nullptr, glx.find("GLX_EXT_texture_from_pixmap") != std::string::npos);
    EXPECT_EQ(glXSwapIntervalMESA != nullptr, glx.find("GLX_MESA_swap_control") != std::string::npos);
}

TEST_F(ExtensionsGlTest, PointersCallTheDriverAndLeaveLibGlAlone)
{
    SKIP_IN_CORE_PROFILE();
    loadExtensionEntryPoints();
    GLuint fbo = 0;
    glGenFramebuffersEXT(1, &fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &fbo);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
    EXPECT_EQ(unit, GL_TEXTURE1_ARB);
    glActiveTextureARB(GL_TEXTURE0_ARB);

    // The process-wide symbols of these names are still libGL's functions.
    for (const char* name : {"glBindFramebufferEXT", "glActiveTextureARB", "glGenFramebuffersEXT"}) {
        void* symbol = dlsym(RTLD_DEFAULT, name);
        if (!symbol)
            continue;  // not exported here: nothing to interpose on
        Dl_info info{};
        ASSERT_TRUE(dladdr(symbol, &info)) << name;
        EXPECT_NE(std::string(info.dli_fname).find("libGL"), std::string::npos) << name << " in " << info.dli_fname;
    }

    // GLU and GLUT keep working in the same process.
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    std::vector<unsigned char> pixels(16 * 8 * 3, 200);
    EXPECT_EQ(gluBuild2DMipmaps(GL_TEXTURE_2D, 3, 16, 8, GL_RGB, GL_UNSIGNED_BYTE, pixels.data()), 0);
    GLint w = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 4, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 1);
    glDeleteTextures(1, &tex);
    if (!glTestContextHasGlutWindow())
        return;
    std::vector<GLfloat> feedback(1 << 18);
    glFeedbackBuffer(static_cast<GLsizei>(feedback.size()), GL_3D, feedback.data());
    glRenderMode(GL_FEEDBACK);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glutSolidTeapot(0.5);
    EXPECT_GT(glRenderMode(GL_RENDER), 1000);
}

TEST_F(ExtensionsGlTest, DriverReportLinesInOrder)
{
    SKIP_IN_CORE_PROFILE();
    testing::internal::CaptureStdout();
    printGpuInfo();
    const std::string out = testing::internal::GetCapturedStdout();
    std::ostringstream expected;
    expected << "Graphics card and driver information:\n"
             << "Vendor:   " << glGetString(GL_VENDOR) << "\n"
             << "Renderer: " << glGetString(GL_RENDERER) << "\n"
             << "Version:  " << glGetString(GL_VERSION) << "\n";
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    expected << "ARB_multitexture supported.\nMax texture units " << units << ".\n";
    // Mesa has no NV register combiners nor NV occlusion queries.
    ASSERT_FALSE(hasExtension("GL_NV_register_combiners"));
    ASSERT_FALSE(hasExtension("GL_NV_occlusion_query"));
    expected << "VBO supported.\n"
             << "GL_SGIS_generate_mipmap extension supported.\n"
             << "GL_ARB_vertex_program extension supported.\n";
    EXPECT_EQ(out, expected.str());
}

TEST_F(ExtensionsGlTest, RequireExtensionsReturnsWhenAllArePresent)
{
    if (glTestContextIsCore())
        GTEST_SKIP() << "a core profile does not list GL_ARB_multitexture";
    requireExtensions("");
    requireExtensions(" ,;\t");
    requireExtensions("EXT_framebuffer_object, GL_ARB_multitexture;ARB_texture_rectangle\tGL_ARB_shader_objects");
    SUCCEED();
}

std::string probe() { return DRIFTGLOW_REQUIRE_PROBE; }

TEST(RequireExtensionsProcessTest, FirstMissingNameEndsTheProcess)
{
    // A, then comma and blank, B (missing), semicolon, C, tab, D. C and D
    // are missing from the GL string too, so testing them would read the
    // window-system string again.
    const ProcessResult r =
        runProcess({probe(), "EXT_framebuffer_object, GL_DG_missing;GL_DG_also_missing\tGLX_DG_missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // One read while loading, one for B, none for C and D.
    EXPECT_EQ(r.err, "[window-system string read]\n[window-system string read]\n"
                     "Error - extension GL_DG_missing not supported.\n");

    // A core profile lists no GL_ARB_multitexture (it is core there).
    const ProcessResult ok = runProcess(
        {probe(), glTestContextIsCore() ? "EXT_framebuffer_object,,ARB_texture_swizzle" : "EXT_framebuffer_object,,ARB_multitexture"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "all required extensions present\n");
}

TEST(RequireExtensionsProcessTest, ExtensionHiddenByMesaIsReported)
{
    if (glTestContextIsCore())
        GTEST_SKIP() << "Mesa makes no core context with extensions hidden";
    const ProcessResult r = runProcess({probe(), "ARB_texture_rectangle EXT_framebuffer_object"},
                                       {"MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_object"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error - extension EXT_framebuffer_object not supported.\n"), std::string::npos) << r.err;
}

// glXGetProcAddressARB answers every name: the pointers follow what the
// context offers, under the environment's overrides. Hiding
// EXT_framebuffer_object takes about 95 always-on extensions with it
// (multitexture and shader objects among them); the core functions stay.
TEST(EntryPointsProcessTest, PointersOfFunctionsTheContextLacksAreNull)
{
    if (glTestContextIsCore())
        GTEST_SKIP() << "Mesa makes no core context with extensions hidden or an older version";
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> null, kept;
    } cases[] = {
        {"plain context",
         {},
         {"glCombinerParameterfvNV", "glGenOcclusionQueriesNV", "glFramebufferTextureEXT"},
         {"glBindFramebufferEXT", "glActiveTextureARB", "glCompressedTexImage2DARB", "glUseProgramObjectARB",
          "glStencilFuncSeparate", "glDrawBuffers", "glBlendColor", "glDrawBuffersATI", "glTexImage3DEXT"}},
        {"EXT_framebuffer_object hidden",
         {"MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_object"},
         {"glBindFramebufferEXT", "glGenFramebuffersEXT", "glGenerateMipmapEXT", "glActiveTextureARB",
          "glCombinerParameterfvNV"},
         {"glStencilFuncSeparate", "glBlendFuncSeparate", "glDrawBuffers", "glGenProgramsARB"}},
        {"a 1.4 context",
         {"MESA_GL_VERSION_OVERRIDE=1.4"},
         {"glStencilFuncSeparate", "glBlendEquationSeparate", "glDrawBuffers"},
         {"glBlendEquation", "glBlendFuncSeparate", "glBlendColor", "glBindFramebufferEXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runProcess({DRIFTGLOW_ENTRY_POINTS_PROBE}, c.env);
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> nulls;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            nulls.insert(line);
        for (const auto& name : c.null)
            EXPECT_EQ(nulls.count(name), 1u) << name;
        for (const auto& name : c.kept)
            EXPECT_EQ(nulls.count(name), 0u) << name;
    }
}

}  // namespace
