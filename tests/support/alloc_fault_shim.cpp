// Allocation failure on demand, for a process started with this library in
// LD_PRELOAD: it stands over malloc, calloc, realloc and the aligned forms
// (operator new comes through malloc) and, once armed, makes exactly the
// n-th call fail with ENOMEM. While armed it also notes every block handed
// out, so that what is still live when it is disarmed can be counted: a
// leak, once the caller has released what it was given. Single-threaded use.
//
// The program finds the two controls with dlsym(RTLD_DEFAULT, ...):
//   void driftglow_alloc_fault_arm(long n)   n <= 0 fails nothing
//   long driftglow_alloc_fault_disarm()      calls made while armed
//   long driftglow_alloc_fault_live()        blocks from then still live
//   int driftglow_alloc_fault_stack(void*** frames)
//                                            the stack of the failed call
// (once disarmed, frees are still noted, new blocks no longer)
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool armed = false;
long failAt = 0;
long calls = 0;

// Blocks handed out while armed: open addressing, tombstones for removals.
constexpr size_t tableSize = size_t{1} << 20;
void* table[tableSize];
long madeBy[tableSize];  // the call that handed each block out
void* const removed = reinterpret_cast<void*>(uintptr_t{1});
long live = 0;

size_t slotOf(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 44; }

void note(void* p)
{
    if (!p || !armed)
        return;
    for (size_t i = slotOf(p), probes = 0; probes < tableSize; i = (i + 1) & (tableSize - 1), ++probes)
        if (!table[i] || table[i] == removed) {
            table[i] = p;
            madeBy[i] = calls;
            ++live;
            return;
        }
}

void forget(void* p)
{
    if (!p || live == 0)
        return;
    for (size_t i = slotOf(p), probes = 0; probes < tableSize && table[i]; i = (i + 1) & (tableSize - 1), ++probes)
        if (table[i] == p) {
            table[i] = removed;
            --live;
            return;
        }
}

// Where the failed call came from, for the program to tell whose
// allocation it was. The program has unwound once before arming, so
// backtrace allocates nothing here; whatever it might is not counted.
void* failedStack[64];
int failedDepth = 0;
bool unwinding = false;

// True when this call is the one to fail.
bool failNow()
{
    if (!armed || unwinding)
        return false;
    if (++calls != failAt)
        return false;
    unwinding = true;
    failedDepth = backtrace(failedStack, 64);
    unwinding = false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void driftglow_alloc_fault_arm(long n)
{
    std::memset(table, 0, sizeof table);
    live = 0;
    calls = 0;
    failAt = n;
    failedDepth = 0;
    armed = true;
}

__attribute__((visibility("default"))) long driftglow_alloc_fault_disarm()
{
    armed = false;
    return calls;
}

__attribute__((visibility("default"))) int driftglow_alloc_fault_stack(void*** frames)
{
    *frames = failedStack;
    return failedDepth;
}

// With DRIFTGLOW_ALLOC_FAULT_REPORT set, also names on stderr the call that
// made each live block (to stop at it in a debugger).
__attribute__((visibility("default"))) long driftglow_alloc_fault_live()
{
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
    if (failNow())
        return nullptr;
    void* p = __libc_malloc(n);
    note(p);
    return p;
}

void* calloc(size_t count, size_t n)
{
    if (failNow())
        return nullptr;
    void* p = __libc_calloc(count, n);
    note(p);
    return p;
}

void* realloc(void* old, size_t n)
{
    if (failNow())
        return nullptr;
    void* p = __libc_realloc(old, n);
    if (p || n == 0)
        forget(old);
    note(p);
    return p;
}

void free(void* p)
{
    forget(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n)
{
    if (failNow())
        return nullptr;
    void* p = __libc_memalign(alignment, n);
    note(p);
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
