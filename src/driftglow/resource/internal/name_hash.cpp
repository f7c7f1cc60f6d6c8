/*
 * Draws the key that name hashes run under and implements the SipHash that spreads it. A hasher
 * made without a key takes the test key while one is set, otherwise the process key, drawn on
 * first use from the kernel's random source or, failing that, mixed from the clock, addresses and
 * process id. The constructor expands its key into the word table, so a key set later leaves
 * existing hashers as they were.
 */
#include <driftglow/resource/internal/name_hash.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace driftglow {

namespace {

// b must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int b) { return x << b | x >> (64 - b); }

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};


// True only when all n bytes were filled. Both loops share p and n, so the device supplies just
// what getrandom left missing.
bool fillRandom(void* out, size_t n)
{
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        p += got;
        n -= static_cast<size_t>(got);
    }
    if (n == 0)
        return true;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        p += got;
        n -= static_cast<size_t>(got);
    }
    ::close(fd);
    return n == 0;
}

NameHashKey drawProcessKey()
{
    NameHashKey key;
    if (fillRandom(&key, sizeof key))
        return key;
    // No random source at all (a sandbox that forbids both): the clock and
    // the addresses that layout randomisation moves are still unknown to
    // whoever wrote the archive.
    const uint64_t clock = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t seed[3] = {clock, reinterpret_cast<uintptr_t>(&key), static_cast<uint64_t>(::getpid())};
    const NameHashKey mix{reinterpret_cast<uintptr_t>(&drawProcessKey), clock};
    // The two halves hash messages of different length (24 bytes, then the first 16), so k0 and k1
    // come from separate SipHash inputs.
    return NameHashKey{sipHash(mix, seed, sizeof seed, 2, 4), sipHash(mix, seed, sizeof seed - 8, 2, 4)};
}

const NameHashKey& processKey()
{
    // A static local is initialised once even when threads race here, so they all get the same
    // key.
    static const NameHashKey key = drawProcessKey();
    return key;
}

NameHashKey testKey;
std::atomic<bool> testKeySet{false};

}  // namespace

uint64_t sipHash(const NameHashKey& key, const void* data, size_t n, int compressionRounds, int finalRounds)
{
    SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
               key.k1 ^ 0x7465646279746573ull};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const size_t whole = n - n % 8;
    for (size_t i = 0; i < whole; i += 8) {
        const uint64_t m = loadLe64(p + i);
        s.v3 ^= m;
        for (int r = 0; r < compressionRounds; ++r)
            s.round();
        s.v0 ^= m;
    }
    // The last 0-7 bytes, little-endian, under the length's low byte.
    uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
    if (n > whole) {
        uint8_t tail[8] = {};
        std::memcpy(tail, p + whole, n - whole);
        // The copy into tail keeps the 8-byte load inside bounds. With n = 11, three bytes remain
        // and the mask is 0xFFFFFF, which leaves the length in the top byte alone.
        last |= loadLe64(tail) & ~(~uint64_t{0} << (8 * (n - whole)));
    }
    s.v3 ^= last;
    for (int r = 0; r < compressionRounds; ++r)
        s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    for (int r = 0; r < finalRounds; ++r)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The acquire pairs with the release in setNameHashKeyForTesting: whoever sees the flag set also
// sees the whole testKey.
NameHash::NameHash() : NameHash(testKeySet.load(std::memory_order_acquire) ? testKey : processKey()) {}

NameHash::NameHash(const NameHashKey& k) : key(k)
{
    // SipHash is a pseudo-random function of its key: the words are as
    // unknown to an archive's writer as the key itself.
    for (uint64_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        words[i] = sipHash(k, &i, sizeof i, 2, 4);
}

void setNameHashKeyForTesting(const NameHashKey* key)
{
    // Written before the flag is stored. Null leaves the old testKey in place, unread while the
    // flag is false.
    if (key)
        testKey = *key;
    testKeySet.store(key != nullptr, std::memory_order_release);
}

}  // namespace driftglow
