// driftglow-gpuinfo: what the graphics driver offers, as Driftglow sees it.
// Opens a tiny window for a GL context (or, without a display or with --egl,
// makes a headless EGL compatibility context), prints the driver report, the
// GL and GLX (or EGL) extension lists, and for each group of entry points
// that Driftglow fetches whether this context offers it.
//
//   driftglow-gpuinfo [GLUT options, such as -display :1]
//   driftglow-gpuinfo --egl
//   driftglow-gpuinfo --version | --help

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// glx_entry_points.h brings entry_points.h and GL/glx.h; every GL or GLX
// name newer than OpenGL 1.1 is then callable by its own name.
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/gl_entry_point_groups.h>
#include <driftglow/gl/glx_entry_points.h>
#include <driftglow/gl/headless_context.h>
#include <driftglow/version.h>

using namespace driftglow;

namespace {

// Prints a white-space separated list one name a line, after its count.
void printList(const char* heading, const char* list)
{
    std::string names = list ? list : "";
    int count = 0;
    std::string lines;
    for (size_t start = names.find_first_not_of(" \t\n"); start != std::string::npos;) {
        const size_t end = names.find_first_of(" \t\n", start);
        lines += "    " + names.substr(start, end - start) + "\n";
        ++count;
        start = end == std::string::npos ? end : names.find_first_not_of(" \t\n", end);
    }
    std::printf("\n%s (%d):\n%s", heading, count, lines.c_str());
}

// The context's version as major * 10 + minor: "4.5 (Compatibility ...)" is 45.
int contextVersion()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return 0;
    return major * 10 + minor;
}

// One name of a group: an extension, or a core version such as "OpenGL 2.0"
// (for a range, "OpenGL 1.2–2.0", its last version counts).
bool offers(const std::string& name)
{
    if (name.compare(0, 7, "OpenGL ") != 0)
        return hasExtension(name.c_str());
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size())
        return false;
    const int major = name[dot - 1] - '0', minor = name[dot + 1] - '0';
    return contextVersion() >= major * 10 + minor;
}

void printGroups(bool withGlx)
{
    std::printf("\nEntry-point groups (yes: every name offered, some: part of them):\n");
    for (const dgl::EntryPointGroup& group : dgl::entryPointGroups) {
        std::string names = group.names, detail;
        int offered = 0, total = 0;
        for (size_t start = 0; start <= names.size();) {
            size_t end = names.find(", ", start);
            if (end == std::string::npos)
                end = names.size();
            const std::string name = names.substr(start, end - start);
            const bool yes = offers(name);
            offered += yes;
            ++total;
            detail += (detail.empty() ? "" : ", ") + name + (yes ? " yes" : " no");
            start = end + 2;
        }
        const char* answer = offered == total ? "yes " : offered > 0 ? "some" : "no  ";
        std::printf("    %s  %s (%s): %d entry point%s\n", answer, group.title, detail.c_str(), group.entryPoints,
                    group.entryPoints == 1 ? "" : "s");
    }

    if (!withGlx)
        return;
    // The GLX groups are fetched only when the GLX string names them, so
    // their pointers tell what the loader took.
    struct GlxEntry {
        const char* extension;
        bool fetched;
    };
    const GlxEntry glx[] = {
#define DGL_WS_ENTRY(extension, type, name) {extension, name != nullptr},
#include <driftglow/gl/glx_entry_point_list.h>

#undef DGL_WS_ENTRY
    };
    std::printf("\nGLX entry-point groups:\n");
    const size_t count = sizeof glx / sizeof glx[0];
    for (size_t i = 0; i < count;) {
        size_t end = i;
        int fetched = 0;
        for (; end < count && std::strcmp(glx[end].extension, glx[i].extension) == 0; ++end)
            fetched += glx[end].fetched;
        std::printf("    %s  %s: %d entry point(s), %d fetched\n", hasExtension(glx[i].extension) ? "yes " : "no  ",
                    glx[i].extension, static_cast<int>(end - i), fetched);
        i = end;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // The headers this program was built with, and the library it runs
        // on: with shared libraries the two can differ.
        std::printf("driftglow-gpuinfo (Driftglow) %s\nlibrary %s\n", DRIFTGLOW_VERSION_STRING, version().string);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: driftglow-gpuinfo [GLUT options, such as -display :1]\n"
                    "       driftglow-gpuinfo --egl\n"
                    "Prints what the graphics driver offers: the driver report, the GL and GLX\n"
                    "extensions, and which groups of entry points the context has.\n"
                    "  --egl      a headless EGL context instead of a window (the default\n"
                    "             where DISPLAY is unset); the EGL extensions instead of GLX's\n"
                    "  --version  the program's and the library's version\n"
                    "  --help     this text\n");
        return 0;
    }
    const char* display = std::getenv("DISPLAY");
    if ((argc == 2 && std::strcmp(argv[1], "--egl") == 0) || !display || !*display) {
        HeadlessContext context(HeadlessContext::Profile::Compatibility);
        if (!context.isOk()) {
            std::fprintf(stderr, "driftglow-gpuinfo: no headless context: %s\n", context.refusal());
            return 1;
        }
        printGpuInfo();
        printList("GL extensions", getGlExtensionsString());
        printList("EGL extensions", getWglExtensionsString());
        printGroups(false);
        return 0;
    }
    // Every query needs a current context; a 1x1 window gives one at once.
    // The main loop never runs, so the window never shows.
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB);
    glutInitWindowSize(1, 1);
    glutCreateWindow("driftglow-gpuinfo");

    // Fetches the GL entry points and the GLX groups the GLX string names.
    loadExtensionEntryPoints();

    printGpuInfo();
    printList("GL extensions", getGlExtensionsString());
    printList("GLX extensions", getWglExtensionsString());
    printGroups(true);
    return 0;
}
