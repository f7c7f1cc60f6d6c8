/*
 * Answers two informational options and hands every other command line to demoMain, whose result
 * becomes the exit status.
 */
#include <cstdio>
#include <cstring>

#include <driftglow/app/shell.h>
#include <driftglow/version.h>

// --version and --help answer without a window; every other argument goes
// on to GLUT, as it always did.
int main(int argc, char** argv)
{
    // Matches only as the sole argument; with anything beside it, the option goes on to demoMain.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // The macro is fixed when this program is compiled, while version() reports what the
        // library was compiled with.
        std::printf("driftglow (Driftglow) %s\nlibrary %s\n", DRIFTGLOW_VERSION_STRING, driftglow::version().string);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: driftglow [GLUT options, such as -display :1]\n"
                    "The OpenGL Driftglow example: a room, three wooden blocks, a teapot and\n"
                    "depth-faded smoke. Keys: w/x forward and back, a/d sideways, arrows and\n"
                    "the mouse to look, q or Escape to quit.\n"
                    "  --version  the program's and the library's version\n"
                    "  --help     this text\n");
        return 0;
    }
    return driftglow::demo::demoMain(argc, argv);
}
