// The demo's frame and start-up on the real driver. llvmpipe's thread count
// comes from LP_NUM_THREADS in the environment, which the driver reads when
// the first context is made; scripts/bench.sh runs this binary once per
// count.
//
// - demo/frame: the whole frame (scene, depth copy, particles) against the
//   same frame without the particle pass, each followed by glFinish so the
//   rasteriser's work is inside the time.
// - demo/startup: a new window up to its finished first frame, against a
//   bare GLUT window's first cleared frame.
// - demo/startup_work and demo/startup_first_draw: the two halves of the
//   demo's start-up on their own, each on a new window: loadDemoResources
//   (with the entry points fetched again, as in a new process), and the first
//   display after it, where llvmpipe compiles its shaders.
// - demo/startup_phase/*: loadDemoResources's steps one at a time, to show
//   where its time goes.
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/demo_resources.h"
#include "app/demo_state.h"
#include "app/particles.h"
#include "app/scene.h"
#include "app/shell.h"
#include "gl/entry_points.h"
#include "gl/extensions.h"
#include "texture/loader_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

void noDisplay() {}

bool glutReady = false;
std::string setupError;

// GLUT needs a display, the demo its data folder as working directory.
bool setUp()
{
    if (glutReady)
        return true;
    if (!setupError.empty())
        return false;
    if (!std::getenv("DISPLAY")) {
        setupError = "no X display (run under xvfb-run)";
        return false;
    }
    if (chdir(DRIFTGLOW_DEMO_RUN_DIR) != 0) {
        setupError = "cannot enter the demo's data folder " DRIFTGLOW_DEMO_RUN_DIR;
        return false;
    }
    int argc = 1;
    char name[] = "demo_benchmark";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    glutReady = true;
    return true;
}

void pumpEvents()
{
    for (int i = 0; i < 5; ++i)
        glutMainLoopEvent();
}

// A demo window as main() makes it, with the callbacks that draw nothing by
// themselves: the benchmarks call display() where they time it.
int createDemoWindow()
{
    const int w = glutCreateWindow("OpenGL Driftglow example");
    glutDisplayFunc(noDisplay);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(key);
    glutSpecialFunc(specialKey);
    glutPassiveMotionFunc(passiveMotion);
    return w;
}

// The frame benchmarks keep one window with the demo's resources; the
// start-up benchmarks make their own windows and load into the same globals,
// so whoever runs next reloads what it needs.
int frameWindow = 0;
bool frameResourcesLoaded = false;
GLuint frameTextures[5] = {};

void releaseFrameProgram()
{
    if (!frameResourcesLoaded)
        return;
    glutSetWindow(frameWindow);
    program.clear();
    frameResourcesLoaded = false;
}

bool setUpFrame(benchmark::State& state)
{
    if (!setUp()) {
        state.SkipWithError(setupError.c_str());
        return false;
    }
    if (frameWindow == 0) {
        frameWindow = createDemoWindow();
        initGlState();
        pumpEvents();
    }
    glutSetWindow(frameWindow);
    if (!frameResourcesLoaded) {
        glDeleteTextures(5, frameTextures);
        if (!loadDemoResources()) {
            state.SkipWithError("the demo's shaders do not build");
            return false;
        }
        frameTextures[0] = oakTexture;
        frameTextures[1] = blockTexture;
        frameTextures[2] = teapotTexture;
        frameTextures[3] = smokeTexture;
        frameTextures[4] = depthTexture;
        frameResourcesLoaded = true;
    }
    oakTexture = frameTextures[0];
    blockTexture = frameTextures[1];
    teapotTexture = frameTextures[2];
    smokeTexture = frameTextures[3];
    depthTexture = frameTextures[4];
    camera.setLeftHanded(false);
    reshape(640, 480);
    // A fixed pose of the teapot, so both frames draw the same picture.
    angle = 1.0f;
    return true;
}

void sceneFrame()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.apply();
    drawScene();
    glutSwapBuffers();
}

template <void (*Frame)()>
void frameBenchmark(benchmark::State& state)
{
    if (!setUpFrame(state))
        return;
    // The first frames compile llvmpipe's shader variants.
    for (int i = 0; i < 3; ++i) {
        Frame();
        glFinish();
    }
    for (auto _ : state) {
        Frame();
        glFinish();
    }
}

void BM_FrameDemo(benchmark::State& s) { frameBenchmark<display>(s); }
void BM_FrameSceneOnly(benchmark::State& s) { frameBenchmark<sceneFrame>(s); }

// One new window per iteration; what each case times is its own business.
// The window's destruction and the release of the program happen untimed.
template <typename Body>
void newWindowBenchmark(benchmark::State& state, Body body)
{
    if (!setUp()) {
        state.SkipWithError(setupError.c_str());
        return;
    }
    releaseFrameProgram();
    for (auto _ : state) {
        const double t = body();
        state.SetIterationTime(t);
        program.clear();
        glutDestroyWindow(glutGetWindow());
        pumpEvents();
    }
}

// As in a new process: the entry points are fetched again.
bool demoStartUp()
{
    dgl::resetExtensionEntryPoints();
    initGlState();
    const bool ok = loadDemoResources();
    camera.setLeftHanded(false);
    reshape(640, 480);
    angle = 1.0f;
    return ok;
}

void BM_StartupDemo(benchmark::State& state)
{
    newWindowBenchmark(state, [] {
        const auto t0 = Clock::now();
        createDemoWindow();
        demoStartUp();
        display();
        glFinish();
        return seconds(t0, Clock::now());
    });
}

void BM_StartupBareGlut(benchmark::State& state)
{
    newWindowBenchmark(state, [] {
        const auto t0 = Clock::now();
        glutCreateWindow("OpenGL Driftglow example");
        glutDisplayFunc(noDisplay);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glutSwapBuffers();
        glFinish();
        return seconds(t0, Clock::now());
    });
}

void BM_StartupWork(benchmark::State& state)
{
    newWindowBenchmark(state, [] {
        createDemoWindow();
        pumpEvents();
        const auto t0 = Clock::now();
        demoStartUp();
        return seconds(t0, Clock::now());
    });
}

void BM_StartupFirstDraw(benchmark::State& state)
{
    newWindowBenchmark(state, [] {
        createDemoWindow();
        pumpEvents();
        demoStartUp();
        const auto t0 = Clock::now();
        display();
        glFinish();
        return seconds(t0, Clock::now());
    });
}

// loadDemoResources's steps in its order, each timed on its own; the sum is
// the start-up work.
enum class Phase { EntryPoints, Textures, Shaders, DepthTexture };

void phaseBenchmark(benchmark::State& state, Phase phase)
{
    newWindowBenchmark(state, [phase] {
        createDemoWindow();
        pumpEvents();
        initGlState();
        dgl::resetExtensionEntryPoints();
        double t = 0;
        auto t0 = Clock::now();
        loadExtensionEntryPoints();
        requireExtensions("EXT_framebuffer_object");
        if (phase == Phase::EntryPoints)
            t = seconds(t0, Clock::now());
        t0 = Clock::now();
        oakTexture = createTexture2DFromFile(true, "../../Textures/oak.bmp");
        blockTexture = createTexture2DFromFile(true, "../../Textures/block.bmp");
        teapotTexture = createTexture2DFromFile(true, "../../Textures/Oxidated.jpg");
        smokeTexture = createTexture2DFromFile(true, "maskSmoke.bmp");
        if (phase == Phase::Textures)
            t = seconds(t0, Clock::now());
        t0 = Clock::now();
        program.loadShaders("dg.vsh", "dg.fsh");
        if (phase == Phase::Shaders)
            t = seconds(t0, Clock::now());
        t0 = Clock::now();
        glGenTextures(1, &depthTexture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, depthTextureWidth, depthTextureHeight, 0,
                     GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
        program.bind();
        program.setTexture("depthMap", 0);
        program.setTexture("particleMap", 1);
        program.unbind();
        if (phase == Phase::DepthTexture)
            t = seconds(t0, Clock::now());
        return t;
    });
}

void registerAll(bool smoke)
{
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("demo/frame/driftglow", BM_FrameDemo)->Unit(ms);
    benchmark::RegisterBenchmark("demo/frame/scene_only", BM_FrameSceneOnly)->Unit(ms);
    benchmark::RegisterBenchmark("demo/startup/driftglow", BM_StartupDemo)->UseManualTime()->Unit(ms);
    benchmark::RegisterBenchmark("demo/startup/bare_glut", BM_StartupBareGlut)->UseManualTime()->Unit(ms);
    benchmark::RegisterBenchmark("demo/startup_work/driftglow", BM_StartupWork)->UseManualTime()->Unit(ms);
    benchmark::RegisterBenchmark("demo/startup_first_draw/driftglow", BM_StartupFirstDraw)->UseManualTime()->Unit(ms);
    if (smoke)
        return;
    const std::pair<const char*, Phase> phases[] = {
        {"demo/startup_phase_entry_points/driftglow", Phase::EntryPoints},
        {"demo/startup_phase_textures/driftglow", Phase::Textures},
        {"demo/startup_phase_shaders/driftglow", Phase::Shaders},
        {"demo/startup_phase_depth_texture/driftglow", Phase::DepthTexture},
    };
    for (const auto& p : phases)
        benchmark::RegisterBenchmark(p.first, [phase = p.second](benchmark::State& s) { phaseBenchmark(s, phase); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* smoke = std::getenv("DRIFTGLOW_BENCH_SMOKE");
    const char* threads = std::getenv("LP_NUM_THREADS");
    benchmark::AddCustomContext("LP_NUM_THREADS", threads ? threads : "default");
    registerAll(smoke && std::string(smoke) == "1");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
