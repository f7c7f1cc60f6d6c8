// Test helper: makes the test context and, for each DDS file named, prints
// "NAME: texture" or "NAME: none" after createTexture2DFromFile, with the
// refusal reasons posted on the way. Nothing loads the entry points first.
// The context follows the environment (MESA_EXTENSION_OVERRIDE).
#include <GL/freeglut.h>

#include <cstdio>

#include <driftglow/core/messages.h>
#include <driftglow/texture/loader_registry.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

int main(int argc, char** argv)
{
    ensureGlTestContext();
    setMessageHandler([](MessageKind kind, const char* text, void*) {
        if (kind == MessageKind::Refusal)
            std::fputs(text, stdout);
    });
    for (int i = 1; i < argc; ++i)
        std::printf("%s: %s\n", argv[i], createTexture2DFromFile(false, argv[i]) ? "texture" : "none");
    return 0;
}
