/*
 * Gives GL tests one shared freeglut window, created on first use and made current again on later
 * calls, plus helpers that read pixels and texture sizes back. SetUp also clears errors left by
 * earlier tests.
 */
#include "tests/support/gl_test_context.h"

#include <GL/freeglut.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int window = 0;

// freeglut stops the program when it has to draw a window without a display callback.
void noDisplay() {}

}  // namespace

// Mesa unloads its driver at exit before LeakSanitizer looks, which leaves
// the driver's own leaks unattributed and unsuppressible.
void pinGlDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD touches only a library that is already loaded, and RTLD_NODELETE keeps
            // it mapped from then on.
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
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "GL tests need an X display (run them under xvfb-run)\n");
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
    // Comes after window creation, since the driver has to be loaded to be found.
    pinGlDriver();
    // Let the window map so that its framebuffer is really there.
    for (int i = 0; i < 10; ++i)
        glutMainLoopEvent();
}

void GlTest::SetUp()
{
    ensureGlTestContext();
    while (glGetError() != GL_NO_ERROR) {
    }
}

std::vector<unsigned char> readBackBufferRgb(int x, int y, int w, int h)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    // The default alignment of 4 would pad a 5-pixel row from 15 to 16 bytes and overrun the
    // tightly sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

std::vector<int> texLevelSize(unsigned target, int level)
{
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
    return {w, h};
}
