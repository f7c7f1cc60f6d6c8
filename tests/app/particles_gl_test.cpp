// The start-up resources and the particle pass on real GL, run from the
// demo's data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include <driftglow/app/demo_resources.h>
#include <driftglow/app/demo_state.h>
#include <driftglow/app/particles.h>
#include <driftglow/app/scene.h>
#include <driftglow/app/shell.h>
#include <driftglow/gl/entry_points.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;
using namespace driftglow::demo;

namespace {

// Runs against the demo's own globals: the resources are loaded once for the suite, while each
// test starts from the same angle and a 640x480 viewport. frame overwrites the global camera with
// the view it is given.
class ParticlesGlTest : public GlTest {
protected:
    // The demo's scene draws GLUT's teapot.
    static void SetUpTestSuite()
    {
        // Nothing is loaded without a GLUT window; SetUp then skips each test, so none runs
        // without its resources.
        if (!glTestContextHasGlutWindow())
            return;
        GlTest::SetUpTestSuite();
        // Must come before loadDemoResources, which finds its files from the demo's data folder.
        std::filesystem::current_path(DRIFTGLOW_DEMO_RUN_DIR);
        initGlState();
        ASSERT_TRUE(loadDemoResources()) << program.getLog();
    }
    void SetUp() override
    {
        SKIP_WITHOUT_GLUT_WINDOW();
        GlTest::SetUp();
        angle = 0;
        reshape(640, 480);
    }

    // One frame as the display callback draws it, optionally without particles.
    void frame(const Camera& c, bool particles)
    {
        camera = c;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        camera.apply();
        drawScene();
        if (particles)
            drawParticles();
        glFinish();
    }

    // Window pixel of a world point under the camera.
    static std::pair<int, int> pixelOf(const Camera& c, const Vector3& p)
    {
        // The screen matrix gives homogeneous pixel coordinates: dividing by q.z yields column and
        // row, the row counted from the bottom as glReadPixels counts it. The point has to lie in
        // front of the camera.
        const Vector3 q = c.getScreenMatrix() * (p - c.getPos());
        return {static_cast<int>(std::lround(q.x / q.z)), static_cast<int>(std::lround(q.y / q.z))};
    }
};

GLint texParam(GLenum target, GLenum pname)
{
    // -1 is no value of the parameters asked for here, so a query that fails cannot pass for a
    // match.
    GLint v = -1;
    glGetTexParameteriv(target, pname, &v);
    return v;
}

TEST_F(ParticlesGlTest, StartUpMadeEveryObject)
{
    // glIsTexture is true only once a name has been bound, so a name merely generated fails here.
    for (GLuint t : {oakTexture, blockTexture, teapotTexture, smokeTexture, depthTexture})
        EXPECT_TRUE(glIsTexture(t)) << t;
    glBindTexture(GL_TEXTURE_2D, smokeTexture);
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, 4);  // the mask keeps its alpha
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
    // Averaging neighbouring depths across an edge would give a depth that no surface has, hence
    // GL_NEAREST.
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    // A sampler uniform holds a texture unit number, not a texture name. Units 0 and 1 are where
    // the next test expects the depth and smoke textures.
    GLint units[2] = {-1, -1};
    glGetUniformivARB(program.getProgram(), program.locForUniformName("depthMap"), &units[0]);
    glGetUniformivARB(program.getProgram(), program.locForUniformName("particleMap"), &units[1]);
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(units[1], 1);
}

TEST_F(ParticlesGlTest, PassLeavesTheStateTheNextFrameNeeds)
{
    frame(Camera(Vector3(-1.5f, -1.5f, 1.5f), 0, 0, -0.8f, 60, 0.1f, 100, false), true);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLboolean depthWrites = GL_FALSE;
    // glClear obeys the depth mask: if writes stayed off, the next frame would keep this one's
    // depths.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE);
    GLint unit = 0, rect = 0, smoke = 0, current = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0_ARB);
    // Bindings belong to the active unit, so this reads unit 0, as just checked, and unit 1 must
    // be selected for the smoke texture.
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &rect);
    EXPECT_EQ(static_cast<GLuint>(rect), depthTexture);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &smoke);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(static_cast<GLuint>(smoke), smokeTexture);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ParticlesGlTest, DepthCopyStays640By480FromTheLowerLeftAfterAResize)
{
    reshape(320, 240);
    Camera small = camera;
    frame(small, true);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
    ASSERT_EQ(texLevelSize(GL_TEXTURE_RECTANGLE_ARB, 0), (std::vector<int>{640, 480}));
    std::vector<GLfloat> copied(640 * 480);
    glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, GL_FLOAT, copied.data());
    std::vector<GLfloat> window(640 * 480);
    glReadPixels(0, 0, 640, 480, GL_DEPTH_COMPONENT, GL_FLOAT, window.data());
    // The scene fills the 320x240 viewport; the rest is the cleared depth 1.
    EXPECT_LT(copied[100 * 640 + 100], 1.0f);
    EXPECT_EQ(copied[400 * 640 + 500], 1.0f);
    // The index is row * 640 + column from the lower left: the first pixel, one inside the scene,
    // the viewport's last at (319, 239) and the window's last at (639, 479).
    for (int i : {0, 100 * 640 + 100, 239 * 640 + 319, 479 * 640 + 639})
        EXPECT_NEAR(copied[static_cast<size_t>(i)], window[static_cast<size_t>(i)], 1e-6f) << i;
}

TEST_F(ParticlesGlTest, ParticleBehindABlockIsHidden)
{
    // Looking along -Y through the block at (1..2, 3..4) onto the particle at (1, 2, 0.5).
    const Camera behind(Vector3(1.5f, 6, 0.75f), 0, 0, static_cast<float>(M_PI / 2), 60, 0.1f, 100, false);
    const auto [x, y] = pixelOf(behind, Vector3(1, 2, 0.5f));
    // The two frames differ only in the particle pass, so even a faint blend through the block
    // would break the exact match.
    frame(behind, false);
    const auto without = readBackBufferRgb(x - 5, y - 5, 11, 11);
    frame(behind, true);
    const auto with = readBackBufferRgb(x - 5, y - 5, 11, 11);
    EXPECT_TRUE(with == without);
}

TEST_F(ParticlesGlTest, OpacityFadesSoftlyToNothingAtTheFloor)
{
    // A plain white, opaque mask, so that what reaches the screen is the fade itself.
    GLuint white = 0;
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    const std::vector<unsigned char> texels(4 * 4 * 4, 255);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Only level 0 exists and GL's default minifying filter needs mipmaps; without this line the
    // texture would be incomplete and would not sample as white.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    const Camera view(Vector3(-3, 0, 0.6f), -0.1f, 0, 0, 60, 0.1f, 100, false);
    camera = view;
    const Vector3 centre(0, 0, 0.2f);  // the quad reaches 0.3 below the floor
    const auto draw = [&](bool particle) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        camera.apply();
        drawScene();
        if (particle) {
            // particleMap samples unit 1, so the white mask has to be bound there.
            glActiveTextureARB(GL_TEXTURE1_ARB);
            glBindTexture(GL_TEXTURE_2D, white);
            glActiveTextureARB(GL_TEXTURE0_ARB);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
            // The program reads scene depth from this copy, so it is taken after drawScene and
            // before the quad is drawn.
            glCopyTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, 0, 0, 640, 480, 0);
            glDepthMask(GL_FALSE);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            program.bind();
            drawParticle(centre, 1);
            program.unbind();
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
        glFinish();
    };
    // 0.45 above the centre stays just inside the quad, which reaches 0.5, so the top row is still
    // covered.
    const auto [cx, top] = pixelOf(view, centre + Vector3(0, 0, 0.45f));
    const auto [unused, floorRow] = pixelOf(view, Vector3(0, 0, 0));
    (void)unused;
    // Starting 15 rows below the floor line makes atFloor 15 and takes in rows where nothing may
    // show.
    const int bottom = floorRow - 15;
    const int rows = top - bottom + 1;
    ASSERT_GT(rows, 40);
    draw(false);
    const auto before = readBackBufferRgb(cx, bottom, 1, rows);
    draw(true);
    const auto after = readBackBufferRgb(cx, bottom, 1, rows);
    glDeleteTextures(1, &white);

    // Opacity per row from over = scene * (1 - a) + white * a, green channel.
    std::vector<double> a(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const double s = before[static_cast<size_t>(r) * 3 + 1], o = after[static_cast<size_t>(r) * 3 + 1];
        // Solving for a gives (o - s) / (255 - s): a scene value of 55 that becomes 155 has a =
        // 100 / 200 = 0.5. With s at 254 or 255 the divisor would be 1 or 0, so the row counts as
        // fully opaque.
        a[static_cast<size_t>(r)] = s >= 254 ? 1 : (o - s) / (255 - s);
    }
    const size_t atFloor = static_cast<size_t>(floorRow - bottom);
    // Below the floor line the quad is behind the floor; at it, nothing shows.
    for (size_t r = 0; r + 3 < atFloor; ++r)
        EXPECT_NEAR(a[r], 0, 0.02) << "row " << r;
    EXPECT_LT(a[atFloor], 0.1);
    // In front of empty space (the far wall) the particle is fully there.
    EXPECT_GT(a.back(), 0.95);
    // And in between it rises without a hard line.
    size_t firstStrong = a.size();
    double biggestStep = 0;
    // Compares each row with the one above it. firstStrong equal to a.size() means not found yet,
    // so only the first row over 0.9 is kept; with atFloor at 15 it must be row 20 or higher.
    for (size_t r = atFloor; r + 1 < a.size(); ++r) {
        biggestStep = std::max(biggestStep, std::fabs(a[r + 1] - a[r]));
        if (a[r] > 0.9 && firstStrong == a.size())
            firstStrong = r;
    }
    EXPECT_LT(biggestStep, 0.3);
    EXPECT_GE(firstStrong - atFloor, 5u) << "the fade spans several rows";
}

}  // namespace
