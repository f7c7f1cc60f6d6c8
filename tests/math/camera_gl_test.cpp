/*
 * Compares the OpenGL state a camera sets, and its own projection arithmetic, with GLU on a live
 * context. Each test places a camera, gives it a view size and calls apply(), then reads the
 * matrices back and checks them against gluPerspective, gluProject or the camera's direction
 * vectors. apply() has to come first, because the comparisons use what it loaded.
 */
#include <GL/gl.h>
#include <GL/glu.h>

#include <driftglow/math/camera.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

// The camera loads the fixed-function matrices (gluPerspective).
class CameraGlTest : public GlTest {
protected:
    void SetUp() override
    {
        SKIP_IN_CORE_PROFILE();
        GlTest::SetUp();
    }
};

TEST_F(CameraGlTest, ApplyLoadsViewportProjectionAndModelView)
{
    Camera c(Vector3(-1.5f, -1.5f, 1.5f), 0.2f, 0, -0.6f, 60, 0.1f, 100, false);
    // The 50 replaces the constructor's 60: the projection expected below is built from 50 and
    // 400/300.
    c.setViewSize(400, 300, 50);
    // Start in another matrix mode, so that finding GL_MODELVIEW afterwards proves apply()
    // selected it.
    glMatrixMode(GL_TEXTURE);
    c.apply();

    GLint mode = 0, vp[4];
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[1], 0);
    EXPECT_EQ(vp[2], 400);
    EXPECT_EQ(vp[3], 300);

    GLdouble proj[16], expected[16];
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glMatrixMode(GL_PROJECTION);
    // The reference is built on a pushed level, and the pop puts the camera's projection back.
    glPushMatrix();
    glLoadIdentity();
    gluPerspective(50, 400.0 / 300.0, 0.1, 100);
    glGetDoublev(GL_PROJECTION_MATRIX, expected);
    glPopMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(proj[i], expected[i], 1e-5) << i;

    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    // Rows side, up, -view; the translation is -R * pos.
    const Vector3 s = c.getSideDir(), u = c.getUpDir(), v = c.getViewDir(), p = c.getPos();
    for (int j = 0; j < 3; ++j) {
        // Matrices are stored by column: mv[4 * j + i] is row i of column j.
        EXPECT_NEAR(mv[4 * j + 0], s[j], 1e-6f);
        EXPECT_NEAR(mv[4 * j + 1], u[j], 1e-6f);
        EXPECT_NEAR(mv[4 * j + 2], -v[j], 1e-6f);
    }
    EXPECT_NEAR(mv[12], -dot(s, p), 1e-5f);
    EXPECT_NEAR(mv[13], -dot(u, p), 1e-5f);
    // The third row is -view, so -R * pos gives plus dot(v, p).
    EXPECT_NEAR(mv[14], dot(v, p), 1e-5f);
    EXPECT_EQ(mv[15], 1.0f);
}

TEST_F(CameraGlTest, ScreenMatrixAgreesWithGlProjection)
{
    Camera c(Vector3(0.5f, -1, 1.2f), -0.3f, 0, 0.8f, 60, 0.1f, 100, false);
    c.setViewSize(640, 480, 70);
    c.apply();
    GLdouble mv[16], proj[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, vp);

    const Vector3 points[] = {c.getPos() + c.getViewDir() * 3 + c.getSideDir() * 0.7f + c.getUpDir() * -0.4f,
                              c.getPos() + c.getViewDir() * 10 - c.getSideDir() * 2.0f,
                              c.getPos() + c.getViewDir() * 0.5f + c.getUpDir() * 0.2f};
    for (const Vector3& world : points) {
        GLdouble wx, wy, wz;
        ASSERT_TRUE(gluProject(world.x, world.y, world.z, mv, proj, vp, &wx, &wy, &wz));
        // The screen matrix takes an offset from the camera, not a world point; dividing by z
        // gives window pixels.
        const Vector3 q = c.getScreenMatrix() * (world - c.getPos());
        EXPECT_NEAR(q.x / q.z, wx, 1e-2);
        EXPECT_NEAR(q.y / q.z, wy, 1e-2);
    }

    // The corners at the near distance project to the viewport's corners.
    Vector3 k[4];
    c.getViewCorners(c.getZNear(), k);
    // Top right, bottom right, bottom left, top left, with window y growing upwards.
    const double expectedX[4] = {640, 640, 0, 0}, expectedY[4] = {480, 0, 0, 480};
    for (int i = 0; i < 4; ++i) {
        GLdouble wx, wy, wz;
        gluProject(k[i].x, k[i].y, k[i].z, mv, proj, vp, &wx, &wy, &wz);
        EXPECT_NEAR(wx, expectedX[i], 0.05) << i;
        EXPECT_NEAR(wy, expectedY[i], 0.05) << i;
        EXPECT_NEAR(wz, 0.0, 1e-4) << i;
    }
}

}  // namespace
