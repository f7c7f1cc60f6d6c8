/*
 * Checks that the checked add, multiply and subtract return whether the exact result fits the
 * output's type, and write the output only when it does. The first test stays in uint64_t and
 * works through a table around both ends of the range. The second mixes operand and result types.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include <driftglow/core/internal/checked_math.h>

using namespace driftglow;

namespace {

TEST(CheckedMathTest, ResultsThatDoNotFitAreRefusedAndLeaveTheOutputAlone)
{
    struct Case {
        const char* what;
        bool (*op)(uint64_t, uint64_t, uint64_t&);
        uint64_t a, b;
        bool fits;
        uint64_t result;
    };
    const Case cases[] = {
        {"add", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedAdd(a, b, r); }, 2, 3, true, 5},
        {"add at the top", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedAdd(a, b, r); }, UINT64_MAX - 1, 1,
         true, UINT64_MAX},
        {"add past the top", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedAdd(a, b, r); }, UINT64_MAX, 1,
         false, 0},
        {"mul", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedMul(a, b, r); }, 1032, 1u << 20, true,
         uint64_t{1032} << 20},
        {"mul past the top", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedMul(a, b, r); }, uint64_t{1} << 32,
         uint64_t{1} << 32, false, 0},
        {"sub", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedSub(a, b, r); }, 5, 3, true, 2},
        {"sub below zero", [](uint64_t a, uint64_t b, uint64_t& r) { return checkedSub(a, b, r); }, 3, 5, false, 0},
    };
    for (const Case& c : cases) {
        // 77 is the result of no case, so a refused operation that still wrote its output would be
        // caught.
        uint64_t r = 77;
        EXPECT_EQ(c.op(c.a, c.b, r), c.fits) << c.what;
        EXPECT_EQ(r, c.fits ? c.result : 77) << c.what;
    }
}

// The type of the result decides, whatever the operands' types: an unsigned
// length past INT64_MAX does not fit a file offset.
TEST(CheckedMathTest, TheResultTypeDecides)
{
    int64_t offset = 0;
    // In 64-bit unsigned arithmetic this sum wraps to 0, which would seem to fit; the true sum
    // does not.
    EXPECT_FALSE(checkedAdd(uint64_t{1}, SIZE_MAX, offset));
    EXPECT_FALSE(checkedAdd(uint64_t{INT64_MAX}, size_t{1}, offset));
    EXPECT_TRUE(checkedAdd(uint64_t{INT64_MAX - 1}, size_t{1}, offset));
    EXPECT_EQ(offset, INT64_MAX);
    uint32_t narrow = 0;
    // 65536 * 65536 is 2^32, one more than the type holds, while 65535 * 65537 is 2^32 - 1, its
    // largest value.
    EXPECT_FALSE(checkedMul(65536, 65536, narrow));
    EXPECT_TRUE(checkedMul(65535, 65537, narrow));
    EXPECT_EQ(narrow, UINT32_MAX);
    int small = 0;
    // The true result is -1: out of range for an unsigned output, fine for an int, although the
    // operands are unsigned in both calls.
    EXPECT_FALSE(checkedSub(0u, 1u, narrow));
    EXPECT_TRUE(checkedSub(0u, 1u, small));
    EXPECT_EQ(small, -1);
}

}  // namespace
