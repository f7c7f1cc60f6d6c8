// Blocks that live for one load: a file's bytes, a decoded image.
// glibc hands big freed blocks back to the system (munmap, or a trim of the
// heap top), so every page of the next load's blocks faults and is cleared
// again by the kernel; for a 1024x1024 BMP that was most of the load, and
// for a 256x256 one, whose blocks sit on the heap, the trim after each load
// cost as much. The pool keeps a few recently released blocks, already
// faulted in, and hands them out again: large ones and small ones apart, so
// that a run of small loads never pushes the large blocks out.
//
// Under AddressSanitizer the pool hides nothing: a kept block is poisoned,
// the bytes between a request and its rounded capacity are poisoned on every
// hand-out, and a block released twice aborts.
//
// Thread-safe; release never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driftglow {

namespace block_pool {

// How the caller fills a new block. Only a block written from start to end
// in one sweep (a read, a clear, rows in order) asks for transparent huge
// pages: scattered writes (the passes of an interlaced image, a decode that
// may stop early) would fault a whole 2 MiB page for every row they touch.
enum class Fill { Sweep, Scattered };

// A block of at least bytes bytes, 16-byte aligned, contents unspecified;
// null when memory runs out or the size is absurd. Release it with
// release(), never free(). With a tail, the block goes on for at least that
// many bytes after the request, for a library that reads a little past the
// end of what it is given; the tail is not the caller's (under ASan it is
// poisoned like the rest of the rounding) and its contents are unspecified.
void* allocate(size_t bytes, Fill fill = Fill::Scattered, size_t tail = 0);
// As allocate, every byte of the request zero.
void* allocateZeroed(size_t bytes, size_t tail = 0);
// The bytes the block holds from its start: its request, its tail and the
// rounding.
size_t capacity(const void* block);
// Takes back a block from allocate or allocateZeroed; null is ignored. Blocks
// the pool has no room for go back to malloc. Aborts on a block that is not
// the pool's or that was released already (while the pool still keeps it).
void release(void* block) noexcept;

// Frees every block the pool keeps.
void trim() noexcept;
// Capacities of the blocks handed out and not yet released, and the most
// they came to since resetPeakHandedOut(): what loads really hold (file
// bytes and decoded images), for the tests and measurements.
size_t handedOutBytes();
size_t peakHandedOutBytes();
void resetPeakHandedOut();
// Bytes kept for reuse, and the most it keeps.
size_t cachedBytes();
constexpr size_t maxCachedBytes = size_t{160} << 20;
// Blocks of at least this size are large: up to four are kept, within
// maxCachedBytes. Blocks from minCachedBlock up to it are small: up to eight
// are kept. Smaller ones go straight back to malloc, which reuses those
// itself.
constexpr size_t largeBlock = size_t{256} << 10;
constexpr size_t minCachedBlock = size_t{16} << 10;
// Requests (or tails) above this fail: no load needs them, and the
// rounding and header arithmetic stay far from overflow.
constexpr size_t maxRequest = SIZE_MAX / 4;

}  // namespace block_pool

}  // namespace driftglow
