// Hashes of member names for the archive indexes. The hash is SipHash-1-3
// under a key drawn once per process from the kernel's random source, so a
// crafted archive cannot choose names that collide in an index: without the
// key, colliding names are no likelier than random ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace driftglow {

struct NameHashKey {
    uint64_t k0;
    uint64_t k1;
};

// SipHash-c-d of n bytes under key, as its authors define it.
uint64_t sipHash(const NameHashKey& key, const void* data, size_t n, int compressionRounds, int finalRounds);

// A hash function object for an index. It takes the key when it is made
// (the process key unless told otherwise) and keeps it, so an index built
// with it stays valid whatever the key of later ones. Usable as the hasher
// of unordered containers of std::string, also for lookups by string_view.
class NameHash {
public:
    NameHash();
    explicit NameHash(const NameHashKey& key) : key(key) {}

    uint64_t operator()(std::string_view name) const { return sipHash(key, name.data(), name.size(), 1, 3); }

    using is_transparent = void;

private:
    NameHashKey key;
};

// Test seam: hashes made after this call use key (null: the random process
// key again). Not for use while other threads make hashes.
void setNameHashKeyForTesting(const NameHashKey* key);

}  // namespace driftglow
