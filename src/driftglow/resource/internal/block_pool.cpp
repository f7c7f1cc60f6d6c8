#include <driftglow/resource/internal/block_pool.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DRIFTGLOW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRIFTGLOW_ASAN 1
#endif
#endif
#ifdef DRIFTGLOW_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace driftglow {

namespace block_pool {

namespace {

// Right before the caller's bytes: their capacity and the start of the
// allocation, which is where the header sits for small blocks. Large blocks
// start the caller's bytes on a page, so that copies from the page cache
// and from other blocks run aligned (a read into a misaligned block was
// measurably slower).
struct Header {
    size_t capacity;
    size_t magic;
    void* base;
    size_t padding;  // keeps the caller's bytes 16-byte aligned
};
constexpr size_t page = 4096;
// Blocks of several MiB ask for transparent huge pages (where the kernel
// gives them only on request): a 4096x4096 load then walks far fewer TLB
// entries and faults 2 MiB at a time the first time round.
constexpr size_t hugePage = size_t{2} << 20;
constexpr size_t hugeBlock = size_t{4} << 20;
constexpr size_t headerMagic = 0x44474250u;  // "DGBP"
constexpr size_t maxKept = 4;
// Capacities are rounded up, so that loads of nearly the same size share.
constexpr size_t granule = size_t{64} << 10;

// A kept block's bytes are off limits to the sanitizer until handed out again.
void hide(Header* h)
{
#ifdef DRIFTGLOW_ASAN
    ASAN_POISON_MEMORY_REGION(h + 1, h->capacity);
#else
    (void)h;
#endif
}

void show(Header* h, size_t bytes)
{
#ifdef DRIFTGLOW_ASAN
    ASAN_UNPOISON_MEMORY_REGION(h + 1, bytes);
#else
    (void)h;
    (void)bytes;
#endif
}

struct Pool {
    std::mutex lock;
    std::vector<Header*> kept;  // oldest first
    size_t bytes = 0;

    Header* take(size_t wanted)
    {
        std::lock_guard<std::mutex> guard(lock);
        // The smallest kept block that fits leaves the bigger ones for bigger loads.
        auto best = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if ((*it)->capacity >= wanted && (best == kept.end() || (*it)->capacity < (*best)->capacity))
                best = it;
        if (best == kept.end())
            return nullptr;
        Header* h = *best;
        kept.erase(best);
        bytes -= h->capacity;
        return h;
    }

    // False when the block is not kept; the caller frees it.
    bool keep(Header* h)
    {
        if (h->capacity < minCachedBlock || h->capacity > maxCachedBytes)
            return false;
        // Hidden before it is listed: once listed, another thread may take it.
        hide(h);
        std::vector<Header*> evicted;
        {
            std::lock_guard<std::mutex> guard(lock);
            kept.push_back(h);
            bytes += h->capacity;
            while (bytes > maxCachedBytes || kept.size() > maxKept) {
                evicted.push_back(kept.front());
                bytes -= kept.front()->capacity;
                kept.erase(kept.begin());
            }
        }
        for (Header* e : evicted) {
            show(e, e->capacity);
            std::free(e->base);
        }
        return true;
    }
};

// Never destroyed: blocks may be released by other static destructors.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void* allocate(size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(Header) - granule)
        return nullptr;
    const size_t wanted = std::max<size_t>(bytes, 1);
    if (wanted >= minCachedBlock) {
        if (Header* h = pool().take(wanted)) {
            show(h, wanted);
            return h + 1;
        }
    }
    const bool large = wanted >= minCachedBlock;
    const size_t capacity = large ? (wanted + granule - 1) / granule * granule : wanted;
    const bool huge = capacity >= hugeBlock;
    void* base = huge    ? std::aligned_alloc(hugePage, (page + capacity + hugePage - 1) / hugePage * hugePage)
                 : large ? std::aligned_alloc(page, page + capacity)
                         : std::malloc(sizeof(Header) + capacity);
    if (!base)
        return nullptr;
    if (huge)
        ::madvise(base, page + capacity, MADV_HUGEPAGE);
    auto* h = reinterpret_cast<Header*>(static_cast<char*>(base) + (large ? page : sizeof(Header))) - 1;
    h->base = base;
    h->capacity = capacity;
    h->magic = headerMagic;
    return h + 1;
}

void* allocateZeroed(size_t bytes)
{
    void* p = allocate(bytes);
    if (p)
        std::memset(p, 0, bytes);
    return p;
}

void release(void* block)
{
    if (!block)
        return;
    Header* h = static_cast<Header*>(block) - 1;
#ifdef DRIFTGLOW_ASAN
    ASAN_UNPOISON_MEMORY_REGION(h + 1, h->capacity);
#endif
    if (h->magic != headerMagic)
        std::abort();  // not a block of ours: freeing it would corrupt the heap
    if (!pool().keep(h))
        std::free(h->base);
}

void trim()
{
    std::vector<Header*> all;
    {
        std::lock_guard<std::mutex> guard(pool().lock);
        all.swap(pool().kept);
        pool().bytes = 0;
    }
    for (Header* h : all) {
        show(h, h->capacity);
        std::free(h->base);
    }
}

size_t cachedBytes()
{
    std::lock_guard<std::mutex> guard(pool().lock);
    return pool().bytes;
}

}  // namespace block_pool

}  // namespace driftglow
