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
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || n > kSpan / 2 || offset > end || n > end - offset)
        return file.readAt(offset, out, n, failed);
    const bool follows = lastEnd != UINT64_MAX && offset >= lastEnd && offset - lastEnd <= kFollowGap;
    lastEnd = offset + n;
    const auto holds = [&] { return offset >= start && offset - start <= length && n <= length - (offset - start); };
    if (!holds() && follows) {
        if (!buffer)
            buffer.reset(new (std::nothrow) uint8_t[kSpan]);
        length = 0;
        if (buffer) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kSpan, end - offset));
            bool error = false;
            const size_t got = file.readAt(offset, buffer.get(), want, &error);
            // A read cut short by an error keeps nothing: the direct read
            // below reports it.
            if (!error) {
                start = offset;
                length = got;
            }
        }
    }
    if (!holds())
        return file.readAt(offset, out, n, failed);
    if (failed)
        *failed = false;
    if (n)
        std::memcpy(out, buffer.get() + (offset - start), n);
    return n;
}

}  // namespace driftglow
