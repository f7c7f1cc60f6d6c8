/*
 * Tests Camera's arithmetic without a GL context: the view, up and side vectors built from angles,
 * the screen matrix and the view corners. The cases use startCamera, which looks along +x with z
 * up, so expected vectors can be worked out by hand. Side follows from view, up and the
 * handedness, and the tests check that setters and copies keep these vectors and the screen matrix
 * in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <driftglow/math/camera.h>

using namespace driftglow;

namespace {

void expectVec(const Vector3& v, float x, float y, float z, float eps = 1e-6f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

Camera startCamera(bool leftHanded) { return Camera(Vector3(-1.5f, -1.5f, 1.5f), 0, 0, 0, 60, 0.1f, 100, leftHanded); }

TEST(CameraTest, FrameFromZeroAnglesFollowsHandedness)
{
    const Camera right = startCamera(false);
    expectVec(right.getViewDir(), 1, 0, 0);
    expectVec(right.getUpDir(), 0, 0, 1);
    // Right-handed, side is view x up: (1, 0, 0) x (0, 0, 1) = (0, -1, 0). Left-handed has the
    // opposite sign.
    expectVec(right.getSideDir(), 0, -1, 0);
    expectVec(startCamera(true).getSideDir(), 0, 1, 0);
    EXPECT_EQ(right.getWidth(), 640);
    EXPECT_EQ(right.getHeight(), 480);
    EXPECT_EQ(right.getAspect(), 640.0f / 480.0f);
}

TEST(CameraTest, EulerAnglesTiltAndTurnAsDocumented)
{
    Camera c = startCamera(false);
    c.setEulerAngles(0.5f, 0, 0);
    // The first angle raises the view towards +z; the third turns it from +x towards -y.
    expectVec(c.getViewDir(), std::cos(0.5f), 0, std::sin(0.5f));
    c.setEulerAngles(0, 0, 0.5f);
    expectVec(c.getViewDir(), std::cos(0.5f), -std::sin(0.5f), 0);
    // The previous orientation is discarded completely.
    c.setEulerAngles(0, 0, 0);
    expectVec(c.getViewDir(), 1, 0, 0);
    expectVec(c.getPos(), -1.5f, -1.5f, 1.5f);
    // Roll turns up about view.
    c.setEulerAngles(0, 0.3f, 0);
    expectVec(c.getViewDir(), 1, 0, 0);
    EXPECT_NEAR(dot(c.getUpDir(), c.getViewDir()), 0, 1e-6f);
    // A roll of 0.3 tips up sideways by sin 0.3, about 0.296; fabs leaves the direction open.
    EXPECT_GT(std::fabs(c.getUpDir().y), 0.2f);
}

TEST(CameraTest, FrameStaysOrthonormal)
{
    Camera c = startCamera(false);
    c.setEulerAngles(1.1f, -0.4f, 2.3f);
    c.moveBy(Vector3(1, 2, 3));
    EXPECT_NEAR(c.getViewDir().length(), 1, 1e-6f);
    EXPECT_NEAR(c.getUpDir().length(), 1, 1e-6f);
    EXPECT_NEAR(c.getSideDir().length(), 1, 1e-6f);
    EXPECT_NEAR(dot(c.getViewDir(), c.getUpDir()), 0, 1e-6f);
    EXPECT_NEAR(dot(c.getSideDir(), c.getUpDir()), 0, 1e-6f);
    const Vector3 s = cross(c.getViewDir(), c.getUpDir());
    expectVec(c.getSideDir(), s.x, s.y, s.z);
}

// The frame and screen matrix, bit for bit.
std::string frameBits(const Camera& c)
{
    // Comparing raw bytes shows a change in the last bit that a tolerance would hide.
    std::string bits;
    for (const Vector3* v : {&c.getViewDir(), &c.getUpDir(), &c.getSideDir()})
        bits.append(reinterpret_cast<const char*>(v), sizeof(Vector3));
    return bits.append(reinterpret_cast<const char*>(&c.getScreenMatrix()), sizeof(Matrix3));
}

TEST(CameraTest, SetLeftHandedFlipsSideOnlyWhenItChanges)
{
    // At these angles one more rebuild moves the frame by a rounding, so a
    // rebuild where none is due would show.
    Camera tilted(Vector3(1, 2, 3), 0.4f, 0.2f, -1.48f, 60, 0.1f, 100, true);
    // Proves that the chosen angles are sensitive: without a difference here, the equality check
    // below would pass even if setLeftHanded rebuilt the frame.
    ASSERT_NE(frameBits(Camera(tilted)), frameBits(tilted)) << "copying rebuilds";
    const std::string before = frameBits(tilted);
    tilted.setLeftHanded(true);
    EXPECT_EQ(frameBits(tilted), before);

    Camera c = startCamera(true);
    const float row0 = c.getScreenMatrix()[0][1];
    c.setLeftHanded(false);
    EXPECT_FALSE(c.isLeftHanded());
    expectVec(c.getSideDir(), 0, -1, 0);
    EXPECT_NE(c.getScreenMatrix()[0][1], row0);
    // The last row is the view direction, so its first element stays 1 when side flips.
    EXPECT_EQ(c.getScreenMatrix()[2][0], 1.0f);
}

TEST(CameraTest, PointAheadMapsToTheWindowCentre)
{
    Camera c = startCamera(false);
    c.setEulerAngles(0.2f, 0, -0.7f);
    const Vector3 q = c.getScreenMatrix() * c.getViewDir();
    EXPECT_NEAR(q.x / q.z, 320, 1e-3f);
    EXPECT_NEAR(q.y / q.z, 240, 1e-3f);
    EXPECT_NEAR(q.z, 1, 1e-6f);
}

TEST(CameraTest, ViewCornersHaveTheAspectRatio)
{
    Camera c = startCamera(false);
    c.setViewSize(800, 400, 45);
    Vector3 k[4];
    c.getViewCorners(2.0f, k);
    const float w = (k[0] - k[3]).length(), h = (k[0] - k[1]).length();
    EXPECT_NEAR(w / h, 2.0f, 1e-5f);
    // The field of view is vertical: at distance 2 the height is 2 * 2 * tan 22.5 degrees, about
    // 1.66, and the width is twice that.
    EXPECT_NEAR(h, 2 * 2 * std::tan(22.5 * M_PI / 180), 1e-5f);
    // Right-handed: corner 0 is top-right on screen.
    EXPECT_GT(dot(k[0] - c.getPos(), c.getSideDir()), 0);
    EXPECT_GT(dot(k[0] - c.getPos(), c.getUpDir()), 0);
}

TEST(CameraTest, ZeroHeightLeavesEveryFieldFinite)
{
    // Height 0 would make width / height infinite, or NaN for 0 / 0, and the screen matrix could
    // inherit it; width 0 with a real height gives a ratio of 0.
    for (auto [w, h] : {std::pair{640, 0}, std::pair{0, 0}, std::pair{0, 480}}) {
        Camera c = startCamera(false);
        c.setViewSize(w, h, 60);
        EXPECT_TRUE(std::isfinite(c.getAspect())) << w << "x" << h;
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE(std::isfinite(c.getScreenMatrix().m[i])) << w << "x" << h;
        // The height is reported as given, so a substitute used in the arithmetic must not be
        // stored there.
        EXPECT_EQ(c.getHeight(), h);
    }
}

TEST(CameraTest, CopyRederivesSideAndScreenMatrix)
{
    Camera a = startCamera(false);
    a.setEulerAngles(0.3f, 0.1f, 1.0f);
    a.setViewSize(300, 200, 50);
    const Camera b(a);
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(b.getScreenMatrix().m[i], a.getScreenMatrix().m[i]);
    expectVec(b.getSideDir(), a.getSideDir().x, a.getSideDir().y, a.getSideDir().z);
    EXPECT_EQ(b.getFov(), 50.0f);
}

}  // namespace
