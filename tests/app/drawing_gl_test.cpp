/*
 * Checks the box, block, quad and overlay drawing functions by the vertices they send to GL rather
 * than by pixels. Each test sets up a view, captures a draw call with feedbackQuads, and compares
 * texture coordinates and window positions at chosen corners, so the order of faces and corners is
 * part of what is tested. Feedback applies culling and clipping but draws nothing, so a quad count
 * tells which faces survived. World points are projected through the matrices current at the time
 * of the check, so the view must stay in place between capture and comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <driftglow/app/drawing.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/math/camera.h>
#include "tests/support/gl_feedback.h"
#include "tests/support/gl_test_context.h"

#include <GL/glu.h>

using namespace driftglow;
using namespace driftglow::demo;

namespace {

using Vertex = FeedbackVertex;
using Quad = FeedbackQuad;

class DrawingGlTest : public GlTest {
protected:
    // The demo's drawing is immediate mode.
    void SetUp() override
    {
        SKIP_IN_CORE_PROFILE();
        GlTest::SetUp();
        loadExtensionEntryPoints();
    }
    // Window position of a world point under the current matrices.
    static std::array<float, 2> project(const Vector3& p)
    {
        GLdouble mv[16], proj[16], x, y, z;
        GLint vp[4];
        glGetDoublev(GL_MODELVIEW_MATRIX, mv);
        glGetDoublev(GL_PROJECTION_MATRIX, proj);
        glGetIntegerv(GL_VIEWPORT, vp);
        gluProject(p.x, p.y, p.z, mv, proj, vp, &x, &y, &z);
        return {static_cast<float>(x), static_cast<float>(y)};
    }
    static void expectAt(const Vertex& v, const Vector3& world)
    {
        const auto p = project(world);
        EXPECT_NEAR(v.window[0], p[0], 1e-2f);
        EXPECT_NEAR(v.window[1], p[1], 1e-2f);
    }
    static void expectTex(const Vertex& v, float s, float t, float r = 0)
    {
        EXPECT_FLOAT_EQ(v.tex[0], s);
        EXPECT_FLOAT_EQ(v.tex[1], t);
        EXPECT_FLOAT_EQ(v.tex[2], r);
    }
};

TEST_F(DrawingGlTest, OpenBoxHasNoBottomAndEnablesNoTexture)
{
    // Looking straight down from above: with culling off, all five faces arrive.
    Camera(Vector3(0.5f, 0.5f, 6), -1.5707f, 0, 0, 60, 0.1f, 100, false).apply();
    // Off beforehand, so the check further down shows that the draw call did not turn it on.
    glDisable(GL_TEXTURE_2D);
    const auto quads = feedbackQuads([] { drawOpenBox(Vector3(0, 0, 0), Vector3(1, 2, 3), 0, false); });
    ASSERT_EQ(quads.size(), 5u);
    // First the top face, as drawBox draws it.
    expectTex(quads[0][2], 1, 2);
    expectAt(quads[0][2], Vector3(1, 2, 3));
    // Then x = x0: (0, 0) at (x0, y0, z0) first.
    expectTex(quads[1][1], 0, 3);
    expectAt(quads[1][0], Vector3(0, 0, 0));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    // Culling on: only faces turned to the camera, and culling off afterwards.
    const auto culled = feedbackQuads([] { drawOpenBox(Vector3(0, 0, 0), Vector3(1, 2, 3), 0, true); });
    // The camera stands over the footprint, x = 0.5 between 0 and 1 and y = 0.5 between 0 and 2,
    // so the four outward sides face away and only the top is left.
    EXPECT_EQ(culled.size(), 1u);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(DrawingGlTest, TwoBoxBlocksSeenFromAbove)
{
    Camera(Vector3(1, 1, 20), -1.5707f, 0, 0, 60, 0.1f, 100, false).apply();
    // Only top faces face up; texture coordinates are their extents.
    const auto step = feedbackQuads([] { drawStepBlock(Vector3(0, 0, 0), Vector3(2, 1, 2), 0); });
    // The lower top is 2 x 1 at z = 1, the upper one 1 x 1 from x = 1 at z = 2. Both arrive
    // although the upper hides half of the lower, because feedback does no depth test.
    ASSERT_EQ(step.size(), 2u);
    expectTex(step[0][2], 2, 1);
    expectAt(step[0][2], Vector3(2, 1, 1));
    expectTex(step[1][2], 1, 1);
    expectAt(step[1][0], Vector3(1, 0, 2));
    const auto corner = feedbackQuads([] { drawCornerBlock(Vector3(0, 0, 0), Vector3(2, 2, 1), 0); });
    ASSERT_EQ(corner.size(), 2u);
    expectTex(corner[0][2], 2, 1);
    expectAt(corner[1][0], Vector3(1, 0, 1));
    expectTex(corner[1][2], 1, 2);
    // The split form starts its second top at y = 1 with extent 1 x 1, while the plain block's
    // starts at y = 0 with extent 1 x 2.
    const auto split = feedbackQuads([] { drawCornerBlockSplit(Vector3(0, 0, 0), Vector3(2, 2, 1), 0); });
    ASSERT_EQ(split.size(), 2u);
    expectAt(split[1][0], Vector3(1, 1, 1));
    expectTex(split[1][2], 1, 1);
}

TEST_F(DrawingGlTest, QuadInAZPlane)
{
    // Seen from below (-z): counter-clockwise there, so it survives back-face culling.
    Camera(Vector3(0.5f, 0.5f, -5), 1.5707f, 0, 0, 60, 0.1f, 100, false).apply();
    // With culling on, a quad wound the other way would vanish and the count below would be 0.
    glEnable(GL_CULL_FACE);
    const auto quads = feedbackQuads([] { drawQuadXY(Vector3(0, 0, 1), Vector2(2, 3), 0); });
    glDisable(GL_CULL_FACE);
    ASSERT_EQ(quads.size(), 1u);
    // Corners run (2, 0), (0, 0), (0, 3), (2, 3), which is clockwise from above and so
    // counter-clockwise from below.
    expectTex(quads[0][0], 2, 0);
    expectAt(quads[0][0], Vector3(2, 0, 1));
    expectTex(quads[0][1], 0, 0);
    expectTex(quads[0][2], 0, 3);
    expectAt(quads[0][3], Vector3(2, 3, 1));
}

TEST_F(DrawingGlTest, CubeMapBoxCoordinatesAreItsCorners)
{
    // An orthographic view holding the whole box: nothing is clipped.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-5, 5, -5, 5, -5, 5);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const auto quads = feedbackQuads([] { drawCubeMapBox(Vector3(1, 2, 3), 0); });
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    // drawCubeMapBox leaves cube mapping on, so it is turned off here for the tests that follow.
    glDisable(GL_TEXTURE_CUBE_MAP);
    ASSERT_EQ(quads.size(), 6u);
    // +z first, in drawBox's corner order.
    expectTex(quads[0][0], -1, -2, 3);
    expectTex(quads[0][1], 1, -2, 3);
    expectTex(quads[0][2], 1, 2, 3);
    expectTex(quads[0][3], -1, 2, 3);
    // The fourth face is +x.
    expectTex(quads[3][0], 1, -2, 3);
    expectTex(quads[3][1], 1, -2, -3);
    expectTex(quads[3][2], 1, 2, -3);
    expectTex(quads[3][3], 1, 2, 3);
    // Coordinates that equal corner positions let each vertex supply its own expected world point.
    for (const Quad& q : quads)
        for (const Vertex& v : q)
            expectAt(v, Vector3(v.tex[0], v.tex[1], v.tex[2]));
}

TEST_F(DrawingGlTest, ParallelogramNormalAndUnitCoordinates)
{
    Camera(Vector3(0.5f, 0.5f, 5), -1.5707f, 0, 0, 60, 0.1f, 100, false).apply();
    const auto quads = feedbackQuads([] { drawQuad(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0.5f, 1, 0)); });
    ASSERT_EQ(quads.size(), 1u);
    expectTex(quads[0][0], 0, 0);
    expectTex(quads[0][1], 1, 0);
    // Corner 2 is the origin plus both edges: (1, 0, 0) + (0.5, 1, 0).
    expectAt(quads[0][2], Vector3(1.5f, 1, 0));
    expectTex(quads[0][3], 0, 1);
    GLfloat normal[3], unit1[4], unit2[4];
    // GL keeps the last normal and texture coordinates after glEnd, so they can be read back here.
    // The cross product of the edges is (0, 0, 1).
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    EXPECT_FLOAT_EQ(normal[2], 1.0f);
    // Current texture coordinates are kept per unit, so each unit must be made active to be read,
    // and unit 0 put back at the end.
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, unit1);
    glActiveTextureARB(GL_TEXTURE2_ARB);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, unit2);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(unit1[0], 1.0f);
    EXPECT_EQ(unit1[1], 0.0f);
    EXPECT_EQ(unit2[1], 1.0f);
}

TEST_F(DrawingGlTest, OrthoOverlayRestoresMatricesAndDepth)
{
    Camera(Vector3(1, 2, 3), 0.3f, 0, 0.2f, 60, 0.1f, 100, false).apply();
    GLfloat projBefore[16], mvBefore[16], projAfter[16], mvAfter[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projBefore);
    glGetFloatv(GL_MODELVIEW_MATRIX, mvBefore);
    // Both are off before the overlay starts, so finding them on after endOrtho shows that it
    // enables them outright instead of putting back the earlier state.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    startOrtho(640, 480);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    const auto quads = feedbackQuads([] { drawScreenQuad(640, 480); });
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_NEAR(quads[0][0].window[0], 0, 1e-3f);
    EXPECT_NEAR(quads[0][2].window[0], 640, 1e-3f);
    EXPECT_NEAR(quads[0][2].window[1], 480, 1e-3f);
    expectTex(quads[0][2], 1, 1);
    endOrtho();
    glGetFloatv(GL_PROJECTION_MATRIX, projAfter);
    glGetFloatv(GL_MODELVIEW_MATRIX, mvAfter);
    for (int i = 0; i < 16; ++i) {
        // Exact equality is meant: the matrices must come back as they were, since computing them
        // again could differ in the last bit.
        EXPECT_EQ(projAfter[i], projBefore[i]) << i;
        EXPECT_EQ(mvAfter[i], mvBefore[i]) << i;
    }
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(writes, GL_TRUE);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

}  // namespace
