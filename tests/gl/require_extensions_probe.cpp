// Test helper: makes the test context and calls requireExtensions(argv[1]).
// Every read of the window-system extension string is marked on standard
// error, so a test can count how many names were looked up there.
#include <GL/freeglut.h>

#include <cstdio>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

const dgl::WindowSystem* realWindowSystem = nullptr;

const char* markedExtensionsString()
{
    std::fputs("[window-system string read]\n", stderr);
    return realWindowSystem->extensionsStringQuery()();
}

dgl::ExtensionsStringQuery markedQuery() { return markedExtensionsString; }

}  // namespace

int main(int argc, char** argv)
{
    ensureGlTestContext();
    // GLX or EGL, whichever the test context is.
    realWindowSystem = &dgl::currentWindowSystem();
    static const dgl::WindowSystem marked{realWindowSystem->getProcAddress, markedQuery, realWindowSystem->offers};
    dgl::setWindowSystem(&marked);
    // A headless context loads on its own: load again, through the marks.
    dgl::resetExtensionEntryPoints();
    requireExtensions(argc > 1 ? argv[1] : "");
    std::puts("all required extensions present");
    return 0;
}
