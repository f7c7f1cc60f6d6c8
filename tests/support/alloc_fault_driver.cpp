// One public call under the allocation fault shim, with its n-th allocation
// failed (DRIFTGLOW_ALLOC_FAIL_AT; 0 fails none). The call runs once unarmed
// first, for the right result and so that process-wide state is in place;
// then armed, and what it returned is released before the shim counts the
// blocks still live. Prints one line:
//   outcome=same|refused|wrong|exception|leak calls=N live=L
// or, from a signal or exit inside the call, crash|exit with "-in-libarchive"
// when a frame of the stack lies in libarchive.
//
//   alloc_fault_driver decode FILE
//   alloc_fault_driver zip-open|zip-memory-open|rar-open ARCHIVE MEMBER...
//   alloc_fault_driver zip-read|rar-read ARCHIVE MEMBER
//   alloc_fault_driver rar-list ARCHIVE
//   alloc_fault_driver rar-extract ARCHIVE MEMBER
// An open that succeeds must then give every member named, read unarmed.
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
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/rar_extract.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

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
    if (op == "zip-open")
        return addZipSource(archiveName);
    if (op == "zip-memory-open")
        return addZipSource(archiveName, memory.data(), memory.size());
    if (op == "rar-open")
        return addRarSource(archiveName);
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
    libarchiveOnStack();
    std::atexit(onExit);
    signal(SIGSEGV, onSignal);
    signal(SIGBUS, onSignal);
    signal(SIGABRT, onSignal);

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
    if (!outcome)
        outcome = live != 0 ? "leak" : got == expected ? "same" : got == 0 ? "refused" : "wrong";
    std::printf("outcome=%s calls=%ld live=%ld expected=%s\n", outcome, calls, live, expected ? "result" : "refusal");
    return 0;
}
