// Solid RAR archives: the members the one reader has unpacked, on its way to
// another or asked for, kept (checked) within a budget for the archive's
// lifetime, so that a lookup behind the reader need not start again from the
// top. Not shared: its owner holds a lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace driftglow {

class RarSolidCache {
public:
    explicit RarSolidCache(uint64_t budget) : budget(budget) {}

    enum class Copy { missing, copied, outOfMemory };
    // A new malloc'd copy of the member kept for entry.
    Copy copyOut(size_t entry, unsigned char** block, unsigned long* size) const;
    bool has(size_t entry) const { return kept.count(entry) != 0; }
    bool fits(uint64_t size) const { return size <= budget - bytes; }
    // Takes the malloc'd block for entry (not kept yet, and it fits).
    void keep(size_t entry, unsigned char* data, unsigned long size);
    // Keeps a copy, when it fits and memory allows.
    void keepCopy(size_t entry, const unsigned char* data, unsigned long size);

private:
    struct Kept {
        std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
        unsigned long size = 0;
    };
    const uint64_t budget;
    uint64_t bytes = 0;
    std::unordered_map<size_t, Kept> kept;
};

}  // namespace driftglow
