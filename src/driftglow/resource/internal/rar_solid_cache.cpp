/*
 * Keeps unpacked members by entry within a byte budget, handing out copies while the kept block
 * stays owned here.
 */
#include <driftglow/resource/internal/rar_solid_cache.h>

#include <cstring>

namespace driftglow {

RarSolidCache::Copy RarSolidCache::copyOut(size_t entry, unsigned char** block, unsigned long* size) const
{
    const auto hit = kept.find(entry);
    if (hit == kept.end())
        return Copy::missing;
    // malloc(0) may return null, which would read as outOfMemory.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(hit->second.size ? hit->second.size : 1));
    if (!copy)
        return Copy::outOfMemory;
    std::memcpy(copy, hit->second.data.get(), hit->second.size);
    *block = copy;
    *size = hit->second.size;
    return Copy::copied;
}

void RarSolidCache::keep(size_t entry, unsigned char* data, unsigned long size)
{
    Kept k;
    // Owned before the check, so a refused block is freed on return.
    k.data.reset(data);
    k.size = size;
    if (has(entry) || !fits(size))
        return;
    kept.emplace(entry, std::move(k));
    // Never passes budget, so the subtraction in fits cannot wrap: at 60 of 100, a 40 is kept and
    // a 41 refused.
    bytes += size;
}

void RarSolidCache::keepCopy(size_t entry, const unsigned char* data, unsigned long size)
{
    if (has(entry) || !fits(size))
        return;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!copy)
        return;
    std::memcpy(copy, data, size);
    keep(entry, copy, size);
}

}  // namespace driftglow
