// A real GL context for tests, made once per test binary: one freeglut
// window (640x480, RGB, double buffer, depth) on the X display, or a
// headless EGL context of the same size (a pbuffer) where there is no
// display. DRIFTGLOW_TEST_CONTEXT picks one: "glut", "egl" (compatibility
// profile), "core33" or "core45" (EGL core profiles); unset, it is glut
// when DISPLAY is set and egl otherwise.
#pragma once

#include <gtest/gtest.h>

#include <vector>

enum class GlTestContextKind { Glut, Egl, Core33, Core45 };

// From DRIFTGLOW_TEST_CONTEXT and DISPLAY; aborts on an unknown name.
GlTestContextKind glTestContextKind();
bool glTestContextIsCore();
bool glTestContextHasGlutWindow();

// The buffer saveScreenshot reads: a GLUT window's front buffer, a
// pbuffer's only (back) one.
unsigned glTestShownBuffer();

// What the framework's uploads give in this context: the component count as
// the internal format in a compatibility context, the sized format in a
// core one; GL_CLAMP or, in a core profile, GL_CLAMP_TO_EDGE.
int uploadedInternalFormat(int components);
int uploadedClampWrap();
// Whether the bound texture of `object` was given mipmaps by the driver:
// GL_GENERATE_MIPMAP set in a compatibility context, a level 1 of
// levelTarget (a face for a cube map) made by glGenerateMipmap in a core one.
bool driverMipmapsAsked(unsigned object, unsigned levelTarget);

// Creates the context on first use and makes it current.
void ensureGlTestContext();

// For a test of what only a GLUT window or a compatibility context has
// (GLUT's own calls, fixed-function drawing): it says so and is skipped.
#define SKIP_WITHOUT_GLUT_WINDOW()                                          \
    do {                                                                    \
        if (!glTestContextHasGlutWindow())                                  \
            GTEST_SKIP() << "needs a GLUT window (DRIFTGLOW_TEST_CONTEXT)"; \
    } while (0)
#define SKIP_IN_CORE_PROFILE()                                                       \
    do {                                                                             \
        if (glTestContextIsCore())                                                   \
            GTEST_SKIP() << "draws with what a core profile removed (fixed function)"; \
    } while (0)

// Keeps Mesa's driver loaded until exit, so that LeakSanitizer can attribute
// (and suppress) what the driver holds; for test programs with a context.
void pinGlDriver();

// A fixture whose suite owns the shared context.
class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureGlTestContext(); }
    void SetUp() override;
};

// RGB bytes of the back buffer, bottom row first.
std::vector<unsigned char> readBackBufferRgb(int x, int y, int w, int h);

// Width and height of one level of the texture bound to target (a cube-map
// face counts as a target): what a read-back buffer is sized from, checked
// with ASSERT before the read so that a wrong size cannot overrun it.
std::vector<int> texLevelSize(unsigned target, int level);
