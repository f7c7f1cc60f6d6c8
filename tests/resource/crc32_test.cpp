#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <vector>

#include <driftglow/resource/internal/crc32.h>

using namespace driftglow;

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

}  // namespace

// Against libdeflate: every length around the block sizes where the wide
// folding starts and ends, at every alignment of a 64-byte line, continuing
// a CRC or from the start, with the copy the same bytes.
TEST(Crc32Test, MatchesLibdeflateAtEveryLengthAndAlignment)
{
    const std::vector<uint8_t> data = noise(70000, 99);
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 1300; n += 1)
        lengths.push_back(n);
    for (size_t n : {2047, 2048, 2049, 4095, 4096, 4352, 65536, 65537, 69000})
        lengths.push_back(n);
    for (size_t n : lengths)
        for (size_t offset : {size_t{0}, size_t{1}, size_t{13}, size_t{63}})
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                if (offset + n > data.size())
                    continue;
                const uint8_t* p = data.data() + offset;
                const uint32_t want = static_cast<uint32_t>(libdeflate_crc32(start, p, n));
                ASSERT_EQ(crc32(start, p, n), want) << n << " at " << offset;
                std::vector<uint8_t> out(n + 2, 0xA5);
                ASSERT_EQ(copyWithCrc32(out.data() + 1, p, n, start), want) << n << " at " << offset;
                ASSERT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end() - 1), std::vector<uint8_t>(p, p + n));
                ASSERT_EQ(out.front(), 0xA5);
                ASSERT_EQ(out.back(), 0xA5);
            }
}
