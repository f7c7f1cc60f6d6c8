#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <driftglow/resource/internal/name_hash.h>
#include <driftglow/resource/internal/name_index.h>

using namespace driftglow;

namespace {

constexpr NameHashKey craftKey{0x0123456789abcdefull, 0xfedcba9876543210ull};
constexpr NameHashKey otherKey{0x5555aaaa5555aaaaull, 0x0f0f0f0ff0f0f0f0ull};

// Names that all start at the same slot of a table of `slots` slots under
// craftKey: what a writer who knew the key could make.
std::vector<std::string> collidingNames(size_t count, size_t slots, const std::string& stem = "textures/n")
{
    const NameHash hash(craftKey);
    std::vector<std::string> names;
    for (uint64_t i = 0; names.size() < count; ++i) {
        std::string name = stem + std::to_string(i) + ".bmp";
        if ((hash(name) & (slots - 1)) == 7)
            names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> ordinaryNames(size_t count, const std::string& stem = "textures/n")
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back(stem + "member" + std::to_string(i) + ".bmp");
    return names;
}

struct Probes {
    size_t build = 0;
    size_t lookups = 0;
};

Probes probe(const NameHashKey& key, const std::vector<std::string>& names)
{
    setNameHashKeyForTesting(&key);
    NameIndex index;
    setNameHashKeyForTesting(nullptr);
    auto nameOf = [&](size_t i) { return std::string_view(names[i]); };
    Probes p;
    p.build = index.build(names.size(), nameOf);
    for (size_t i = 0; i < names.size(); ++i) {
        size_t n = 0;
        EXPECT_EQ(index.find(names[i], nameOf, &n), i) << names[i];
        p.lookups += n;
    }
    return p;
}

}  // namespace

// The published SipHash-2-4 vectors (key 00..0f, message 00..n-1) check the
// rounds that the 1-3 variant of the index shares.
TEST(NameHashTest, SipHashMatchesPublishedVectors)
{
    const NameHashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    uint8_t message[16];
    for (int i = 0; i < 16; ++i)
        message[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(sipHash(key, message, 0, 2, 4), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(sipHash(key, message, 1, 2, 4), 0x74f839c593dc67fdull);
    EXPECT_EQ(sipHash(key, message, 8, 2, 4), 0x93f5f5799a932462ull);
    EXPECT_EQ(sipHash(key, message, 15, 2, 4), 0xa129ca6149be45e5ull);
}

TEST(NameHashTest, KeyIsTakenWhenTheHasherIsMadeAndDiffersPerProcessFromFixedOnes)
{
    const NameHash processA;
    const NameHash processB;
    EXPECT_EQ(processA("oak.bmp"), processB("oak.bmp"));
    setNameHashKeyForTesting(&craftKey);
    const NameHash fixed;
    setNameHashKeyForTesting(nullptr);
    EXPECT_EQ(fixed("oak.bmp"), NameHash(craftKey)("oak.bmp"));
    EXPECT_NE(fixed("oak.bmp"), processA("oak.bmp"));
    EXPECT_EQ(NameHash()("oak.bmp"), processA("oak.bmp"));
    EXPECT_NE(NameHash(craftKey)("oak.bmp"), NameHash(otherKey)("oak.bmp"));
}

// Under the key they were made for, the names put every insertion at the
// end of one growing run (quadratic work); under any other key, as a
// random process key is, they cost no more than ordinary names.
TEST(NameIndexTest, NamesCraftedForOneKeyDoNotCollideUnderAnother)
{
    // Short names, and names about as long as the multilinear hash takes
    // (128 bytes), some hashed by it and some by SipHash.
    for (const std::string& stem : {std::string("textures/n"), std::string(118, 'd') + "/n"}) {
        SCOPED_TRACE(stem.size());
        constexpr size_t count = 1000;
        const std::vector<std::string> crafted = collidingNames(count, 2048, stem);
        const std::vector<std::string> ordinary = ordinaryNames(count, stem);

        const Probes flooded = probe(craftKey, crafted);
        EXPECT_EQ(flooded.build, count * (count + 1) / 2);
        EXPECT_EQ(flooded.lookups, count * (count + 1) / 2);

        const Probes craftedElsewhere = probe(otherKey, crafted);
        const Probes plain = probe(otherKey, ordinary);
        EXPECT_LE(craftedElsewhere.build, 2 * plain.build);
        EXPECT_LE(craftedElsewhere.lookups, 2 * plain.lookups);
        // A half-full table: well under two slots per name on average.
        EXPECT_LT(craftedElsewhere.build, 2 * count);
        EXPECT_LT(plain.build, 2 * count);
    }
}

// Every byte of a name counts, and so does its length: names of zeros of
// every length, and a name with any one byte changed, all hash apart (a
// tie of 32 bits would be a 1 in 2^32 chance for any one pair).
TEST(NameHashTest, EveryByteAndTheLengthChangeTheHash)
{
    const NameHash hash(craftKey);
    std::vector<uint64_t> seen;
    for (size_t n = 0; n <= 140; ++n)
        seen.push_back(hash(std::string(n, '\0')));
    const std::string base(140, 'a');
    for (size_t n : {size_t{5}, size_t{23}, size_t{128}, size_t{140}})
        for (size_t at = 0; at < n; ++at) {
            std::string changed = base.substr(0, n);
            changed[at] = 'b';
            seen.push_back(hash(changed));
        }
    for (uint64_t h : seen)
        EXPECT_LT(h, uint64_t{1} << 32);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(NameIndexTest, RepeatedNameFindsItsLastPositionAndAbsentNamesAreNotFound)
{
    const std::vector<std::string> names = {"a", "b", "a", "c", "a"};
    auto nameOf = [&](size_t i) { return std::string_view(names[i]); };
    NameIndex index;
    EXPECT_EQ(index.find("a", nameOf), NameIndex::npos);
    index.build(names.size(), nameOf);
    EXPECT_EQ(index.find("a", nameOf), 4u);
    EXPECT_EQ(index.find("b", nameOf), 1u);
    EXPECT_EQ(index.find("c", nameOf), 3u);
    EXPECT_EQ(index.find("d", nameOf), NameIndex::npos);
    EXPECT_EQ(index.find("", nameOf), NameIndex::npos);
    EXPECT_EQ(index.slotCount(), 16u);
}
