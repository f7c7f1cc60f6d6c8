/*
 * Checks the row converters that swap red and blue, first the scalar forms against hand-written
 * bytes, then the SSSE3 and dispatched forms against the scalar ones. The scalar results are the
 * reference for the rest, so a failure in the first test makes the second one meaningless. Both go
 * through one helper that puts guard bytes around the output row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <driftglow/texture/internal/pixel_rows.h>

using namespace driftglow;

namespace {

using Convert = void (*)(const uint8_t*, uint8_t*, int);

// bytesPerPixel is that of the output: bgrToRgbx reads 3 bytes a pixel but needs 4 here. The row
// starts one byte into the vector, so vector stores also meet an odd address.
std::vector<uint8_t> run(Convert f, const std::vector<uint8_t>& in, int n, int bytesPerPixel)
{
    // One guard byte each side shows a write outside the row.
    std::vector<uint8_t> out(static_cast<size_t>(n) * bytesPerPixel + 2, 0xEE);
    f(in.data(), out.data() + 1, n);
    return out;
}

std::vector<uint8_t> noise(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t s = 7;
    for (auto& b : v) {
        // A fixed seed makes failures repeatable. The top byte is taken because the low bits of
        // such a generator repeat after few steps.
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return v;
}

TEST(PixelRowsTest, ScalarFormsSwapRedAndBlue)
{
    const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(run(pixel_rows::bgrToRgbScalar, bgr, 2, 3), (std::vector<uint8_t>{0xEE, 3, 2, 1, 6, 5, 4, 0xEE}));
    const std::vector<uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(run(pixel_rows::bgraToRgbaScalar, bgra, 2, 4),
              (std::vector<uint8_t>{0xEE, 3, 2, 1, 4, 7, 6, 5, 8, 0xEE}));
    EXPECT_EQ(run(pixel_rows::bgrToRgbxScalar, bgr, 2, 4),
              (std::vector<uint8_t>{0xEE, 3, 2, 1, 255, 6, 5, 4, 255, 0xEE}));
}

// Every length around the 16- and 4-pixel steps, so both the vector body
// and the scalar tail are covered; the dispatched call must agree too.
TEST(PixelRowsTest, VectorFormsMatchScalarAtEveryLength)
{
    // Calling the Ssse3 forms directly on a CPU without those instructions would end the process.
    if (!pixel_rows::hasSsse3())
        GTEST_SKIP() << "no SSSE3 on this CPU";
    // Zero must leave both guards untouched; 100 is six 16-pixel steps and one of 4.
    for (int n = 0; n <= 100; ++n) {
        const auto bgr = noise(static_cast<size_t>(n) * 3);
        const auto expected3 = run(pixel_rows::bgrToRgbScalar, bgr, n, 3);
        EXPECT_EQ(run(pixel_rows::bgrToRgbSsse3, bgr, n, 3), expected3) << n << " pixels";
        EXPECT_EQ(run(pixel_rows::bgrToRgb, bgr, n, 3), expected3) << n << " pixels";
        const auto bgra = noise(static_cast<size_t>(n) * 4);
        const auto expected4 = run(pixel_rows::bgraToRgbaScalar, bgra, n, 4);
        EXPECT_EQ(run(pixel_rows::bgraToRgbaSsse3, bgra, n, 4), expected4) << n << " pixels";
        EXPECT_EQ(run(pixel_rows::bgraToRgba, bgra, n, 4), expected4) << n << " pixels";
        const auto expectedX = run(pixel_rows::bgrToRgbxScalar, bgr, n, 4);
        EXPECT_EQ(run(pixel_rows::bgrToRgbxSsse3, bgr, n, 4), expectedX) << n << " pixels";
        EXPECT_EQ(run(pixel_rows::bgrToRgbx, bgr, n, 4), expectedX) << n << " pixels";
    }
}

}  // namespace
