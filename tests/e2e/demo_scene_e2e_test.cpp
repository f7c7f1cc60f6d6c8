// The real driftglow binary on the virtual display: the whole scene, and
// the three ways start-up can go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include <driftglow/math/camera.h>
#include <driftglow/math/small_records.h>
#include "tests/support/archive_writers.h"
#include "tests/support/demo_process.h"
#include "tests/support/special_files.h"

using namespace driftglow;

// The demo opens a window: without a display there is nothing to test.
#define SKIP_WITHOUT_DISPLAY()                                                   \
    do {                                                                         \
        if (!std::getenv("DISPLAY"))                                             \
            GTEST_SKIP() << "needs an X display (run under xvfb-run for this test)"; \
    } while (0)

namespace {

const std::string demo = DRIFTGLOW_DEMO_BINARY;
const std::string dataDir = DRIFTGLOW_DEMO_DATA_DIR;
const std::string runDir = DRIFTGLOW_DEMO_RUN_DIR;

struct Colour {
    double r, g, b;
    double pixelSaturation;  // the mean of each pixel's own saturation
    double saturation() const { return std::max({r, g, b}) - std::min({r, g, b}); }
    double brightness() const { return (r + g + b) / 3; }
};

// The mean colour of a 5x5 patch around a window pixel (origin lower left).
Colour patch(const Image& shot, int x, int y)
{
    Colour c{0, 0, 0, 0};
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, row = shot.height - 1 - (y + dy);
            if (px < 0 || px >= shot.width || row < 0 || row >= shot.height)
                continue;
            const uint8_t* p = &shot.pixels[(static_cast<size_t>(row) * shot.width + px) * 3];
            c.r += p[0];
            c.g += p[1];
            c.b += p[2];
            c.pixelSaturation += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            ++n;
        }
    return {c.r / n, c.g / n, c.b / n, c.pixelSaturation / n};
}

TEST(DemoSceneE2eTest, RoomBlocksTeapotAndParticlesWhereTheCameraSays)
{
    SKIP_WITHOUT_DISPLAY();
    DemoProcess d(demo, runDir);
    ASSERT_NE(d.waitForWindow(), "") << "demo stderr: " << d.err();
    // 22 steps forward, 68 turns left, 8 down: the teapot between the puffs.
    std::vector<std::string> moves(22, "w");
    moves.insert(moves.end(), 68, "Left");
    moves.insert(moves.end(), 8, "Down");
    d.keys(moves);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Image shot = d.screenshot();
    d.keys({"q"});
    EXPECT_EQ(d.waitForExit(), 0);
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);

    const float step = 0.034906585f;
    Camera c(Vector3(-1.5f + 22 * 0.2f, -1.5f, 1.5f), 0, 0, 0, 60, 0.1f, 100, false);
    c.setEulerAngles(-8 * step, 0, -68 * step);
    const auto screen = [&](const Vector3& p) {
        const Vector3 q = c.getScreenMatrix() * (p - c.getPos());
        EXPECT_GT(q.z, 0) << p.x << "," << p.y << "," << p.z;
        return Vector2(q.x / q.z, q.y / q.z);
    };
    const auto patchAt = [&](const Vector2& s) {
        const int x = static_cast<int>(std::lround(s.x)), y = static_cast<int>(std::lround(s.y));
        EXPECT_TRUE(x >= 2 && x < 638 && y >= 2 && y < 478) << x << "," << y;
        return patch(shot, x, y);
    };
    const auto at = [&](const Vector3& p) { return patchAt(screen(p)); };
    // Oxidised metal: copper or verdigris, never grey. A patch astride both
    // averages to grey, so each pixel's saturation counts.
    const Colour teapot = at(Vector3(0.2f, 1, 0.7f));
    EXPECT_GT(teapot.pixelSaturation, 40) << teapot.r << " " << teapot.g << " " << teapot.b;
    // Oak on the -Y face of the block at (-2, 1): orange brown.
    const Colour block = at(Vector3(-1.8f, 1, 1.2f));
    EXPECT_GT(block.r - block.b, 60) << block.r << " " << block.g << " " << block.b;
    // Stone on the floor away from everything, and on the far wall.
    for (const Vector3& stone : {Vector3(1.5f, 0, 0), Vector3(-5, 0, 2.2f)}) {
        const Colour s = at(stone);
        EXPECT_LT(s.saturation(), 45) << stone.x << "," << stone.y;
        EXPECT_LT(s.brightness(), 175) << stone.x << "," << stone.y;
    }
    // The three puffs: bright, grey-white smoke over the stone. The teapot
    // tumbles with time and its spout can cross the middle puff's centre
    // (about 85 px from the teapot's on screen here): each puff is seen 22 px
    // from its centre on the side away from the teapot, beyond the spout.
    const Vector2 teapotOnScreen = screen(Vector3(0.2f, 1, 0.7f));
    for (const Vector3& centre : {Vector3(0, 0, 0.5f), Vector3(1, 1, 0.5f), Vector3(1, 2, 0.5f)}) {
        const Vector2 s = screen(centre);
        Vector2 away(s.x - teapotOnScreen.x, s.y - teapotOnScreen.y);
        away *= 22 / away.length();
        const Colour p = patchAt(Vector2(s.x + away.x, s.y + away.y));
        EXPECT_GT(p.brightness(), 175) << centre.x << "," << centre.y;
        EXPECT_LT(p.saturation(), 30) << centre.x << "," << centre.y;
    }
}

// A texture or shader that cannot be read costs only itself: the demo runs,
// q ends it, and nothing waits in open() for a FIFO's writer.
TEST(DemoSceneE2eTest, UnreadableTextureOrShaderStillRuns)
{
    SKIP_WITHOUT_DISPLAY();
    const struct {
        const char* name;
        const char* file;  // under the copied data folder
        bool fifo;         // else removed
        const char* err;
    } cases[] = {
        {"missing texture", "Textures/oak.bmp", false, "Cannot load \"../../Textures/oak.bmp\"\n"},
        {"FIFO texture", "Textures/oak.bmp", true, "Cannot load \"../../Textures/oak.bmp\"\n"},
        // The fragment stage alone still links: no message, the demo runs.
        {"FIFO vertex shader", "demo/driftglow/dg.vsh", true, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string run = copyDemoData(dataDir, dir / "data");
        const std::string file = dir / ("data/" + std::string(c.file));
        std::filesystem::remove(file);
        if (c.fifo)
            makeSpecialFile(SpecialFile::Fifo, file);
        DemoProcess d(demo, run);
        ASSERT_NE(d.waitForWindow(), "") << c.name << ", demo stderr: " << d.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        d.keys({"q"});
        EXPECT_EQ(d.waitForExit(), 0) << c.name;
        EXPECT_EQ(d.err(), c.err) << c.name;
        EXPECT_EQ(d.out().find("Error loading shaders"), std::string::npos) << c.name;
    }
}

TEST(DemoSceneE2eTest, BrokenShaderPrintsTheLogAndEndsWithStatusThree)
{
    SKIP_WITHOUT_DISPLAY();
    TempDir dir;
    const std::string run = copyDemoData(dataDir, dir / "data");
    writeFile(run + "/dg.fsh", "#version 110\nvoid main() { gl_FragColor = notDeclaredAnywhere; }\n");
    DemoProcess d(demo, run);
    EXPECT_EQ(d.waitForExit(20), 3);
    const std::string out = d.out();
    EXPECT_EQ(out.rfind("Error loading shaders:\nLoading vertex shader\nLoading fragment shader\n", 0), 0u) << out;
    EXPECT_NE(out.find("notDeclaredAnywhere"), std::string::npos) << out;
    EXPECT_EQ(out.find("Linking programs"), std::string::npos);
}

TEST(DemoSceneE2eTest, MissingFramebufferObjectsEndWithStatusOneBeforeAnyTexture)
{
    SKIP_WITHOUT_DISPLAY();
    // No textures at all: if any were opened, "Cannot load" would show.
    TempDir dir;
    const std::string run = copyDemoData(dataDir, dir / "data");
    std::filesystem::remove_all(dir / "data/Textures");
    std::filesystem::remove(run + "/maskSmoke.bmp");
    DemoProcess d(demo, run, {"MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_object"});
    EXPECT_EQ(d.waitForExit(20), 1);
    const std::string err = d.err();
    EXPECT_NE(err.find("Error - extension EXT_framebuffer_object not supported.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Cannot load"), std::string::npos) << err;
    EXPECT_EQ(d.out().find("Error loading shaders"), std::string::npos);
}

}  // namespace
