#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/data_buffer.h>
#include "tests/support/archive_writers.h"
#include "tests/support/asan.h"

using namespace driftglow;

#ifdef DRIFTGLOW_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t big = size_t{1} << 20;

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override { block_pool::trim(); }
    void TearDown() override { block_pool::trim(); }
};

TEST_F(BlockPoolTest, ReleasedLargeBlockIsHandedOutAgain)
{
    void* a = block_pool::allocate(big);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    block_pool::release(a);
    EXPECT_GE(block_pool::cachedBytes(), big);
    // A slightly smaller request takes the same block.
    void* b = block_pool::allocate(big - 100);
    EXPECT_EQ(b, a);
    EXPECT_EQ(block_pool::cachedBytes(), 0u);
    block_pool::release(b);
}

TEST_F(BlockPoolTest, SmallBlocksAreNotKept)
{
    void* a = block_pool::allocate(block_pool::minCachedBlock / 2);
    ASSERT_NE(a, nullptr);
    block_pool::release(a);
    EXPECT_EQ(block_pool::cachedBytes(), 0u);
    block_pool::release(nullptr);
}

TEST_F(BlockPoolTest, KeepsNoMoreThanItsLimit)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(block_pool::allocate(block_pool::maxCachedBytes / 3));
    for (void* b : blocks)
        block_pool::release(b);
    EXPECT_LE(block_pool::cachedBytes(), block_pool::maxCachedBytes);
    EXPECT_GT(block_pool::cachedBytes(), 0u);
    block_pool::trim();
    EXPECT_EQ(block_pool::cachedBytes(), 0u);
}

TEST_F(BlockPoolTest, ZeroedBlockIsZeroEvenWhenReused)
{
    auto* a = static_cast<unsigned char*>(block_pool::allocate(big));
    std::memset(a, 0xAB, big);
    block_pool::release(a);
    auto* b = static_cast<unsigned char*>(block_pool::allocateZeroed(big));
    ASSERT_EQ(b, a);
    EXPECT_EQ(std::vector<unsigned char>(b, b + big), std::vector<unsigned char>(big, 0));
    block_pool::release(b);
}

// A buffer read into a reused block holds exactly the new file: nothing of
// the bigger file before it shows past the end.
TEST_F(BlockPoolTest, SmallerFileInReusedBlockEndsAtItsOwnLength)
{
    TempDir dir;
    const std::string large(big + 5000, 'L');
    const std::string small(big - 3000, 's');
    {
        DataBuffer first(writeFile(dir / "large.bin", large));
        ASSERT_EQ(first.getLength(), static_cast<int>(large.size()));
    }
    ASSERT_GE(block_pool::cachedBytes(), large.size());
    DataBuffer second(writeFile(dir / "small.bin", small));
    ASSERT_EQ(second.getLength(), static_cast<int>(small.size()));
    EXPECT_EQ(block_pool::cachedBytes(), 0u);  // it took the kept block
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.getPtr(0)), small.size()), small);
    EXPECT_EQ(second.getPtr(second.getLength()), nullptr);
    second.seekAbs(second.getLength());
    EXPECT_EQ(second.getByte(), -1);
    EXPECT_EQ(second.getBytes(std::vector<char>(10).data(), 10), -1);
}

// Small blocks are kept as well, apart from the large ones: a 256x256
// BMP's file (196,662 bytes) and texture (196,608) share one size, and a run
// of small loads leaves the kept large blocks where they are.
TEST_F(BlockPoolTest, SmallBlocksAreKeptApartFromLargeOnes)
{
    void* large = block_pool::allocate(big);
    block_pool::release(large);
    void* file = block_pool::allocate(196662);
    ASSERT_NE(file, nullptr);
    block_pool::release(file);
    void* texture = block_pool::allocate(196608);
    EXPECT_EQ(texture, file);
    for (int i = 0; i < 20; ++i) {
        void* a = block_pool::allocate(20000 + 9000 * i);
        void* b = block_pool::allocate(20000 + 9000 * i);
        block_pool::release(a);
        block_pool::release(b);
    }
    block_pool::release(texture);
    EXPECT_EQ(block_pool::allocate(big), large);
    block_pool::release(large);
    // A small request does not take a block more than twice its size.
    void* roomy = block_pool::allocate(200000);
    block_pool::release(roomy);
    void* little = block_pool::allocate(20000);
    EXPECT_NE(little, roomy);
    block_pool::release(little);
}

// The kernel's flags on the mapping that holds p, from /proc/self/smaps.
std::string mappingFlags(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' '))
            inside = start <= at && at < end;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

// Huge pages only for blocks written in one sweep: scattered rows would
// fault 2 MiB for each row they touch.
TEST_F(BlockPoolTest, HugePagesOnlyForBlocksFilledInOneSweep)
{
    const size_t size = size_t{24} << 20;
    void* sweep = block_pool::allocate(size, block_pool::Fill::Sweep);
    void* scattered = block_pool::allocate(size, block_pool::Fill::Scattered);
    ASSERT_TRUE(sweep && scattered);
    const std::string sweepFlags = mappingFlags(static_cast<char*>(sweep) + (size_t{8} << 20));
    const std::string scatteredFlags = mappingFlags(static_cast<char*>(scattered) + (size_t{8} << 20));
    ASSERT_FALSE(sweepFlags.empty());
    EXPECT_NE(sweepFlags.find(" hg"), std::string::npos) << sweepFlags;
    EXPECT_EQ(scatteredFlags.find(" hg"), std::string::npos) << scatteredFlags;
    EXPECT_NE(scatteredFlags.find(" nh"), std::string::npos) << scatteredFlags;
    block_pool::release(sweep);
    block_pool::release(scattered);
}

// A tail is room after the request that the block always has, fresh or
// reused: a kept block that holds the request but not its tail is not
// handed out for it. It is not the caller's: under ASan it is poisoned.
TEST_F(BlockPoolTest, TailFollowsEveryRequest)
{
    const struct {
        const char* name;
        size_t bytes;
    } sizes[] = {
        {"tiny", 12},
        {"small, a granule exactly", 5 * 4096},
        {"large, a granule exactly", 9 * 65536},
    };
    for (const auto& c : sizes)
        for (bool reused : {false, true}) {
            block_pool::trim();
            if (reused)
                block_pool::release(block_pool::allocate(c.bytes));
            auto* p = static_cast<unsigned char*>(block_pool::allocate(c.bytes, block_pool::Fill::Sweep, 4));
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_GE(block_pool::capacity(p), c.bytes + 4) << c.name << (reused ? ", reused" : "");
            p[c.bytes - 1] = 1;
#ifdef DRIFTGLOW_TEST_ASAN
            EXPECT_TRUE(__asan_address_is_poisoned(p + c.bytes)) << c.name;
#endif
            block_pool::release(p);
        }
    // Without a tail, a request that fills its granules is held exactly.
    void* exact = block_pool::allocate(9 * 65536);
    EXPECT_EQ(block_pool::capacity(exact), 9u * 65536);
    block_pool::release(exact);
    EXPECT_EQ(block_pool::allocate(16, block_pool::Fill::Sweep, block_pool::maxRequest + 1), nullptr);
    auto* zeroed = static_cast<unsigned char*>(block_pool::allocateZeroed(100, 4));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_GE(block_pool::capacity(zeroed), 104u);
    EXPECT_EQ(std::vector<unsigned char>(zeroed, zeroed + 100), std::vector<unsigned char>(100, 0));
    block_pool::release(zeroed);
}

// Sizes near the top of size_t: the rounding must not wrap to a tiny block.
TEST_F(BlockPoolTest, AbsurdSizesFail)
{
    for (const size_t bytes : {SIZE_MAX, SIZE_MAX - 65568, SIZE_MAX - 65536 - 4096, block_pool::maxRequest + 1}) {
        EXPECT_EQ(block_pool::allocate(bytes), nullptr) << bytes;
        EXPECT_EQ(block_pool::allocateZeroed(bytes), nullptr) << bytes;
    }
}

// A kept block released again would be handed out twice.
TEST_F(BlockPoolTest, SecondReleaseAborts)
{
    EXPECT_DEATH(
        {
            void* a = block_pool::allocate(big);
            block_pool::release(a);
            block_pool::release(a);
        },
        "block_pool: block 0x[0-9a-f]+ released twice");
    EXPECT_DEATH(
        {
            char notOurs[64] = {};
            block_pool::release(notOurs + 32);
        },
        "not one of the pool's");
}

#ifdef DRIFTGLOW_TEST_ASAN
// Under AddressSanitizer every byte the caller may not touch is poisoned: the
// rounding slack of a fresh or a reused block, and a kept block whole. A
// small block that went back to malloc and is released again is a
// use-after-free.
TEST_F(BlockPoolTest, SanitizerSeesEveryForbiddenByte)
{
    const struct {
        const char* name;
        size_t bytes;
        bool reused;
    } slack[] = {
        {"fresh small block", 20000, false},
        {"reused small block", 20000, true},
        {"fresh large block", 301 * 300 * 3, false},
        {"reused large block", 301 * 300 * 3, true},
    };
    for (const auto& c : slack) {
        block_pool::trim();
        if (c.reused)
            block_pool::release(block_pool::allocate(c.bytes + 100));
        auto* p = static_cast<volatile unsigned char*>(block_pool::allocate(c.bytes));
        ASSERT_NE(p, nullptr) << c.name;
        p[c.bytes - 1] = 1;
        EXPECT_DEATH(p[c.bytes] = 1, "use-after-poison") << c.name;
        block_pool::release(const_cast<unsigned char*>(p));
    }
    auto* kept = static_cast<volatile unsigned char*>(block_pool::allocate(big));
    block_pool::release(const_cast<unsigned char*>(kept));
    EXPECT_DEATH(kept[10] = 1, "use-after-poison");
    EXPECT_DEATH(
        {
            void* small = block_pool::allocate(100);
            block_pool::release(small);
            block_pool::release(small);
        },
        "heap-use-after-free");
}
#else
TEST_F(BlockPoolTest, SanitizerSeesEveryForbiddenByte)
{
    GTEST_SKIP() << "poisoned bytes are seen only under AddressSanitizer (scripts/test.sh --sanitize)";
}
#endif

}  // namespace
