/*
 * Checks the vector and matrix records by value: arithmetic, memory layout, clamping and random
 * directions. Results that may round go through expectVec or a tolerance, while layout and sign
 * checks compare exactly. The random tests draw from the process-wide rand() state, so each seeds
 * it first and its outcome does not depend on which tests ran before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <driftglow/math/small_records.h>
#include <driftglow/math/vector3.h>

using namespace driftglow;

namespace {

// EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last place, so tests that care
// about the last bit use EXPECT_EQ instead.
void expectVec(const Vector3& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

TEST(Vector3Test, LayoutIsThreeFloatsForGl)
{
    Vector3 v(1, 2, 3);
    const float* p = v;
    EXPECT_EQ(p, &v.x);
    EXPECT_EQ(p[2], 3.0f);
    v[1] = 7;
    EXPECT_EQ(v.y, 7.0f);
}

TEST(Vector3Test, CrossDotAndOperators)
{
    expectVec(cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), 0, 0, 1);
    expectVec(cross(Vector3(0, 0, 1), Vector3(1, 0, 0)), 0, 1, 0);
    // 1*4 + 2*(-5) + 3*6 = 4 - 10 + 18 = 12.
    EXPECT_FLOAT_EQ(dot(Vector3(1, 2, 3), Vector3(4, -5, 6)), 12.0f);

    const Vector3 v(1.5f, -2, 3);
    const Vector3 a = -v, b = v * -1.0f;
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    const Vector3 c = v * 0.3f, d = 0.3f * v;
    EXPECT_EQ(c.x, d.x);
    EXPECT_EQ(c.z, d.z);
    expectVec(Vector3(1, 2, 3) + Vector3(1, 1, 1) - Vector3(0, 0, 3), 2, 3, 1);
}

TEST(Vector3Test, DivideInPlaceDividesEachComponent)
{
    // 1/3 as a multiplier gives a different last bit than three divisions.
    Vector3 v(1.0f, 10.0f, 0.7f);
    v /= 3.0f;
    EXPECT_EQ(v.x, 1.0f / 3.0f);
    EXPECT_EQ(v.y, 10.0f / 3.0f);
    EXPECT_EQ(v.z, 0.7f / 3.0f);
    Vector3 z(1, 0, -1);
    // Division by zero follows IEEE rules: 1/0 gives infinity and 0/0 gives NaN.
    z /= 0.0f;
    EXPECT_TRUE(std::isinf(z.x));
    EXPECT_TRUE(std::isnan(z.y));
}

TEST(Vector3Test, NormalizeAndClamp)
{
    Vector3 v(3, 0, 4);
    Vector3& r = v.normalize();
    EXPECT_EQ(&r, &v);
    expectVec(v, 0.6f, 0, 0.8f);
    EXPECT_FLOAT_EQ(Vector3(3, 0, 4).length(), 5.0f);
    EXPECT_FLOAT_EQ(Vector3(3, 0, 4).lengthSq(), 25.0f);

    Vector3 c(-2, 0.5f, 3);
    c.clamp(0, 1);
    expectVec(c, 0, 0.5f, 1);
    // lo is tested first: with lo > hi a component ends at lo or hi.
    Vector3 inverted(-5, 0.5f, 5);
    // With lo = 1 and hi = 0, -5 and 0.5 are below lo and become 1, while 5 passes lo, exceeds hi
    // and becomes 0.
    inverted.clamp(1, 0);
    expectVec(inverted, 1, 1, 0);
    Vector3 n(NAN, 2, -2);
    // Comparisons with NaN are false, so neither bound replaces it.
    n.clamp(-1, 1);
    EXPECT_TRUE(std::isnan(n.x));
}

TEST(Vector3Test, ConstantsAreReadyBeforeMain)
{
    expectVec(Vector3::zero, 0, 0, 0);
    expectVec(Vector3::one, 1, 1, 1);
    EXPECT_EQ(Vector2::zero.x, 0.0f);
    EXPECT_EQ(Vector2::one.y, 1.0f);
}

TEST(RandomVectorTest, LengthIsTheRequestedOne)
{
    std::srand(1234);
    for (int i = 0; i < 2000; ++i) {
        const Vector3 v = Vector3::getRandomVector(2.0f);
        EXPECT_NEAR(v.length(), 2.0f, 1e-5f);
        EXPECT_LE(std::fabs(v.x), 2.0f);
        const Vector2 w = Vector2::getRandomVector(1.0f);
        EXPECT_NEAR(w.length(), 1.0f, 1e-6f);
    }
    const Vector2 zero = Vector2::getRandomVector(0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
}

TEST(RandomVectorTest, NegativeLengthPointsOppositeTheSample)
{
    std::srand(99);
    const Vector2 a = Vector2::getRandomVector(3.0f);
    // Reseeding replays the same samples, so only the sign of the length differs between a and b.
    std::srand(99);
    const Vector2 b = Vector2::getRandomVector(-3.0f);
    EXPECT_NEAR(b.length(), 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(a.x, -b.x);
    EXPECT_FLOAT_EQ(a.y, -b.y);
}

TEST(RandomVectorTest, ComponentsCoverTheWholeCube)
{
    // r must be uniform over 0..32767 even though glibc's RAND_MAX is 2^31-1:
    // the raw samples then fill [-1, 1] on both sides.
    std::srand(7);
    float lo = 1, hi = -1;
    for (int i = 0; i < 20000; ++i) {
        const Vector3 v = Vector3::getRandomVector(1.0f);
        // Dividing by the largest magnitude undoes the scaling to unit length: x / m reaches -1 or
        // 1 when x is the largest component.
        const float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
        lo = std::fmin(lo, v.x / m);
        hi = std::fmax(hi, v.x / m);
    }
    EXPECT_LT(lo, -0.99f);
    EXPECT_GT(hi, 0.99f);
}

TEST(SmallRecordsTest, LayoutsAndLengths)
{
    EXPECT_FLOAT_EQ(Vector2(3, 4).length(), 5.0f);
    EXPECT_FLOAT_EQ(Vector2(3, 4).lengthSq(), 25.0f);
    const Vector4 v(1, 2, 3, 4);
    const float* p = v;
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[3], 4.0f);
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(i);
    EXPECT_EQ(m[2], &m.m[8]);
    // Row 3, column 1 is element 3 * 4 + 1 = 13.
    EXPECT_EQ(m[3][1], 13.0f);
}

}  // namespace
