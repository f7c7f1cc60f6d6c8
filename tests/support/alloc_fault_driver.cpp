// One public call under the allocation fault shim, with its n-th allocation
// failed (DRIFTGLOW_ALLOC_FAIL_AT; 0 fails none). The call runs once unarmed
// first, for the right result and so that process-wide state is in place;
// then armed, and what it returned is released before the shim counts the
// blocks still live. Prints one line:
//   outcome=same|refused|wrong|exception|leak calls=N live=L
// or, from a signal or exit inside the call, crash|exit with "-in-libarchive"
// when a frame of the stack lies in libarchive, "-in-gl-driver" when one
// lies in Mesa's driver; a wrong result is "wrong-in-gl-driver" when the
// allocation that failed was the driver's.
//
//   alloc_fault_driver decode FILE
//   alloc_fault_driver create2d|create2d-flat FILE
//   alloc_fault_driver zip-open|zip-memory-open|rar-open ARCHIVE MEMBER...
//   alloc_fault_driver zip-read|rar-read ARCHIVE MEMBER
// An open that succeeds must then give every member named, read unarmed.
// create2d is createTexture2DFromFile with mipmaps (GLU's allocations and
// the driver's fail too), create2d-flat without; on a window of its own
// (needs DISPLAY). Its result is every level's texels, read unarmed; a 0
// must leave no texture object behind.
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <GL/freeglut.h>

#include <driftglow/core/messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

namespace {

using ArmFn = void (*)(long);
using CountFn = long (*)();
using StackFn = int (*)(void***);

bool inCall = false;

void say(const char* text) { (void)!write(1, text, std::strlen(text)); }

bool isLibarchive(const char* file) { return std::strstr(file, "libarchive"); }
bool isGlDriver(const char* file) { return std::strstr(file, "_dri.so") || std::strstr(file, "libgallium"); }

// Whether one of the frames lies in a library `is` recognises; with `name`,
// also says through which of its entry points the call went in (the
// outermost such frame).
bool inLibrary(void* const* frames, int n, bool (*is)(const char*), bool name = false)
{
    const char* entry = nullptr;
    bool found = false;
    for (int i = 0; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fname && is(info.dli_fname)) {
            found = true;
            entry = info.dli_sname;
        }
    }
    if (name && entry) {
        say(" in ");
        say(entry);
    }
    return found;
}

bool onStack(bool (*is)(const char*), bool name = false)
{
    void* frames[128];
    return inLibrary(frames, backtrace(frames, 128), is, name);
}

// "-in-libarchive", "-in-gl-driver" or "" for the stack we are on.
const char* whereOnStack()
{
    return onStack(isLibarchive) ? "-in-libarchive" : onStack(isGlDriver) ? "-in-gl-driver" : "";
}

void onSignal(int)
{
    say("outcome=crash");
    say(whereOnStack());
    onStack(isLibarchive, true);
    say("\n");
    _exit(4);
}

void onExit()
{
    if (!inCall)
        return;
    say("outcome=exit");
    say(whereOnStack());
    onStack(isLibarchive, true);
    say("\n");
}

uint64_t fingerprint(const unsigned char* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive's name as the calls take it, made before the shim is armed.
std::string archiveName;

// The texture name the next glGenTextures gives (Mesa counts up): a failed
// creation must not leave it, or the next, as a texture object.
GLuint nextTextureName()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glDeleteTextures(1, &name);
    return name + 1;
}
GLuint firstNewName = 0;

// Every level of the 2D texture `name`, as RGBA, with their sizes.
uint64_t textureFingerprint(GLuint name)
{
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    uint64_t h = 1469598103934665603ull;
    for (int level = 0; level < 16; ++level) {
        GLint w = 0, ht = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &ht);
        if (w <= 0 || ht <= 0)
            break;
        std::string texels(static_cast<size_t>(w) * static_cast<size_t>(ht) * 4, '\0');
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        h = fingerprint(reinterpret_cast<const unsigned char*>(texels.data()), texels.size(),
                        h ^ (static_cast<uint64_t>(w) << 20 | static_cast<uint64_t>(ht)));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return h | 1;
}

// The armed call; its result as a value, 0 for a refusal.
uint64_t call(const std::string& op, char** args, const std::string& memory)
{
    if (op == "decode") {
        std::unique_ptr<Texture> t(loadTextureImage(args[0]));
        if (!t || !t->getData())
            return 0;
        const size_t bytes =
            t->isCompressed() ? 8 : textureByteSize(t->getWidth(), t->getHeight(), t->getNumComponents());
        return fingerprint(t->getData(), bytes, static_cast<uint64_t>(t->getWidth()) << 20 | t->getHeight());
    }
    if (op == "create2d" || op == "create2d-flat") {
        firstNewName = nextTextureName();
        return createTexture2DFromFile(op == "create2d", args[0]);
    }
    if (op == "zip-open")
        return addZipSource(archiveName);
    if (op == "zip-memory-open")
        return addZipSource(archiveName, memory.data(), memory.size());
    if (op == "rar-open")
        return addRarSource(archiveName);
    std::unique_ptr<DataBuffer> b(openResourceFile(args[1]));
    return b && b->isOk() ? fingerprint(b->getPtr(0), static_cast<size_t>(b->getLength())) | 1 : 0;
}

// Unarmed, after the call: what an open that succeeded gives.
uint64_t check(const std::string& op, char** args, uint64_t got)
{
    if (op.rfind("create2d", 0) == 0) {
        const GLuint name = static_cast<GLuint>(got);
        for (GLuint n = firstNewName; n < firstNewName + 4; ++n)
            if (n != name && glIsTexture(n))
                return 3;  // a texture object left behind: never a right result
        if (!name)
            return 0;
        const uint64_t texels = textureFingerprint(name);
        glDeleteTextures(1, &name);
        return texels;
    }
    if (!got || op.find("-open") == std::string::npos)
        return got;
    uint64_t h = 1;
    for (char** member = args + 1; *member; ++member) {
        std::unique_ptr<DataBuffer> b(openResourceFile(*member));
        h = b && b->isOk() ? fingerprint(b->getPtr(0), static_cast<size_t>(b->getLength()), h) : h * 3;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the opening comment of alloc_fault_driver.cpp\n");
        return 2;
    }
    const auto arm = reinterpret_cast<ArmFn>(dlsym(RTLD_DEFAULT, "driftglow_alloc_fault_arm"));
    const auto disarm = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "driftglow_alloc_fault_disarm"));
    const auto liveBlocks = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "driftglow_alloc_fault_live"));
    const auto failedStack = reinterpret_cast<StackFn>(dlsym(RTLD_DEFAULT, "driftglow_alloc_fault_stack"));
    if (!arm || !disarm || !liveBlocks || !failedStack) {
        std::fprintf(stderr, "the allocation fault shim is not loaded (LD_PRELOAD)\n");
        return 2;
    }
    const std::string op = argv[1];
    char** args = argv + 2;
    const char* at = std::getenv("DRIFTGLOW_ALLOC_FAIL_AT");
    const long failAt = at ? std::atol(at) : 0;
    setMessageHandler([](MessageKind, const char*, void*) {});
    // Without TZ, glibc looks at /etc/localtime again at every local time
    // (libarchive's RAR reader converts times) and keeps its name anew: a
    // block that would pass for a leak.
    setenv("TZ", "UTC", 0);
    // Loaded now: neither may allocate once the shim fails calls.
    onStack(isLibarchive);
    std::atexit(onExit);
    signal(SIGSEGV, onSignal);
    signal(SIGBUS, onSignal);
    signal(SIGABRT, onSignal);

    if (op.rfind("create2d", 0) == 0) {
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGB);
        glutCreateWindow("alloc_fault_driver");
        loadExtensionEntryPoints();
    }
    const std::string memory = op == "zip-memory-open" ? slurp(args[0]) : std::string();
    archiveName = args[0];
    const bool reads = op == "zip-read" || op == "rar-read";
    if (reads && !(op == "zip-read" ? addZipSource(args[0]) : addRarSource(args[0])))
        return 2;
    const uint64_t expected = check(op, args, call(op, args, memory));
    if (!reads)
        resetFileSourcesForTesting();
    block_pool::trim();

    const char* outcome = nullptr;
    uint64_t got = 0;
    inCall = true;
    arm(failAt);
    try {
        got = call(op, args, memory);
    } catch (...) {
        outcome = "exception";
    }
    const long calls = disarm();
    inCall = false;
    got = check(op, args, got);
    resetFileSourcesForTesting();
    block_pool::trim();
    const long live = liveBlocks();
    void** frames = nullptr;
    const int depth = failedStack(&frames);
    if (!outcome)
        outcome = live != 0          ? "leak"
                  : got == expected ? "same"
                  : got == 0        ? "refused"
                  : inLibrary(frames, depth, isGlDriver) ? "wrong-in-gl-driver"
                                                         : "wrong";
    std::printf("outcome=%s calls=%ld live=%ld expected=%s\n", outcome, calls, live, expected ? "result" : "refusal");
    return 0;
}
