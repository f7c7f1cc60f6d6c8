// Test helper: opens a GL window and calls requireExtensions(argv[1]).
// Every read of the window-system extension string is marked on standard
// error, so a test can count how many names were looked up there.
#include <GL/freeglut.h>

#include <cstdio>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

const char* markedExtensionsString()
{
    std::fputs("[window-system string read]\n", stderr);
    return dgl::glxWindowSystem().extensionsStringQuery()();
}

dgl::ExtensionsStringQuery markedQuery() { return markedExtensionsString; }

}  // namespace

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("require extensions probe");
    pinGlDriver();
    static const dgl::WindowSystem marked{dgl::glxWindowSystem().getProcAddress, markedQuery,
                                          dgl::glxWindowSystem().offers};
    dgl::setWindowSystem(&marked);
    requireExtensions(argc > 1 ? argv[1] : "");
    std::puts("all required extensions present");
    return 0;
}
