// Hashes of member names for the archive indexes, under a key drawn once
// per process from the kernel's random source, so a crafted archive cannot
// choose names that collide in an index: without the key, colliding names
// are no likelier than random ones. A name of up to 128 bytes is hashed by
// the multilinear family over its 32-bit words (Lemire and Kaser, "Strongly
// universal string hashing is fast"): any two names get independent,
// uniform 32-bit hashes over the choice of key, at one multiply a word,
// where SipHash cost more than the rest of a lookup. Longer names, which
// would need more key words, take SipHash-1-3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <driftglow/resource/internal/little_endian.h>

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
    explicit NameHash(const NameHashKey& key);

    // The hash, below 2^32.
    uint64_t operator()(std::string_view name) const
    {
        const size_t n = name.size();
        if (n > multilinearBytes)
            return sipHash(key, name.data(), n, 1, 3) & 0xFFFFFFFF;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
        // The length as a word of its own: zeros at the end change the hash.
        uint64_t sum = words[0] + n * words[1];
        const uint64_t* k = words + 2;
        size_t i = 0;
        for (; i + 8 <= n; i += 8, k += 2) {
            const uint64_t w = loadLe64(p + i);
            sum += (w & 0xFFFFFFFF) * k[0] + (w >> 32) * k[1];
        }
        if (const size_t r = n - i) {
            // The last 1-7 bytes as a zero-padded word pair, read without
            // running past the name.
            uint64_t w;
            if (n >= 8) {
                w = loadLe64(p + n - 8) >> (64 - 8 * r);
            } else if (r >= 4) {
                w = loadLe32(p) | loadLe32(p + r - 4) << (8 * (r - 4));
            } else {
                w = uint64_t{p[0]} | uint64_t{p[r / 2]} << (8 * (r / 2)) | uint64_t{p[r - 1]} << (8 * (r - 1));
            }
            sum += (w & 0xFFFFFFFF) * k[0] + (w >> 32) * k[1];
        }
        return sum >> 32;
    }

    using is_transparent = void;

    static constexpr size_t multilinearBytes = 128;

private:
    NameHashKey key;
    // The multilinear family's key: one word, one for the length, one per
    // 32-bit word of the name; drawn from key by SipHash as a counter.
    uint64_t words[2 + multilinearBytes / 4];
};

// Test seam: hashes made after this call use key (null: the random process
// key again). Not for use while other threads make hashes.
void setNameHashKeyForTesting(const NameHashKey* key);

}  // namespace driftglow
