/*
 * Tests quaternions, planes, affine transforms and the camera functions that use them. Quaternion
 * results are often checked by turning them into matrices or by comparing them with a product of
 * simpler quaternions. Tests aimed at one branch use inputs small enough to follow by hand. The
 * camera tests then feed quaternions, reflections and transforms into a Camera and compare
 * position, frame and handedness.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <driftglow/math/camera.h>
#include <driftglow/math/quaternion.h>

using namespace driftglow;

namespace {

const float pi = static_cast<float>(M_PI);

void expectNear(const Matrix3& a, const Matrix3& b, float eps = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

void expectNear(const Quaternion& a, const Quaternion& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
    EXPECT_NEAR(a.w, b.w, eps);
}

void expectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

Matrix3 diagonal(float a, float b, float c)
{
    Matrix3 m(0.0f);
    m[0][0] = a;
    m[1][1] = b;
    m[2][2] = c;
    return m;
}

TEST(QuaternionTest, AxisAngleTurnsOppositeToTheAxisBuilders)
{
    for (float t : {0.3f, 1.2f, -2.0f}) {
        // The quaternion turns by the right-hand rule, while rotateX, rotateY and rotateZ turn the
        // other way, hence -t.
        expectNear(Quaternion(t, Vector3(1, 0, 0)).toMatrix(), rotateX(-t));
        expectNear(Quaternion(t, Vector3(0, 1, 0)).toMatrix(), rotateY(-t));
        expectNear(Quaternion(t, Vector3(0, 0, 1)).toMatrix(), rotateZ(-t));
    }
    expectNear(Quaternion(0, Vector3(0, 0, 1)), Quaternion(0, 0, 0, 1), 0);
    expectNear(Quaternion(pi / 2, Vector3(0, 0, 1)).rotate(Vector3(1, 0, 0)), Vector3(0, 1, 0));
    expectNear(Quaternion(0, 0, 0, 1).rotate(Vector3(3, -2, 5)), Vector3(3, -2, 5), 0);
    const Quaternion q(0.7f, Vector3(0, 0.6f, 0.8f));
    expectNear(q.toMatrix() * Vector3(1, 2, 3), q.rotate(Vector3(1, 2, 3)));
}

TEST(QuaternionTest, ThreeAnglesAreZThenYThenX)
{
    expectNear(Quaternion(0.0f, 0.0f, 0.0f), Quaternion(0, 0, 0, 1), 0);
    expectNear(Quaternion(0.5f, 0.0f, 0.0f), Quaternion(0.5f, Vector3(1, 0, 0)));
    expectNear(Quaternion(0.0f, 0.5f, 0.0f), Quaternion(0.5f, Vector3(0, 1, 0)));
    expectNear(Quaternion(0.0f, 0.0f, 0.5f), Quaternion(0.5f, Vector3(0, 0, 1)));
    const float a = 0.3f, b = -0.8f, c = 1.1f;
    // Here the angles come in the order x, y, z, unlike rotateEuler, whose first angle is about y.
    expectNear(Quaternion(a, b, c), Quaternion(c, Vector3(0, 0, 1)) * Quaternion(b, Vector3(0, 1, 0)) *
                                        Quaternion(a, Vector3(1, 0, 0)));
}

TEST(QuaternionTest, MatrixRoundTripInEveryBranch)
{
    // Rows (0 1 0), (0 0 1), (1 0 0): a rotation with nothing on the diagonal.
    const Matrix3 permutation(Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, 1, 0));
    ASSERT_EQ(permutation[0][0] + permutation[1][1] + permutation[2][2], 0.0f);
    // A trace of exactly 0 belongs to the branch that goes by the diagonal. There s = sqrt(0 - 0 +
    // 1) = 1, so x = 0.5 and w = (0 - 1) * 0.5 = -0.5. The usual formula for a positive trace, w =
    // 0.5 * sqrt(trace + 1), would give +0.5, so the sign shows which branch ran.
    expectNear(Quaternion(permutation), Quaternion(0.5f, 0.5f, 0.5f, -0.5f), 0);
    const struct {
        const char* branch;
        Matrix3 m;
    } cases[] = {
        {"trace > 0", rotateEuler(0.3f, -0.5f, 0.9f)},
        {"largest diagonal in row 0", rotateX(pi)},
        {"largest diagonal in row 1", rotateY(pi)},
        {"largest diagonal in row 2", rotateZ(pi)},
        {"trace exactly 0", permutation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.branch);
        expectNear(Quaternion(c.m).toMatrix(), c.m);
        expectNear(Quaternion(c.m.m).toMatrix(), c.m);
    }
    // Which row the trace <= 0 branch starts from shows in the component set first.
    const Quaternion z = Quaternion(diagonal(-1, -1, 1));  // picks i = 2
    // s = sqrt(1 - (-1 - 1) + 1) = 2, and half of it goes into z.
    EXPECT_FLOAT_EQ(z.z, 1.0f);
    EXPECT_FLOAT_EQ(z.x, 0.0f);
    const Quaternion x = Quaternion(diagonal(1, -1, -1));  // picks i = 0
    EXPECT_FLOAT_EQ(x.x, 1.0f);
    // A tie between rows 0 and 1 keeps row 0: s = sqrt(m00 - (m11 + m22) + 1).
    const Quaternion tie = Quaternion(diagonal(0, 0, -1));
    // s = sqrt(0 - (0 - 1) + 1) = sqrt 2, so x is about 0.707; starting from row 1 would put that
    // value in y instead.
    EXPECT_FLOAT_EQ(tie.x, std::sqrt(2.0f) * 0.5f);
    EXPECT_FLOAT_EQ(tie.y, 0.0f);
}

TEST(QuaternionTest, RebuildW)
{
    // The w passed in, 7 or -3, is ignored. For x = 0.6, w = sqrt(1 - 0.36) = 0.8. For x = 2 the
    // squared length is 4, so x becomes 2 / 4 = 0.5 and w becomes 0, which is not a unit
    // quaternion.
    const struct {
        Quaternion in, out;
    } cases[] = {
        {{0.6f, 0, 0, 7}, {0.6f, 0, 0, 0.8f}},
        {{1, 0, 0, 7}, {1, 0, 0, 0}},
        {{2, 0, 0, 7}, {0.5f, 0, 0, 0}},  // divided by the squared length, not the length
        {{0, 0, 0, -3}, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        Quaternion q = c.in;
        EXPECT_EQ(&q.rebuildW(), &q);
        expectNear(q, c.out);
    }
}

TEST(QuaternionTest, SlerpBranches)
{
    const Quaternion q1(0.3f, Vector3(0, 0, 1)), q2(1.4f, Vector3(0.6f, 0.8f, 0));
    expectNear(slerp(q1, q2, 0), q1);
    expectNear(slerp(q1, q2, 1), q2);
    const Quaternion mid = slerp(Quaternion(0, Vector3(0, 0, 1)), Quaternion(1.0f, Vector3(0, 0, 1)), 0.5f);
    expectNear(mid, Quaternion(0.5f, Vector3(0, 0, 1)));
    for (float t : {0.0f, 0.25f, 1.0f}) {
        // With equal ends the angle is 0, and the usual division by its sine would be 0 / 0.
        const Quaternion same = slerp(q2, q2, t);  // nearly equal: a straight blend
        expectNear(same, q2);
    }
    const Quaternion minus(-q1.x, -q1.y, -q1.z, -q1.w);
    expectNear(slerp(q1, minus, 0), q1);
    // Opposite ends fix no plane to turn in, so slerp heads for a quaternion perpendicular to q1:
    // x*y - y*x + z*w - w*z = 0. At t = 1 the result is that quaternion, not minus.
    expectNear(slerp(q1, minus, 1), Quaternion(q1.y, -q1.x, q1.w, -q1.z));
    // No sign flip: q and -q are the same rotation but the longer arc is taken.
    const Quaternion longer = slerp(Quaternion(0, 0, 0, 1), Quaternion(0, 0, -0.6f, -0.8f), 0.5f);
    // The dot product is -0.8, an angle of about 143 degrees; half of it gives w = cos 71.6
    // degrees, about 0.32.
    EXPECT_LT(longer.w, 0.5f);  // the short arc would give 0.95
}

TEST(QuaternionTest, ToMatrix4Layout)
{
    float out[16];
    Quaternion(0, 0, 0, 1).toMatrix4(out);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], identity[i]) << i;
    Quaternion(0.4f, Vector3(1, 0, 0)).toMatrix4(out);
    // Index 6 is 4 * 1 + 2, so rows are stored one after another, as in Matrix3::toMatrix4.
    EXPECT_NEAR(out[6], Quaternion(0.4f, Vector3(1, 0, 0)).toMatrix()[1][2], 1e-7f);
    Quaternion(0, 0, 0, 1).toMatrix4(nullptr);
}

TEST(PlaneAndTransformTest, ReflectionsAndMaps)
{
    // The plane z = 1, stored as dot(n, p) + dist = 0. The point at z = 3 is 2 above it and moves
    // down by 4 to z = -1.
    const Plane z1(Vector3(0, 0, 1), -1);
    Vector3 p(0, 0, 3), on(5, 7, 1), up(0, 0, 1), across(1, 0, 0);
    EXPECT_EQ(&z1.reflectPoint(p), &p);
    expectNear(p, Vector3(0, 0, -1), 0);
    expectNear(z1.reflectPoint(on), Vector3(5, 7, 1), 0);
    expectNear(z1.reflectVector(up), Vector3(0, 0, -1), 0);
    expectNear(z1.reflectVector(across), Vector3(1, 0, 0), 0);

    const AffineTransform t(identity(), Vector3(1, 2, 3));
    expectNear(t.transformPoint(Vector3(1, 1, 1)), Vector3(2, 3, 4), 0);
    expectNear(t.transformVector(Vector3(1, 1, 1)), Vector3(1, 1, 1), 0);
    const AffineTransform r(rotateZ(pi / 2), Vector3(0, 0, 1));
    // The matrix acts first, giving (0, -1, 0), and the translation is added afterwards.
    expectNear(r.transformPoint(Vector3(1, 0, 0)), Vector3(0, -1, 1));
}

Camera startCamera(bool leftHanded) { return Camera(Vector3(1, 2, 3), 0.2f, 0.1f, -0.7f, 60, 0.1f, 100, leftHanded); }

void expectSameFrame(const Camera& a, const Camera& b)
{
    expectNear(a.getPos(), b.getPos());
    expectNear(a.getViewDir(), b.getViewDir());
    expectNear(a.getUpDir(), b.getUpDir());
    expectNear(a.getSideDir(), b.getSideDir());
    EXPECT_EQ(a.isLeftHanded(), b.isLeftHanded());
}

TEST(CameraOrientationTest, QuaternionsInAndOut)
{
    const Camera angles(Vector3(0, 0, 0), 0, 0, 0, 60, 0.1f, 100, true);
    const Camera identityQ(Vector3(0, 0, 0), Quaternion(0, 0, 0, 1), 60, 0.1f, 100, true);
    expectSameFrame(angles, identityQ);

    const Quaternion q(0.9f, Vector3(0.48f, 0.6f, 0.64f));
    Camera left(Vector3(0, 0, 0), q, 60, 0.1f, 100, true);
    const Quaternion back = left.getOrientation();
    // q and -q describe the same orientation, so the sign is matched to q before the components
    // are compared.
    const float sign = back.w * q.w < 0 ? -1.0f : 1.0f;
    expectNear(Quaternion(back.x * sign, back.y * sign, back.z * sign, back.w * sign), q);
    // Right-handed, the matrix of view, side, up is a reflection: no rotation.
    Camera right(Vector3(0, 0, 0), q, 60, 0.1f, 100, false);
    // With zero angles the columns would be (1, 0, 0), (0, -1, 0) and (0, 0, 1), determinant -1.
    // The round trip above therefore uses a left-handed camera.
    EXPECT_NEAR(Matrix3(right.getViewDir(), right.getSideDir(), right.getUpDir()).det(), -1.0f, 1e-5f);
}

TEST(CameraOrientationTest, MirrorTwiceRestores)
{
    Camera c = startCamera(false);
    const Camera before = c;
    const Plane plane(Vector3(0.6f, 0, 0.8f), -0.5f);
    c.mirror(plane);
    EXPECT_TRUE(c.isLeftHanded());
    // The signed distance changes sign: 0.6 + 2.4 - 0.5 = 2.5 becomes -2.5. This needs plane.n to
    // have unit length.
    EXPECT_NEAR(dot(c.getPos(), plane.n) + plane.dist, -(dot(before.getPos(), plane.n) + plane.dist), 1e-5f);
    c.mirror(plane);
    expectSameFrame(c, before);
}

TEST(CameraOrientationTest, TransformKeepsOrFlipsHandedness)
{
    Camera rotated = startCamera(false);
    rotated.transform(AffineTransform(rotateZ(0.5f), Vector3(1, 0, 0)));
    // A rotation has determinant +1 and keeps the handedness; mirrorZ below has -1 and flips it.
    EXPECT_FALSE(rotated.isLeftHanded());
    Camera leftRotated = startCamera(true);
    leftRotated.transform(AffineTransform(rotateX(1.0f), Vector3(0, 0, 0)));
    EXPECT_TRUE(leftRotated.isLeftHanded());
    expectNear(leftRotated.getPos(), rotateX(1.0f) * Vector3(1, 2, 3));

    Camera reflected = startCamera(false);
    reflected.transform(AffineTransform(mirrorZ(), Vector3(0, 0, 0)));
    EXPECT_TRUE(reflected.isLeftHanded());
    expectNear(reflected.getPos(), Vector3(1, 2, -3));
    EXPECT_NEAR(dot(reflected.getViewDir(), reflected.getUpDir()), 0, 1e-6f);
}

}  // namespace
