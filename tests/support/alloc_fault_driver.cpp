// One public call under the allocation fault shim, with its n-th allocation
// failed (DRIFTGLOW_ALLOC_FAIL_AT; 0 fails none). The call runs once unarmed
// first, for the right result and so that process-wide state is in place;
// then armed, and what it returned is released before the shim counts the
// blocks still live. Prints one line:
//   outcome=same|refused|wrong|exception|leak calls=N live=L expected=result|refusal status=S
// with S the lastLoadResult status the armed call left (for the calls that
// set it: decode, create2d, zip-read and rar-read) and its reason,
// or, from a signal or exit inside the call, crash|exit with "-in-libarchive"
// when a frame of the stack lies in libarchive.
//
//   alloc_fault_driver decode FILE
//   alloc_fault_driver decode-wide FILE      (16-bit PNGs kept)
//   alloc_fault_driver decode-layered FILE   (DdsLoader::loadLayered)
//   alloc_fault_driver decode-cold FILE
//   alloc_fault_driver batch|batch-chains|batch-plain FILE...
//   alloc_fault_driver create2d|create2d-flat FILE
//   alloc_fault_driver zip-open|zip-memory-open|rar-open ARCHIVE MEMBER...
//   alloc_fault_driver zip-read|rar-read ARCHIVE MEMBER
//   alloc_fault_driver zip-directory ARCHIVE (getDirectory of a source
//   opened before the shim is armed)
//   alloc_fault_driver rar-list ARCHIVE
//   alloc_fault_driver rar-extract ARCHIVE MEMBER
// An open that succeeds must then give every member named, read unarmed.
// decode-cold decodes armed first, as the process's first load (the
// registry binds its loaders in it), and unarmed after for the right
// result; the blocks the registry keeps are not counted, and "No loader
// for" with no reason before it is outcome=misnamed.
// A batch (loadTextures on three workers, with GLU's mipmaps, the chains
// built on the workers, or none) runs in a GL context made before the
// shim is armed; its textures are read back unarmed, every level of each,
// and each name must give its own texture or 0: "refused" when some are 0.
// create2d is createTexture2DFromFile with GLU's mipmaps, create2d-flat
// without, in such a context: its texture is read back the same way, and a
// 0 must leave no texture object behind.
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

#include <driftglow/core/messages.h>
#include <driftglow/core/status.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/rar_extract.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>
#include <vector>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

using ArmFn = void (*)(long);
using CountFn = long (*)();

bool inCall = false;

void say(const char* text) { (void)!write(1, text, std::strlen(text)); }

// Whether a frame lies in libarchive; with `name`, also says through which
// of its entry points the call went in (the outermost libarchive frame).
bool libarchiveOnStack(bool name = false)
{
    void* frames[128];
    const int n = backtrace(frames, 128);
    const char* entry = nullptr;
    bool found = false;
    for (int i = 0; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fname && std::strstr(info.dli_fname, "libarchive")) {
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

void onSignal(int)
{
    say("outcome=");
    say(libarchiveOnStack() ? "crash-in-libarchive" : "crash");
    libarchiveOnStack(true);
    say("\n");
    _exit(4);
}

void onExit()
{
    if (!inCall)
        return;
    say("outcome=");
    say(libarchiveOnStack() ? "exit-in-libarchive" : "exit");
    libarchiveOnStack(true);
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
std::unique_ptr<ZipFileSystem> openZip;

// A batch's names and options, made before the shim is armed, the texture
// names it gave, and what GL holds for each (0 for none).
std::vector<std::string> batchPaths;
TextureBatchOptions batchOptions;
std::vector<unsigned> batchNames;
std::vector<uint64_t> batchTextures;

bool isBatch(const std::string& op) { return op.compare(0, 5, "batch") == 0; }
bool isCreation(const std::string& op) { return op.compare(0, 8, "create2d") == 0; }

// The name the next glGenTextures gives (Mesa counts up), taken before a
// creation: neither it nor the next may be left a texture object by a 0.
GLuint firstNewName = 0;

GLuint nextTextureName()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glDeleteTextures(1, &name);
    return name + 1;
}

// What the texts said while armed, noted without allocating.
bool reasonSeen = false;
bool misnamed = false;

void noteText(MessageKind kind, const char* text, void*)
{
    if (!inCall)
        return;
    if (kind == MessageKind::Refusal)
        reasonSeen = true;
    else if (std::strncmp(text, "No loader for", 13) == 0 && !reasonSeen)
        misnamed = true;
}

// Every level of texture `name`, read back as RGBA; 0 for the name 0.
uint64_t readBack(unsigned name)
{
    if (!name)
        return 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    uint64_t h = 1469598103934665603ull;
    for (int level = 0; level < 16; ++level) {
        GLint w = 0, ht = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &ht);
        if (w <= 0 || ht <= 0)
            break;
        std::vector<unsigned char> bytes(static_cast<size_t>(w) * static_cast<size_t>(ht) * 4);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        h = fingerprint(bytes.data(), bytes.size(), h ^ static_cast<uint64_t>(w) << 16 ^ static_cast<uint64_t>(ht));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    return h | 1;
}

// The armed call; its result as a value, 0 for a refusal.
uint64_t call(const std::string& op, char** args, const std::string& memory)
{
    if (op == "decode" || op == "decode-wide") {
        std::unique_ptr<Texture> t(loadTextureImage(args[0]));
        if (!t || !t->getData())
            return 0;
        const size_t bytes = t->isCompressed() ? 8 : t->getByteSize();
        return fingerprint(t->getData(), bytes, static_cast<uint64_t>(t->getWidth()) << 20 | t->getHeight());
    }
    if (op == "decode-layered") {
        std::unique_ptr<DataBuffer> b(openResourceFile(args[0]));
        std::unique_ptr<LayeredTexture> t(b ? DdsLoader().loadLayered(b.get()) : nullptr);
        if (!t)
            return 0;
        uint64_t h = static_cast<uint64_t>(t->getDepth());
        for (int i = 0; i < t->getNumLevels(); ++i)
            h = fingerprint(t->levelData(i), t->levelSize(i), h);
        return h | 1;
    }
    if (isBatch(op)) {
        batchNames = loadTextures(batchPaths, batchOptions);
        return batchNames.size();
    }
    if (isCreation(op)) {
        firstNewName = nextTextureName();
        return createTexture2DFromFile(op == "create2d", args[0]);
    }
    if (op == "zip-open")
        return addZipSource(archiveName);
    if (op == "zip-memory-open")
        return addZipSource(archiveName, memory.data(), memory.size());
    if (op == "rar-open")
        return addRarSource(archiveName);
    if (op == "zip-directory") {
        uint64_t h = 1;
        for (const ZipFileSystem::Entry& e : openZip->getDirectory())
            h = fingerprint(reinterpret_cast<const unsigned char*>(e.name.data()), e.name.size(),
                            fingerprint(e.header.bytes, sizeof e.header.bytes, h));
        return h == 1 ? 0 : h;
    }
    if (op == "rar-list") {
        RarEntryRecord* list = nullptr;
        const int count = rarListEntries(archiveName.c_str(), &list);
        uint64_t h = static_cast<uint64_t>(count);
        for (const RarEntryRecord* r = list; r; r = r->next)
            h = fingerprint(reinterpret_cast<const unsigned char*>(r->name), std::strlen(r->name), h) ^ r->unpackedSize;
        rarFreeEntryList(list);
        return count ? h | 1 : 0;
    }
    if (op == "rar-extract") {
        unsigned char* block = nullptr;
        unsigned long size = 0;
        if (!rarExtractEntry(&block, &size, args[1], archiveName.c_str(), nullptr))
            return block || size ? 2 : 0;  // a refusal leaves nothing behind
        const uint64_t h = fingerprint(block, size) | 1;
        std::free(block);
        return h;
    }
    std::unique_ptr<DataBuffer> b(openResourceFile(args[1]));
    return b && b->isOk() ? fingerprint(b->getPtr(0), static_cast<size_t>(b->getLength())) | 1 : 0;
}

// Unarmed, after the call: what an open that succeeded gives.
uint64_t check(const std::string& op, char** args, uint64_t got)
{
    if (isBatch(op)) {
        // No list at all (out of memory for the list itself) refuses every name.
        if (batchNames.empty())
            batchNames.assign(batchPaths.size(), 0);
        batchTextures.clear();
        uint64_t h = batchNames.size() == batchPaths.size() ? 1 : 2;
        for (unsigned name : batchNames) {
            batchTextures.push_back(readBack(name));
            h = h * 31 + batchTextures.back();
        }
        std::vector<unsigned>().swap(batchNames);
        return h;
    }
    if (isCreation(op)) {
        const auto name = static_cast<unsigned>(got);
        for (GLuint n = firstNewName; n < firstNewName + 2; ++n)
            if (n != name && glIsTexture(n))
                return 3;  // a texture object left behind: never the right result
        return readBack(name);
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
    if (!arm || !disarm || !liveBlocks) {
        std::fprintf(stderr, "the allocation fault shim is not loaded (LD_PRELOAD)\n");
        return 2;
    }
    const bool cold = std::strcmp(argv[1], "decode-cold") == 0;
    const std::string op = cold ? "decode" : argv[1];
    char** args = argv + 2;
    const char* at = std::getenv("DRIFTGLOW_ALLOC_FAIL_AT");
    const long failAt = at ? std::atol(at) : 0;
    setMessageHandler(noteText);
    // Without TZ, glibc looks at /etc/localtime again at every local time
    // (libarchive's RAR reader converts times) and keeps its name anew: a
    // block that would pass for a leak.
    setenv("TZ", "UTC", 0);
    // Loaded now: neither may allocate once the shim fails calls.
    libarchiveOnStack();
    std::atexit(onExit);
    signal(SIGSEGV, onSignal);
    signal(SIGBUS, onSignal);
    signal(SIGABRT, onSignal);

    if (op == "decode-wide")
        setKeepSixteenBitPng(true);
    if (isCreation(op))
        ensureGlTestContext();
    if (isBatch(op)) {
        ensureGlTestContext();
        for (char** a = args; *a; ++a)
            batchPaths.push_back(*a);
        batchOptions.threads = 3;
        batchOptions.mipmap = op != "batch-plain";
        batchOptions.mipmapsOnWorkers = op == "batch-chains";
        batchNames.reserve(batchPaths.size());
        batchTextures.reserve(batchPaths.size());
    }
    const std::string memory = op == "zip-memory-open" ? slurp(args[0]) : std::string();
    archiveName = args[0];
    const bool reads = op == "zip-read" || op == "rar-read";
    if (op == "zip-directory")
        openZip = std::make_unique<ZipFileSystem>(archiveName);
    if (reads && !(op == "zip-read" ? addZipSource(args[0]) : addRarSource(args[0])))
        return 2;
    uint64_t expected = cold ? 0 : check(op, args, call(op, args, memory));
    const std::vector<uint64_t> expectedTextures = batchTextures;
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
    // What the call said of itself, before check() makes calls of its own.
    const LoadResult result = lastLoadResult();
    const LoadStatus status = result.status;
    got = check(op, args, got);
    openZip.reset();
    // A batch may refuse some names and load the others: each must be its
    // own texture or none.
    if (isBatch(op) && got != expected && batchTextures.size() == expectedTextures.size()) {
        bool eachOwnOrNone = true;
        for (size_t i = 0; i < batchTextures.size(); ++i)
            eachOwnOrNone = eachOwnOrNone && (batchTextures[i] == expectedTextures[i] || batchTextures[i] == 0);
        if (eachOwnOrNone)
            got = 0;
    }
    resetFileSourcesForTesting();
    block_pool::trim();
    const long live = cold ? 0 : liveBlocks();
    if (cold)
        expected = check(op, args, call(op, args, memory));
    if (!outcome && cold && misnamed)
        outcome = "misnamed";
    if (!outcome)
        outcome = live != 0 ? "leak" : got == expected ? "same" : got == 0 ? "refused" : "wrong";
    std::printf("outcome=%s calls=%ld live=%ld expected=%s status=%s reason=%s\n", outcome, calls, live,
                expected ? "result" : "refusal", loadStatusName(status), result.reason.c_str());
    return 0;
}
