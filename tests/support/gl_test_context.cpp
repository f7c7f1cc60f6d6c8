/*
 * Picks a kind of GL context from the environment, creates it once per process and keeps it in one
 * of two variables, window for GLUT or headless for EGL. ensureGlTestContext has to run before the
 * functions that query or read GL, as they act on the current context. Others turn the kind into
 * the values a test should expect, since core profiles lack the old formats, wrap mode and mipmap
 * flag. An unknown kind or a refused headless context aborts the run.
 */
#include "tests/support/gl_test_context.h"

#include <GL/freeglut.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <driftglow/gl/headless_context.h>

namespace {

// GLUT numbers its windows from 1, so 0 means that none exists yet.
int window = 0;
std::unique_ptr<driftglow::HeadlessContext> headless;

// freeglut stops the program when a window to be drawn has no display callback.
void noDisplay() {}

}  // namespace

// Reads the environment on each call, so the variables must not change once the context exists. An
// empty DRIFTGLOW_TEST_CONTEXT counts as unset.
GlTestContextKind glTestContextKind()
{
    const char* name = std::getenv("DRIFTGLOW_TEST_CONTEXT");
    if (!name || !*name)
        return std::getenv("DISPLAY") ? GlTestContextKind::Glut : GlTestContextKind::Egl;
    const struct {
        const char* name;
        GlTestContextKind kind;
    } kinds[] = {{"glut", GlTestContextKind::Glut},
                 {"egl", GlTestContextKind::Egl},
                 {"core33", GlTestContextKind::Core33},
                 {"core45", GlTestContextKind::Core45}};
    for (const auto& k : kinds)
        if (std::strcmp(name, k.name) == 0)
            return k.kind;
    std::fprintf(stderr, "DRIFTGLOW_TEST_CONTEXT=%s: not glut, egl, core33 or core45\n", name);
    std::abort();
}

bool glTestContextIsCore()
{
    const GlTestContextKind kind = glTestContextKind();
    return kind == GlTestContextKind::Core33 || kind == GlTestContextKind::Core45;
}

bool glTestContextHasGlutWindow() { return glTestContextKind() == GlTestContextKind::Glut; }

int uploadedInternalFormat(int components)
{
    if (!glTestContextIsCore())
        return components;
    // The -1 is no GL format, so a comparison with it fails for other component counts.
    return components == 1 ? GL_R8 : components == 3 ? GL_RGB8 : components == 4 ? GL_RGBA8 : -1;
}

int uploadedClampWrap() { return glTestContextIsCore() ? GL_CLAMP_TO_EDGE : GL_CLAMP; }

bool driverMipmapsAsked(unsigned object, unsigned levelTarget)
{
    GLint v = 0;
    if (!glTestContextIsCore()) {
        glGetTexParameteriv(object, GL_GENERATE_MIPMAP, &v);
        return v == GL_TRUE;
    }
    // An undefined level reports width 0. A 1x1 texture has no level 1 and so gives false even
    // after glGenerateMipmap.
    glGetTexLevelParameteriv(levelTarget, 1, GL_TEXTURE_WIDTH, &v);
    return v > 0;
}

unsigned glTestShownBuffer() { return glTestContextHasGlutWindow() ? GL_FRONT : GL_BACK; }

// Mesa unloads its driver at exit before LeakSanitizer looks, which leaves
// the driver's own leaks unattributed and unsuppressible.
void pinGlDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD finds only a library already in the process, and RTLD_NODELETE keeps it
            // there. This therefore works only once a context has loaded the driver.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

void ensureGlTestContext()
{
    if (window != 0) {
        glutSetWindow(window);
        return;
    }
    if (headless)
        return;
    const GlTestContextKind kind = glTestContextKind();
    if (kind != GlTestContextKind::Glut) {
        using Profile = driftglow::HeadlessContext::Profile;
        const Profile profile = kind == GlTestContextKind::Core33 ? Profile::Core33
                              : kind == GlTestContextKind::Core45 ? Profile::Core45
                                                                  : Profile::Compatibility;
        headless = std::make_unique<driftglow::HeadlessContext>(profile);
        if (!headless->isOk()) {
            std::fprintf(stderr, "no headless GL context: %s\n", headless->refusal());
            std::abort();
        }
        pinGlDriver();
        return;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "GL tests on a GLUT window need an X display (run them under xvfb-run)\n");
        std::abort();
    }
    int argc = 1;
    char name[] = "driftglow-test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    window = glutCreateWindow("driftglow test");
    glutDisplayFunc(noDisplay);
    pinGlDriver();
    // Let the window map so that its framebuffer is really there.
    for (int i = 0; i < 10; ++i)
        glutMainLoopEvent();
}

void GlTest::SetUp()
{
    ensureGlTestContext();
    // Clears errors left by earlier tests, so that a test sees only its own.
    while (glGetError() != GL_NO_ERROR) {
    }
}

std::vector<unsigned char> readBackBufferRgb(int x, int y, int w, int h)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    // With the default alignment of 4, a row of 3 pixels would take 12 bytes instead of 9 and
    // overrun the buffer. The setting stays in force after the return.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

std::vector<int> texLevelSize(unsigned target, int level)
{
    // A failed query writes nothing, so the zeros remain and a size check fails.
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
    return {w, h};
}
