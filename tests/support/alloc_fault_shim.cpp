// Allocation failure on demand, for a process started with this library in
// LD_PRELOAD: it stands over malloc, calloc, realloc and the aligned forms
// (operator new comes through malloc) and, once armed, makes exactly the
// n-th call fail with ENOMEM. While armed it also notes every block handed
// out, so that what is still live when it is disarmed can be counted: a
// leak, once the caller has released what it was given. Calls may come from
// several threads at once (the batch loader's workers): the count is one
// sequence over all of them, so which call of which thread is the n-th
// depends on their timing, and a sweep over every n covers them all.
//
// The program finds the two controls with dlsym(RTLD_DEFAULT, ...):
//   void driftglow_alloc_fault_arm(long n)   n <= 0 fails nothing
//   long driftglow_alloc_fault_disarm()      calls made while armed
//   long driftglow_alloc_fault_live()        blocks from then still live
// (once disarmed, frees are still noted, new blocks no longer)
// Set at arming from the environment: DRIFTGLOW_ALLOC_FAULT_SPARE (see
// spared() below) and DRIFTGLOW_ALLOC_FAULT_TRACE=n, which writes the
// stack of the n-th call to stderr.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> armed{false};
long failAt = 0;
std::atomic<long> calls{0};
long traceAt = 0;  // DRIFTGLOW_ALLOC_FAULT_TRACE: the call whose stack goes to stderr

// Guards the table; a spin lock, since a mutex could allocate nothing but
// a spin costs nothing to set up before main.
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;

struct TableGuard {
    TableGuard()
    {
        while (tableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableGuard() { tableLock.clear(std::memory_order_release); }
};

// Blocks handed out while armed: open addressing, tombstones for removals.
constexpr size_t tableSize = size_t{1} << 20;
void* table[tableSize];
long madeBy[tableSize];  // the call that handed each block out
void* const removed = reinterpret_cast<void*>(uintptr_t{1});
long live = 0;

size_t slotOf(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 44; }

void note(void* p, long call)
{
    if (!p || !armed || call == 0)
        return;
    TableGuard guard;
    for (size_t i = slotOf(p), probes = 0; probes < tableSize; i = (i + 1) & (tableSize - 1), ++probes)
        if (!table[i] || table[i] == removed) {
            table[i] = p;
            madeBy[i] = call;
            ++live;
            return;
        }
}

// Whether p was noted.
bool forget(void* p)
{
    if (!p)
        return false;
    TableGuard guard;
    if (live == 0)
        return false;
    for (size_t i = slotOf(p), probes = 0; probes < tableSize && table[i]; i = (i + 1) & (tableSize - 1), ++probes)
        if (table[i] == p) {
            table[i] = removed;
            --live;
            return true;
        }
    return false;
}

// DRIFTGLOW_ALLOC_FAULT_SPARE: colon-separated parts of library names
// (the GL driver's, say) whose own allocations pass unarmed: neither
// counted, failed nor noted. Read at arming.
char spare[512];
__attribute__((tls_model("initial-exec"))) thread_local bool walking = false;

bool spared()
{
    if (!spare[0] || walking)
        return spare[0] != 0;
    walking = true;
    void* frames[48];
    const int n = backtrace(frames, 48);
    bool found = false;
    // Frame 0 and 1 are this file's.
    for (int i = 2; i < n && !found; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || !info.dli_fname)
            continue;
        for (const char* part = spare; *part && !found;) {
            const char* end = std::strchr(part, ':');
            const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
            char one[128];
            if (length > 0 && length < sizeof one) {
                std::memcpy(one, part, length);
                one[length] = 0;
                found = std::strstr(info.dli_fname, one) != nullptr;
            }
            part += length + (end ? 1 : 0);
        }
    }
    walking = false;
    return found;
}

// True when this call is the one to fail; *call numbers it (0 unarmed).
bool failNow(long* call)
{
    *call = 0;
    if (!armed || spared())
        return false;
    *call = ++calls;
    if (*call == traceAt) {
        void* frames[32];
        backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
    }
    if (*call != failAt)
        return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void driftglow_alloc_fault_arm(long n)
{
    {
        TableGuard guard;
        std::memset(table, 0, sizeof table);
        live = 0;
    }
    calls = 0;
    failAt = n;
    const char* trace = getenv("DRIFTGLOW_ALLOC_FAULT_TRACE");
    traceAt = trace ? atol(trace) : 0;
    const char* parts = getenv("DRIFTGLOW_ALLOC_FAULT_SPARE");
    snprintf(spare, sizeof spare, "%s", parts ? parts : "");
    armed = true;
}

__attribute__((visibility("default"))) long driftglow_alloc_fault_disarm()
{
    armed = false;
    return calls.load();
}

// With DRIFTGLOW_ALLOC_FAULT_REPORT set, also names on stderr the call that
// made each live block (to stop at it in a debugger).
__attribute__((visibility("default"))) long driftglow_alloc_fault_live()
{
    TableGuard guard;
    if (getenv("DRIFTGLOW_ALLOC_FAULT_REPORT"))
        for (size_t i = 0; i < tableSize; ++i)
            if (table[i] && table[i] != removed) {
                char line[80];
                const int n = snprintf(line, sizeof line, "live block from allocation %ld\n", madeBy[i]);
                (void)!write(2, line, static_cast<size_t>(n));
            }
    return live;
}

void* malloc(size_t n)
{
    long call;
    if (failNow(&call))
        return nullptr;
    void* p = __libc_malloc(n);
    note(p, call);
    return p;
}

void* calloc(size_t count, size_t n)
{
    long call;
    if (failNow(&call))
        return nullptr;
    void* p = __libc_calloc(count, n);
    note(p, call);
    return p;
}

void* realloc(void* old, size_t n)
{
    long call;
    if (failNow(&call))
        return nullptr;
    // Forgotten first: once libc has it back, another thread may be handed
    // the same address and note it.
    const bool wasNoted = forget(old);
    void* p = __libc_realloc(old, n);
    if (!p && n != 0 && wasNoted)
        note(old, call);
    note(p, call);
    return p;
}

void free(void* p)
{
    forget(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n)
{
    long call;
    if (failNow(&call))
        return nullptr;
    void* p = __libc_memalign(alignment, n);
    note(p, call);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n)
{
    void* p = memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
