#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/core/internal/load_scope.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include <driftglow/core/messages.h>

#if defined(__SANITIZE_ADDRESS__)
#define DRIFTGLOW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRIFTGLOW_ASAN 1
#endif
#endif
#ifdef DRIFTGLOW_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace driftglow {

namespace block_pool {

namespace {

// Right before the caller's bytes: their capacity, whether the block is out
// or kept, and the start of the allocation, which is where the header sits
// for small blocks. Large blocks start the caller's bytes on a page, so that
// copies from the page cache and from other blocks run aligned (a read into
// a misaligned block was measurably slower).
struct Header {
    size_t capacity;
    size_t state;
    void* base;
    size_t padding;  // keeps the caller's bytes 16-byte aligned
};
constexpr size_t page = 4096;
// Blocks of several MiB filled in one sweep ask for transparent huge pages
// (where the kernel gives them only on request): a 4096x4096 load then
// walks far fewer TLB entries and faults 2 MiB at a time the first time round.
constexpr size_t hugePage = size_t{2} << 20;
constexpr size_t hugeBlock = size_t{4} << 20;
constexpr size_t handedOut = 0x44474250u;  // "DGBP"
constexpr size_t keptInPool = 0x4447424Bu;  // "DGBK"
// Capacities are rounded up, so that loads of nearly the same size share:
// a 256x256 BMP's file and its texture, say.
constexpr size_t largeGranule = size_t{64} << 10;
constexpr size_t smallGranule = size_t{4} << 10;
constexpr size_t maxKeptLarge = 4;
constexpr size_t maxKeptSmall = 8;
constexpr size_t maxSmallBytes = maxKeptSmall * largeBlock;

void poison(const void* p, size_t n)
{
#ifdef DRIFTGLOW_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(const void* p, size_t n)
{
#ifdef DRIFTGLOW_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

std::atomic<size_t> outBytes{0};
std::atomic<size_t> peakOutBytes{0};

// The caller may touch its bytes and nothing else: the slack up to the
// capacity stays poisoned, so a read past the request is reported whether
// the block is fresh or reused.
void* handOut(Header* h, size_t bytes)
{
    const size_t out = outBytes.fetch_add(h->capacity, std::memory_order_relaxed) + h->capacity;
    size_t peak = peakOutBytes.load(std::memory_order_relaxed);
    while (out > peak && !peakOutBytes.compare_exchange_weak(peak, out, std::memory_order_relaxed)) {
    }
    h->state = handedOut;
    unpoison(h + 1, bytes);
    poison(reinterpret_cast<char*>(h + 1) + bytes, h->capacity - bytes);
    return h + 1;
}

void freeBlock(Header* h)
{
    unpoison(h->base, static_cast<size_t>(reinterpret_cast<char*>(h + 1) - static_cast<char*>(h->base)) + h->capacity);
    std::free(h->base);
}

[[noreturn]] void fault(const void* block, const char* what)
{
    postMessage(MessageKind::Error, "block_pool: block %p %s\n", block, what);
#ifdef DRIFTGLOW_ASAN
    __sanitizer_print_stack_trace();
#endif
    std::abort();
}

// Kept blocks of one size class, oldest first. Fixed arrays: release runs
// in destructors and must not allocate.
template <size_t MaxCount>
struct Tier {
    Header* kept[MaxCount] = {};
    size_t count = 0;
    size_t bytes = 0;

    // The smallest kept block that fits leaves the bigger ones for bigger
    // loads; small blocks only go to requests of at least half their size.
    Header* take(size_t wanted, bool small)
    {
        size_t best = count;
        for (size_t i = 0; i < count; ++i) {
            const size_t c = kept[i]->capacity;
            if (c >= wanted && (!small || c / 2 <= wanted) && (best == count || c < kept[best]->capacity))
                best = i;
        }
        if (best == count)
            return nullptr;
        Header* h = kept[best];
        std::copy(kept + best + 1, kept + count, kept + best);
        --count;
        bytes -= h->capacity;
        return h;
    }

    // Makes room for h within the limits, oldest out first, and keeps it.
    // Writes the blocks it pushes out to evicted (at most MaxCount).
    size_t keep(Header* h, size_t maxBytes, Header** evicted)
    {
        size_t n = 0;
        while (count > 0 && (count == MaxCount || bytes + h->capacity > maxBytes)) {
            evicted[n++] = kept[0];
            bytes -= kept[0]->capacity;
            std::copy(kept + 1, kept + count, kept);
            --count;
        }
        kept[count++] = h;
        bytes += h->capacity;
        return n;
    }

    size_t takeAll(Header** out)
    {
        const size_t n = count;
        std::copy(kept, kept + count, out);
        count = 0;
        bytes = 0;
        return n;
    }
};

struct Pool {
    std::mutex lock;
    Tier<maxKeptLarge> large;
    Tier<maxKeptSmall> small;
};

// Built in place, never destroyed: blocks may be released by other static
// destructors, and neither making nor keeping it allocates.
Pool& pool()
{
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* p = new (storage) Pool;
    return *p;
}

size_t roundUp(size_t n, size_t granule) { return (n + granule - 1) / granule * granule; }

}  // namespace

void* allocate(size_t bytes, Fill fill, size_t tail)
{
    if (bytes > maxRequest || tail > maxRequest)
        return nullptr;
    const size_t wanted = std::max<size_t>(bytes, 1);
    const size_t room = wanted + tail;
    const bool large = room >= largeBlock;
    const bool kept = room >= minCachedBlock;
    if (kept) {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        if (Header* h = large ? p.large.take(room, false) : p.small.take(room, true))
            return handOut(h, wanted);
    }
    const size_t capacity = large ? roundUp(room, largeGranule) : kept ? roundUp(room, smallGranule) : room;
    const bool hugeSized = capacity >= hugeBlock;
    const bool huge = hugeSized && fill == Fill::Sweep;
    void* base = huge    ? std::aligned_alloc(hugePage, roundUp(page + capacity, hugePage))
                 : large ? std::aligned_alloc(page, page + capacity)
                         : std::malloc(sizeof(Header) + capacity);
    if (!base) {
        markLoadStatus(LoadStatus::OutOfMemory);
        return nullptr;
    }
    if (hugeSized)
        ::madvise(base, page + capacity, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    char* start = static_cast<char*>(base) + (large ? page : sizeof(Header));
    auto* h = reinterpret_cast<Header*>(start) - 1;
    h->base = base;
    h->capacity = capacity;
    // The page in front of a large block's header is nobody's.
    poison(base, static_cast<size_t>(reinterpret_cast<char*>(h) - static_cast<char*>(base)));
    return handOut(h, wanted);
}

void* allocateZeroed(size_t bytes, size_t tail)
{
    void* p = allocate(bytes, Fill::Sweep, tail);
    if (p)
        std::memset(p, 0, bytes);
    return p;
}

size_t capacity(const void* block) { return block ? (static_cast<const Header*>(block) - 1)->capacity : 0; }

void release(void* block) noexcept
{
    if (!block)
        return;
    Header* h = static_cast<Header*>(block) - 1;
    if (h->state == keptInPool)
        fault(block, "released twice");
    if (h->state != handedOut)
        fault(block, "released, but it is not one of the pool's");
    outBytes.fetch_sub(h->capacity, std::memory_order_relaxed);
    if (h->capacity < minCachedBlock || h->capacity > maxCachedBytes) {
        h->state = 0;
        freeBlock(h);
        return;
    }
    // Hidden before it is listed: once listed, another thread may take it.
    poison(h + 1, h->capacity);
    Header* evicted[maxKeptSmall];
    size_t n;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        h->state = keptInPool;
        n = h->capacity >= largeBlock ? p.large.keep(h, maxCachedBytes, evicted)
                                      : p.small.keep(h, maxSmallBytes, evicted);
    }
    for (size_t i = 0; i < n; ++i) {
        evicted[i]->state = 0;
        freeBlock(evicted[i]);
    }
}

void trim() noexcept
{
    Header* all[maxKeptLarge + maxKeptSmall];
    size_t n;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        n = p.large.takeAll(all);
        n += p.small.takeAll(all + n);
    }
    for (size_t i = 0; i < n; ++i) {
        all[i]->state = 0;
        freeBlock(all[i]);
    }
}

size_t cachedBytes()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.large.bytes + p.small.bytes;
}

size_t handedOutBytes() { return outBytes.load(std::memory_order_relaxed); }

size_t peakHandedOutBytes() { return peakOutBytes.load(std::memory_order_relaxed); }

void resetPeakHandedOut() { peakOutBytes.store(outBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace block_pool

}  // namespace driftglow
