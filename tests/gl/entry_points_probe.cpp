// Test helper: makes the test context, loads the entry points through its
// window system and prints the name of every GL pointer left null, one a
// line. The context follows the environment (MESA_EXTENSION_OVERRIDE, MESA_GL_VERSION_OVERRIDE).
#include <GL/freeglut.h>

#include <cstdio>

#define DGL_NO_NAME_MACROS
#include <driftglow/gl/entry_points.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

int main()
{
    ensureGlTestContext();
    loadExtensionEntryPoints();
#define DGL_ENTRY(offer, type, name) \
    if (!dgl::name)                  \
        std::puts(#name);
#include <driftglow/gl/gl_entry_point_list.h>

#undef DGL_ENTRY
    return 0;
}
