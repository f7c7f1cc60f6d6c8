/*
 * Gives the GL benchmarks a window and textures to upload into. openGlWindow has to succeed first,
 * as newRepeatTexture2D needs the current context it creates.
 */
#include "bench/bench_gl.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

#include <driftglow/gl/entry_points.h>

namespace bench {

bool openGlWindow(int& argc, char** argv, const char* title)
{
    // Checked before glutInit, which ends the process when it cannot open the display.
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "%s needs an X display (run it under xvfb-run)\n", argv[0]);
        return false;
    }
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    glutCreateWindow(title);
    glutDisplayFunc([] {});
    for (int i = 0; i < 5; ++i)
        glutMainLoopEvent();
    driftglow::loadExtensionEntryPoints();
    return true;
}

GLuint newRepeatTexture2D()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows of 3-byte pixels need not end on a multiple of four. This setting belongs to the
    // context, not to the texture, so it outlasts this call.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return name;
}

}  // namespace bench
