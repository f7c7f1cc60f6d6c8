// Large blocks that live for one load: a file's bytes, a decoded image.
// glibc hands big freed blocks back to the system (munmap, or a trim of the
// heap top), so every page of the next load's blocks faults and is cleared
// again by the kernel; for a 1024x1024 BMP that was most of the load. The
// pool keeps a few recently released blocks, already faulted in, and hands
// them out again. Every call may run on any number of threads at once;
// a block may be released on another thread than the one that took it.
#pragma once

#include <cstddef>

namespace driftglow {

namespace block_pool {

// A block of at least bytes bytes, 16-byte aligned, contents unspecified;
// null when memory runs out. Release it with release(), never free().
void* allocate(size_t bytes);
// As allocate, every byte zero.
void* allocateZeroed(size_t bytes);
// Takes back a block from allocate or allocateZeroed; null is ignored. Small
// blocks, and those the pool has no room for, go straight back to malloc.
void release(void* block);

// Frees every block the pool keeps.
void trim();
// Bytes kept for reuse, and the most it keeps.
size_t cachedBytes();
constexpr size_t maxCachedBytes = size_t{160} << 20;
// Blocks smaller than this are not kept: malloc reuses those itself.
constexpr size_t minCachedBlock = size_t{256} << 10;

}  // namespace block_pool

}  // namespace driftglow
