/*
 * Tests the 3x3 matrix type and its builders for rotation, mirroring and scaling. The sample
 * matrix has nine different entries, so swapped rows or columns show up. expectNear allows for
 * rounding, while expectSame demands equal floats and serves where both sides do the same
 * arithmetic or the values are exact in binary.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <driftglow/math/matrix3.h>

using namespace driftglow;

namespace {

void expectNear(const Matrix3& a, const Matrix3& b, float eps = 1e-6f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

void expectSame(const Matrix3& a, const Matrix3& b)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(a.m[i], b.m[i]) << "element " << i;
}

Matrix3 sample()
{
    Matrix3 m;
    const float v[9] = {2, -1, 0.5f, 3, 4, -2, 1, 0.25f, 5};
    for (int i = 0; i < 9; ++i)
        m.m[i] = v[i];
    return m;
}

TEST(Matrix3Test, ConstructionAndRowAccess)
{
    const Matrix3 d(2.0f);
    EXPECT_EQ(d[1][1], 2.0f);
    EXPECT_EQ(d[0][1], 0.0f);
    const Matrix3 cols(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9));
    // The vectors become columns, so row 0 reads 1, 4, 7.
    EXPECT_EQ(cols[0][1], 4.0f);
    EXPECT_EQ(cols[2][0], 3.0f);
    const Vector3 c0 = cols * Vector3(1, 0, 0), c1 = cols * Vector3(0, 1, 0), c2 = cols * Vector3(0, 0, 1);
    EXPECT_EQ(c0.y, 2.0f);
    EXPECT_EQ(c1.z, 6.0f);
    EXPECT_EQ(c2.x, 7.0f);
    Matrix3 a = sample();
    a = 3.0f;
    expectSame(a, Matrix3(3.0f));
}

TEST(Matrix3Test, AxisRotationsAndTheGeneralRotationAgree)
{
    for (float t : {0.0f, 0.3f, 1.2f, -2.5f}) {
        expectNear(rotate(Vector3(1, 0, 0), t), rotateX(t));
        expectNear(rotate(Vector3(0, 1, 0), t), rotateY(t));
        expectNear(rotate(Vector3(0, 0, 1), t), rotateZ(t));
    }
    const Vector3 v = rotateZ(1.5707964f) * Vector3(1, 0, 0);
    EXPECT_NEAR(v.x, 0, 1e-6f);
    // A positive quarter turn about z takes x to -y, the reverse of the right-hand rule.
    EXPECT_NEAR(v.y, -1, 1e-6f);
    const Vector3 w = rotateX(1.5707964f) * Vector3(0, 1, 0);
    EXPECT_NEAR(w.z, -1, 1e-6f);
}

TEST(Matrix3Test, EulerOrderIsZThenYThenX)
{
    expectSame(rotateEuler(0, 0, 0), identity());
    expectNear(rotateEuler(0.7f, 0, 0), rotateY(0.7f));
    expectNear(rotateEuler(0, 0.7f, 0), rotateX(0.7f));
    expectNear(rotateEuler(0, 0, 0.7f), rotateZ(0.7f));
    const float a = 0.4f, b = -0.9f, c = 1.3f;
    // The first angle is about y, the second about x, the third about z. On a column vector the
    // rightmost factor, x, acts first.
    expectSame(rotateEuler(a, b, c), rotateZ(c) * rotateY(a) * rotateX(b));
    const Matrix3 wrong = rotateX(b) * rotateY(a) * rotateZ(c);
    float diff = 0;
    for (int i = 0; i < 9; ++i)
        diff = std::fmax(diff, std::fabs(wrong.m[i] - rotateEuler(a, b, c).m[i]));
    // Without this gap the check above could not tell the two orders apart.
    EXPECT_GT(diff, 0.1f);
}

TEST(Matrix3Test, DeterminantInverseTranspose)
{
    EXPECT_NEAR(rotateEuler(0.3f, 1.1f, -0.4f).det(), 1.0f, 1e-6f);
    EXPECT_EQ(mirrorX().det(), -1.0f);
    EXPECT_EQ(mirrorY().det(), -1.0f);
    EXPECT_EQ(mirrorZ().det(), -1.0f);
    // Cofactors along row 0: 41 + 17 - 1.625 = 56.375.
    EXPECT_NEAR(sample().det(), 2 * (20 + 0.5f) + 1 * (15 + 2) + 0.5f * (0.75f - 4), 1e-5f);

    Matrix3 r = rotateEuler(0.3f, 1.1f, -0.4f), rt = r;
    // A rotation's inverse is its transpose; rt is a separate copy, so inverting r in place leaves
    // it alone.
    expectNear(r.invert(), rt.transpose());

    Matrix3 m = sample(), inv = sample();
    inv.invert();
    expectNear(m * inv, identity(), 1e-6f);
    expectNear(inv * m, identity(), 1e-6f);

    Matrix3 singular(0.0f);
    singular.invert();
    // A zero determinant shows up as infinite or NaN elements, not as an error.
    EXPECT_FALSE(std::isfinite(singular.m[0]));
}

TEST(Matrix3Test, ArithmeticInPlaceAndFree)
{
    Matrix3 a = sample();
    Matrix3 b = a;
    b *= rotateZ(0.5f);
    expectSame(b, sample() * rotateZ(0.5f));
    Matrix3 alias = sample();
    // The destination is also both operands, so the product must be complete before it is stored.
    alias = alias * alias;
    expectSame(alias, sample() * sample());

    Matrix3 half = sample(), byTwo = sample();
    half *= 0.5f;
    byTwo /= 2.0f;
    // Exact, because 0.5 and 2 are powers of two.
    expectSame(half, byTwo);
    expectSame(sample() * 0.5f, 0.5f * sample());
    expectSame(sample() + sample() - sample(), sample());

    Matrix3 inf = sample();
    inf /= 0.0f;
    EXPECT_TRUE(std::isinf(inf.m[0]));
    expectSame(scale(Vector3(2, 3, 4)) * identity(), scale(Vector3(2, 3, 4)));
}

TEST(Matrix3Test, ToMatrix4PutsRowsWhereGlKeepsColumns)
{
    float out[16];
    identity().toMatrix4(out, Vector3(1, 2, 3));
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    sample().toMatrix4(out);
    // Row r starts at out[4 * r], so sample's [0][1] lands in out[1] and its [1][0] in out[4].
    // With no translation argument out[12] is 0.
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[4], 3.0f);
    EXPECT_EQ(out[12], 0.0f);
    sample().toMatrix4(nullptr);  // no write, no crash
}

}  // namespace
