#include <GL/freeglut.h>
#include <GL/glu.h>

#include <array>
#include <cmath>
#include <vector>

#include <driftglow/app/box_faces.h>
#include <driftglow/app/demo_state.h>
#include <driftglow/app/scene.h>
#include <driftglow/app/shell.h>
#include "tests/support/gl_feedback.h"
#include "tests/support/gl_test_context.h"

using namespace driftglow;
using namespace driftglow::demo;

namespace {

class SceneGlTest : public GlTest {
protected:
    // The scene draws GLUT's teapot.
    void SetUp() override
    {
        SKIP_WITHOUT_GLUT_WINDOW();
        GlTest::SetUp();
        camera = Camera(Vector3(-1.5f, -1.5f, 1.5f), 0, 0, 0, 60, 0.1f, 100, false);
        angle = 0;
        initGlState();
    }
};

TEST_F(SceneGlTest, LeavesTheStateItPromises)
{
    glGenTextures(1, &teapotTexture);
    glGenTextures(1, &oakTexture);
    camera.apply();
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    glEnable(GL_CULL_FACE);
    drawScene();
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0, unit = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(static_cast<GLuint>(bound), teapotTexture);
    EXPECT_EQ(unit, GL_TEXTURE0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &teapotTexture);
    glDeleteTextures(1, &oakTexture);
    teapotTexture = oakTexture = 0;
    glDisable(GL_TEXTURE_2D);
}

// Window-space depth of a world point under the current matrices.
double projectedDepth(const Vector3& p, double* wx, double* wy)
{
    GLdouble mv[16], proj[16], wz;
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, vp);
    gluProject(p.x, p.y, p.z, mv, proj, vp, wx, wy, &wz);
    return wz;
}

TEST_F(SceneGlTest, BoxSendsSixFacesWithWorldSizedTexCoords)
{
    // From far outside, looking at the box's -X, -Y and +Z sides.
    camera = Camera(Vector3(-6, -7, 8), -0.22f, 0, -0.92f, 60, 0.1f, 100, false);
    camera.apply();
    const auto inward = feedbackQuads([] { drawBox(Vector3(1, 2, 3), Vector3(2, 3, 4), 0, false); });
    ASSERT_EQ(inward.size(), 6u);  // no culling: every face arrives
    // The top face, first: (0,0) (sx,0) (sx,sy) (0,sy).
    ASSERT_EQ(inward[0].size(), 4u);
    const float top[4][2] = {{0, 0}, {2, 0}, {2, 3}, {0, 3}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(inward[0][v].tex[0], top[v][0]) << v;
        EXPECT_FLOAT_EQ(inward[0][v].tex[1], top[v][1]) << v;
    }
    double wx, wy;
    const double wz = projectedDepth(Vector3(1, 2, 7), &wx, &wy);
    EXPECT_NEAR(inward[0][0].window[0], wx, 1e-3);
    EXPECT_NEAR(inward[0][0].window[1], wy, 1e-3);
    EXPECT_NEAR(inward[0][0].window[2], wz, 1e-5);
    // The x = x1 face, fourth: (0,sz) (0,0) (sy,0) (sy,sz).
    const float side[4][2] = {{0, 4}, {0, 0}, {3, 0}, {3, 4}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(inward[3][v].tex[0], side[v][0]) << v;
        EXPECT_FLOAT_EQ(inward[3][v].tex[1], side[v][1]) << v;
    }
    // Outward, back faces are culled: only the three faces turned to the camera.
    const auto outward = feedbackQuads([] { drawBox(Vector3(1, 2, 3), Vector3(2, 3, 4), 0, true); });
    EXPECT_EQ(outward.size(), 3u);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    const auto flat = feedbackQuads([] { drawBox(Vector3(1, 2, 3), Vector3(2, 0, 4), 0, false); });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// GL keeps the normal as sent: an inward box's normals are the outward ones
// negated, with every zero a plain 0 (not -0).
TEST_F(SceneGlTest, BoxNormalsAreSentWithoutNegativeZeros)
{
    const BoxBounds box(Vector3(1, 2, 3), Vector3(2, 3, 4));
    for (float n : {1.0f, -1.0f})
        for (const BoxFace& face : boxFaces) {
            glBegin(GL_QUADS);
            emitBoxFace(face, box, n);
            glEnd();
            GLfloat sent[4] = {};
            glGetFloatv(GL_CURRENT_NORMAL, sent);
            const float expected[3] = {face.nx * n + 0.0f, face.ny * n + 0.0f, face.nz * n + 0.0f};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(sent[i], expected[i]) << n << " " << i;
                EXPECT_EQ(std::signbit(sent[i]), std::signbit(expected[i])) << "face " << face.nx << face.ny << face.nz
                                                                            << " times " << n << ", component " << i;
            }
        }
    drawBox(Vector3(-5, -5, 0), Vector3(10, 10, 3), 0, false);  // the room: its last face is y = y0, inward
    GLfloat last[4] = {};
    glGetFloatv(GL_CURRENT_NORMAL, last);
    EXPECT_FALSE(std::signbit(last[0]));
    EXPECT_EQ(last[1], 1.0f);
    EXPECT_FALSE(std::signbit(last[2]));
}

TEST_F(SceneGlTest, PictureFromTheStartPositionHasRoomBlocksAndTeapot)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.apply();
    drawScene();
    glFinish();

    // Points on surfaces that the start camera sees directly; each must be
    // what the depth buffer holds at the pixel where the camera puts it.
    const struct {
        const char* what;
        Vector3 point;
    } visible[] = {
        {"floor", Vector3(1.5f, -2.5f, 0)},
        {"far wall", Vector3(5, -3.5f, 1.5f)},
        {"ceiling", Vector3(2, -1.5f, 3)},
        {"big block's -Y face", Vector3(3.9f, 2, 0.5f)},
    };
    for (const auto& v : visible) {
        double wx, wy;
        const double wz = projectedDepth(v.point, &wx, &wy);
        const Vector3 q = camera.getScreenMatrix() * (v.point - camera.getPos());
        EXPECT_NEAR(q.x / q.z, wx, 0.01) << v.what;
        ASSERT_GT(wx, 0) << v.what;
        ASSERT_LT(wx, 640) << v.what;
        ASSERT_GT(wy, 0) << v.what;
        ASSERT_LT(wy, 480) << v.what;
        GLfloat depth = 0;
        glReadPixels(static_cast<int>(wx), static_cast<int>(wy), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        EXPECT_NEAR(depth, wz, 2e-4) << v.what;
    }
    // The teapot is 56 degrees to the left of the start view: turn to it.
    camera.setEulerAngles(0, 0, -0.97f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.apply();
    drawScene();
    double tx, ty;
    const double teapotCentre = projectedDepth(Vector3(0.2f, 1, 0.7f), &tx, &ty);
    GLfloat depth = 0;
    glReadPixels(static_cast<int>(tx), static_cast<int>(ty), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_LT(depth, teapotCentre);  // its front surface, not a wall
    // Unlit and untextured, every drawn pixel is white.
    const auto rgb = readBackBufferRgb(320, 240, 1, 1);
    EXPECT_EQ(rgb[0], 255);
}

}  // namespace
