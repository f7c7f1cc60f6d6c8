/*
 * Calls the demo's GLUT callbacks directly, with no event loop, and checks what each one leaves
 * behind. The callbacks take no state argument: they work on shared globals (the camera, the Euler
 * angles, the last mouse position, the spin angle and its clock), so the fixture resets these
 * before each test. The reshape and set-up tests read their results back from GL instead.
 */
#include <GL/freeglut.h>

#include <cmath>

#include <driftglow/app/demo_state.h>
#include <driftglow/app/shell.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;
using namespace driftglow::demo;

namespace {

class ShellGlTest : public GlTest {
protected:
    // The shell is GLUT's callbacks: it asks GLUT for redisplays and time.
    void SetUp() override
    {
        SKIP_WITHOUT_GLUT_WINDOW();
        GlTest::SetUp();
        camera = Camera(Vector3(-1.5f, -1.5f, 1.5f), 0, 0, 0, 60, 0.1f, 100, false);
        eulerAngles[0] = eulerAngles[1] = eulerAngles[2] = 0;
        // -1 stands for no mouse position yet, which makes the next passiveMotion() record its
        // point without turning the camera.
        lastMouseX = lastMouseY = -1;
        // With lastTime at zero the first idle() counts from GLUT's own start, not from an earlier
        // test.
        angle = lastTime = 0;
    }

    static void expectPos(float x, float y, float z)
    {
        EXPECT_NEAR(camera.getPos().x, x, 1e-5f);
        EXPECT_NEAR(camera.getPos().y, y, 1e-5f);
        EXPECT_NEAR(camera.getPos().z, z, 1e-5f);
    }
};

TEST_F(ShellGlTest, MoveKeysStepAlongViewAndSide)
{
    // Start frame: view +X, side -Y (right-handed).
    const struct {
        unsigned char key;
        float dx, dy;
    } cases[] = {{'w', 0.2f, 0}, {'W', 0.2f, 0}, {'x', -0.2f, 0}, {'X', -0.2f, 0},
                 {'a', 0, 0.2f}, {'A', 0, 0.2f}, {'d', 0, -0.2f}, {'D', 0, -0.2f}};
    for (const auto& c : cases) {
        // Each key starts from the same place, so the steps cannot add up: 'w' must give x = -1.3
        // whatever came before it.
        camera = Camera(Vector3(-1.5f, -1.5f, 1.5f), 0, 0, 0, 60, 0.1f, 100, false);
        key(c.key, 10, 10);
        SCOPED_TRACE(c.key);
        expectPos(-1.5f + c.dx, -1.5f + c.dy, 1.5f);
    }
    // Codes with no action, one of them above ASCII, must leave the camera still: y stays at -1.5
    // - 0.2 = -1.7.
    for (int other : {int('z'), int('e'), int(' '), int('1'), 200}) {
        key(static_cast<unsigned char>(other), 0, 0);
        expectPos(-1.5f, -1.7f, 1.5f);  // still where the last 'D' left it
    }
}

TEST_F(ShellGlTest, QuitKeysExitWithStatusZero)
{
    // The child re-runs this test alone, with a GL context of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 27 is the ASCII code of Escape. Each key needs a child of its own, since a process can exit
    // only once.
    for (int quit : {27, static_cast<int>('q'), static_cast<int>('Q')})
        EXPECT_EXIT(key(static_cast<unsigned char>(quit), 0, 0), ::testing::ExitedWithCode(0), "") << int(quit);
}

TEST_F(ShellGlTest, ArrowsTurnByTwoDegreesAndOtherKeysReapply)
{
    // Two degrees in radians: 2 * pi / 180.
    const float step = 0.034906585f;
    specialKey(GLUT_KEY_UP, 0, 0);
    specialKey(GLUT_KEY_UP, 0, 0);
    specialKey(GLUT_KEY_DOWN, 0, 0);
    specialKey(GLUT_KEY_RIGHT, 0, 0);
    specialKey(GLUT_KEY_LEFT, 0, 0);
    specialKey(GLUT_KEY_LEFT, 0, 0);
    // Two ups less one down leave +1 step of pitch; one right less two lefts leave -1 step of
    // turn.
    EXPECT_FLOAT_EQ(eulerAngles[0], step);
    EXPECT_EQ(eulerAngles[1], 0.0f);
    EXPECT_FLOAT_EQ(eulerAngles[2], -step);
    const Vector3 before = camera.getViewDir();
    specialKey(GLUT_KEY_F1, 0, 0);
    EXPECT_FLOAT_EQ(camera.getViewDir().x, before.x);
    EXPECT_FLOAT_EQ(camera.getViewDir().z, before.z);
    EXPECT_NEAR(camera.getViewDir().z, std::sin(step), 1e-6f);
}

TEST_F(ShellGlTest, PitchIsNotLimited)
{
    for (int i = 0; i < 60; ++i)
        specialKey(GLUT_KEY_UP, 0, 0);
    // 120 degrees up: past straight up and over, looking backwards.
    EXPECT_LT(camera.getViewDir().x, -0.4f);
    // The limits leave room around cos 120 = -0.5 and sin 120 = 0.87; a pitch stopped at 90
    // degrees would fail both.
    EXPECT_GT(camera.getViewDir().z, 0.8f);
}

TEST_F(ShellGlTest, FirstMouseEventOnlyRecordsThePosition)
{
    passiveMotion(500, 30);
    EXPECT_EQ(eulerAngles[0], 0.0f);
    EXPECT_EQ(eulerAngles[2], 0.0f);
    EXPECT_EQ(lastMouseX, 500);
    EXPECT_EQ(lastMouseY, 30);
    // Window y grows downwards, so going from 30 to 25 is a move up and raises the pitch by 5 *
    // 0.02 = 0.1.
    passiveMotion(510, 25);  // right 10, up 5
    EXPECT_FLOAT_EQ(eulerAngles[2], 10 * 0.02f);
    EXPECT_FLOAT_EQ(eulerAngles[0], 5 * 0.02f);
    EXPECT_NEAR(camera.getViewDir().z, std::sin(0.1f), 1e-6f);
    EXPECT_LT(camera.getViewDir().y, 0);  // turned right, towards -Y
}

TEST_F(ShellGlTest, IdleAdvancesTwoPerElapsedSecond)
{
    idle();
    const float t = lastTime;
    EXPECT_FLOAT_EQ(angle, 2 * t);  // the first call counts from time 0
    EXPECT_NEAR(t, glutGet(GLUT_ELAPSED_TIME) * 0.001f, 0.05f);
    // Setting the clock back half a second replaces a sleep: the next idle() must add at least 2 *
    // 0.5 = 1 to the angle.
    lastTime = t - 0.5f;
    const float a = angle;
    idle();
    EXPECT_NEAR(angle, a + 2 * (lastTime - (t - 0.5f)), 1e-5f);
    EXPECT_GE(angle - a, 0.999f);
}

TEST_F(ShellGlTest, ReshapeSetsViewportAspectAndResetsFov)
{
    // A field of view other than 60 makes the reset in reshape() visible.
    camera.setFov(30);
    reshape(320, 200);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 320);
    EXPECT_EQ(vp[3], 200);
    EXPECT_EQ(camera.getFov(), 60.0f);
    EXPECT_FLOAT_EQ(camera.getAspect(), 1.6f);
    reshape(640, 480);
}

TEST_F(ShellGlTest, InitGlStateSetsOnlyTheFixedState)
{
    // Turned off first, so that finding it on proves initGlState() did it.
    glDisable(GL_DEPTH_TEST);
    initGlState();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    GLint func = 0, hint = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_LEQUAL);
    glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &hint);
    EXPECT_EQ(hint, GL_NICEST);
    glGetIntegerv(GL_POLYGON_SMOOTH_HINT, &hint);
    EXPECT_EQ(hint, GL_NICEST);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 0.0f);
    EXPECT_EQ(clear[3], 1.0f);
}

}  // namespace
