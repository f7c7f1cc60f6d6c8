#include <driftglow/resource/internal/read_ahead.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <driftglow/resource/internal/file_reader.h>

namespace driftglow {

namespace {

// The next member's header lies between one member's bytes and the next's.
constexpr uint64_t kFollowGap = ReadAhead::kSpan / 8;

}  // namespace

size_t ReadAhead::readAt(const ByteReader& file, uint64_t end, uint64_t offset, void* out, size_t n, bool* failed)
{
    if (n > kSpan / 2 || offset > end || n > end - offset)
        return file.readAt(offset, out, n, failed);
    // Threads that race here only make the guess of an order worse: plain
    // loads and stores, no read-modify-write on the path of every read.
    const uint64_t last = lastEnd.load(std::memory_order_relaxed);
    lastEnd.store(offset + n, std::memory_order_relaxed);
    const bool follows = last != UINT64_MAX && offset >= last && offset - last <= kFollowGap;
    // One read that follows another happens in no order at all too.
    const bool before = followed.load(std::memory_order_relaxed);
    const bool inOrder = follows && before;
    if (before != follows)
        followed.store(follows, std::memory_order_relaxed);
    const auto holds = [&] {
        const uint64_t from = start.load(std::memory_order_relaxed);
        const size_t count = length.load(std::memory_order_relaxed);
        return offset >= from && offset - from <= count && n <= count - (offset - from);
    };
    if (!inOrder && !holds())
        return file.readAt(offset, out, n, failed);
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return file.readAt(offset, out, n, failed);
    if (!holds() && inOrder) {
        if (!buffer)
            buffer.reset(new (std::nothrow) uint8_t[kSpan]);
        length.store(0, std::memory_order_relaxed);
        if (buffer) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kSpan, end - offset));
            bool error = false;
            const size_t got = file.readAt(offset, buffer.get(), want, &error);
            // A read cut short by an error keeps nothing: the direct read
            // below reports it.
            if (!error) {
                start.store(offset, std::memory_order_relaxed);
                length.store(got, std::memory_order_relaxed);
            }
        }
    }
    if (!holds())
        return file.readAt(offset, out, n, failed);
    if (failed)
        *failed = false;
    if (n)
        std::memcpy(out, buffer.get() + (offset - start.load(std::memory_order_relaxed)), n);
    return n;
}

}  // namespace driftglow
