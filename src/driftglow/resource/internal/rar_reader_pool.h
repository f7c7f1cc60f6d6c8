// The libarchive readers of a non-solid RAR archive kept between lookups,
// so that a thread reading in archive order finds its own reader again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <driftglow/resource/internal/rar_libarchive.h>

namespace driftglow {

struct RarReader {
    LibArchive a;
    RarView view;
    uint64_t viewBase = 0;  // the file offset where the view's file part starts
    size_t next = 0;        // the entry its next header read must report
    std::unique_ptr<uint8_t[]> buffer;
    // libarchive failed, or read a header other than the walk's: the reader
    // cannot go on. A member refused by our own checks leaves it whole, at
    // the next header.
    bool broken = false;
};

class RarReaderPool {
public:
    // Enough for one reader per thread of a loader pool, few enough that
    // their buffers stay small.
    static constexpr size_t kIdleReaders = 8;

    // The idle reader that has `entry` next, else any idle one (for its
    // buffer), else null.
    std::unique_ptr<RarReader> take(size_t entry);
    // Kept while fewer than kIdleReaders are; else (or out of memory) dropped.
    void giveBack(std::unique_ptr<RarReader> r);

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<RarReader>> idle;
};

}  // namespace driftglow
