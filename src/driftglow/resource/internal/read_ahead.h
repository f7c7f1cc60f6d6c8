// Small positioned reads that follow one another in a file, served from one
// buffer filled a span at a time: a pass over small members in file order
// costs one read per span instead of one per member. The buffer is filled
// by the second of two reads in a row that each follow the one before; any
// other read goes to the file as it is, so that reads in no order cost what
// they did.
//
// What the buffer holds was read earlier: a caller goes through it only
// while it knows the file unchanged since before then (a file at rest whose
// status it checks first), and reads directly otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace driftglow {

class ByteReader;

class ReadAhead {
public:
    static constexpr size_t kSpan = 1 << 16;

    // As file.readAt, for bytes within the first `end` of the file. Threads
    // may call it at once: one at a time uses the buffer, the others read
    // directly, and a read that neither follows the last one nor lies in
    // the buffer takes no lock.
    size_t readAt(const ByteReader& file, uint64_t end, uint64_t offset, void* out, size_t n, bool* failed);

private:
    std::mutex mutex;  // held while the buffer is filled or copied from
    std::unique_ptr<uint8_t[]> buffer;
    // The bytes it holds: changed under the mutex, read without it only to
    // let a read that cannot use the buffer skip the lock.
    std::atomic<uint64_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<uint64_t> lastEnd{UINT64_MAX};  // where the last read ended
    std::atomic<bool> followed{false};             // the last read followed the one before it
};

}  // namespace driftglow
