#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/data_buffer.h>
#include "tests/support/archive_writers.h"

using namespace driftglow;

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

}  // namespace
