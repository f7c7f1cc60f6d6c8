// The demo's frame and start-up on the real driver. llvmpipe's thread count
// comes from LP_NUM_THREADS in the environment, which the driver reads when
// the first context is made; scripts/bench.sh runs this binary once per
// count.
//
// - demo/frame: the whole frame (scene, depth copy, particles) against the
//   same frame without the particle pass, run back to back as the demo runs
//   them (swap, next frame; no glFinish between frames, so the overlap the
//   driver finds between one frame and the next counts, or its loss does).
//   Each iteration is a run of framesPerRun frames ended by one glFinish,
//   so the rasteriser's work is inside the time; the time is per frame.
// - demo/startup: a new process up to its finished first frame (glutInit,
//   window, start-up, first display), against a bare GLUT window's first
//   cleared frame.
// - demo/startup_work and demo/startup_first_draw: the two parts of that
//   which are the demo's: loadDemoResources, and the first display after
//   it, where llvmpipe compiles its shaders.
// - demo/startup_phase_*: loadDemoResources's steps one at a time, in a new
//   process as well, to show where its time goes; demo/startup_work_warm:
//   the same work on a second window of one process, once the driver's
//   one-time set-up is behind it; demo/startup_phase_shaders has the
//   driver's first compile of a one-line shader beside it, the floor under
//   that phase.
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <driftglow/app/demo_resources.h>
#include <driftglow/app/demo_state.h>
#include <driftglow/app/particles.h>
#include <driftglow/app/scene.h>
#include <driftglow/app/shell.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;
using namespace driftglow::demo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void noDisplay() {}

bool glutReady = false;
std::string setupError;

// GLUT needs a display, the demo its data folder as working directory.
bool checkEnvironment()
{
    if (!std::getenv("DISPLAY"))
        setupError = "no X display (run under xvfb-run)";
    else if (chdir(DRIFTGLOW_DEMO_RUN_DIR) != 0)
        setupError = "cannot enter the demo's data folder " DRIFTGLOW_DEMO_RUN_DIR;
    return setupError.empty();
}

bool setUp()
{
    if (glutReady)
        return true;
    if (!setupError.empty())
        return false;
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
    constexpr int framesPerRun = 16;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < framesPerRun; ++i)
            Frame();
        glFinish();
        state.SetIterationTime(seconds(start, Clock::now()) / framesPerRun);
    }
}

void BM_FrameDemo(benchmark::State& s) { frameBenchmark<display>(s); }
void BM_FrameSceneOnly(benchmark::State& s) { frameBenchmark<sceneFrame>(s); }

// createTexture2DFromFile(true, path)'s calls, with the decode and the
// upload (gluBuild2DMipmaps and the texture's set-up) timed apart.
GLuint timedTexture(const char* path, double& decode, double& upload)
{
    const auto t0 = Clock::now();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const auto t1 = Clock::now();
    std::unique_ptr<Texture> texture(loadTextureImage(path));
    const auto t2 = Clock::now();
    if (texture) {
        texture->upload(GL_TEXTURE_2D, true);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    decode += seconds(t1, t2);
    upload += seconds(t0, t1) + seconds(t2, Clock::now());
    return name;
}

// loadDemoResources's steps in its order, each timed on its own (seconds,
// in the order of phaseNames); the real function is what the other cases
// run.
const char* const phaseNames[] = {"entry_points", "decode", "upload", "shaders", "depth_texture"};
constexpr int phaseCount = 5;
constexpr int shaderPhaseIndex = 3;

void timedDemoResources(double* phases)
{
    auto t0 = Clock::now();
    loadExtensionEntryPoints();
    requireExtensions("EXT_framebuffer_object");
    phases[0] = seconds(t0, Clock::now());
    oakTexture = timedTexture("../../Textures/oak.bmp", phases[1], phases[2]);
    blockTexture = timedTexture("../../Textures/block.bmp", phases[1], phases[2]);
    teapotTexture = timedTexture("../../Textures/Oxidated.jpg", phases[1], phases[2]);
    smokeTexture = timedTexture("maskSmoke.bmp", phases[1], phases[2]);
    t0 = Clock::now();
    program.loadShaders("dg.vsh", "dg.fsh");
    const auto t1 = Clock::now();
    phases[shaderPhaseIndex] = seconds(t0, t1);
    createDepthTextureAndBindSamplers();
    phases[4] = seconds(t1, Clock::now());
}

// The rest of start-up as main() does it, and the values the first frame
// sees.
void finishStartUp()
{
    camera.setLeftHanded(false);
    reshape(640, 480);
    angle = 1.0f;
}

// Start-up is mostly one-time work in the driver (its compiler, its first
// allocations), which a second start-up in the same process no longer
// pays. So every start-up case runs in a new process, forked from a helper
// that was itself forked before this process touched X or GL.
struct StartupTimes {
    bool ok;
    double total;      // glutInit up to the finished first frame
    double work;       // loadDemoResources
    double firstDraw;  // the first display, finished
    double phases[phaseCount];
};

enum ColdRun : char { coldDemo = 'd', coldPhases = 'p', coldBare = 'b', coldTrivialCompile = 't' };

int coldRequests = -1;
int coldResults = -1;

StartupTimes coldStartUp(char kind)
{
    StartupTimes t{};
    const auto t0 = Clock::now();
    int argc = 1;
    char name[] = "demo_benchmark";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    if (kind == coldBare) {
        glutCreateWindow("OpenGL Driftglow example");
        glutDisplayFunc(noDisplay);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glutSwapBuffers();
        glFinish();
        t.total = seconds(t0, Clock::now());
        t.ok = true;
        return t;
    }
    createDemoWindow();
    initGlState();
    if (kind == coldTrivialCompile) {
        // The floor under the shader phase: the driver's first compile of
        // any source at all, timed where the demo's would be.
        loadExtensionEntryPoints();
        const char* source = "void main() { gl_Position = vec4(0.0); }";
        const auto c0 = Clock::now();
        const GLhandleARB shader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
        glShaderSourceARB(shader, 1, &source, nullptr);
        glCompileShaderARB(shader);
        GLint compiled = 0;
        glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
        t.phases[shaderPhaseIndex] = seconds(c0, Clock::now());
        t.ok = compiled != 0;
        return t;
    }
    const auto t1 = Clock::now();
    if (kind == coldPhases) {
        timedDemoResources(t.phases);
        t.ok = program.isOk();
    } else {
        t.ok = loadDemoResources();
    }
    finishStartUp();
    const auto t2 = Clock::now();
    display();
    glFinish();
    const auto t3 = Clock::now();
    t.total = seconds(t0, t3);
    t.work = seconds(t1, t2);
    t.firstDraw = seconds(t2, t3);
    return t;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool runColdChild(char kind, int results)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const StartupTimes t = coldStartUp(kind);
        _exit(writeAll(results, &t, sizeof t) ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The helper: one new process per request, its times sent back. A child
// that dies sends nothing (freeglut exits when it cannot reach the display,
// which a loaded Xvfb now and then refuses), so it is tried again and in the
// end the helper answers for it.
[[noreturn]] void serveColdRuns(int requests, int results)
{
    char kind;
    while (read(requests, &kind, 1) == 1) {
        bool done = false;
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            if (attempt > 0)
                usleep(20000);
            done = runColdChild(kind, results);
        }
        if (!done) {
            const StartupTimes failed{};
            writeAll(results, &failed, sizeof failed);
        }
    }
    _exit(0);
}

pid_t startColdRunHelper()
{
    int req[2], res[2];
    if (pipe(req) != 0)
        return -1;
    if (pipe(res) != 0) {
        close(req[0]);
        close(req[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(req[1]);
        close(res[0]);
        serveColdRuns(req[0], res[1]);
    }
    close(req[0]);
    close(res[1]);
    if (pid < 0) {
        close(req[1]);
        close(res[0]);
        return -1;
    }
    coldRequests = req[1];
    coldResults = res[0];
    return pid;
}

void stopColdRunHelper(pid_t helper)
{
    if (helper <= 0)
        return;
    close(coldRequests);
    close(coldResults);
    waitpid(helper, nullptr, 0);
}

// Times one slice of a cold start-up per iteration.
template <typename Slice>
void coldBenchmark(benchmark::State& state, char kind, Slice slice)
{
    if (!setupError.empty()) {
        state.SkipWithError(setupError.c_str());
        return;
    }
    if (coldRequests < 0) {
        state.SkipWithError("cannot start the helper process");
        return;
    }
    for (auto _ : state) {
        StartupTimes t{};
        if (!writeAll(coldRequests, &kind, 1) || !readAll(coldResults, &t, sizeof t) || !t.ok) {
            state.SkipWithError("the start-up failed in its own process");
            return;
        }
        state.SetIterationTime(slice(t));
    }
}

double total(const StartupTimes& t) { return t.total; }
double work(const StartupTimes& t) { return t.work; }
double firstDraw(const StartupTimes& t) { return t.firstDraw; }
double shaderPhase(const StartupTimes& t) { return t.phases[shaderPhaseIndex]; }

void BM_StartupDemo(benchmark::State& s) { coldBenchmark(s, coldDemo, total); }
void BM_StartupBareGlut(benchmark::State& s) { coldBenchmark(s, coldBare, total); }
void BM_StartupWork(benchmark::State& s) { coldBenchmark(s, coldDemo, work); }
void BM_StartupFirstDraw(benchmark::State& s) { coldBenchmark(s, coldDemo, firstDraw); }

// The same work again on a new window of this process, where the driver's
// one-time set-up is already done: what remains is the work itself.
void BM_StartupWorkWarm(benchmark::State& state)
{
    if (!setUp()) {
        state.SkipWithError(setupError.c_str());
        return;
    }
    releaseFrameProgram();
    for (auto _ : state) {
        createDemoWindow();
        initGlState();
        pumpEvents();
        // As in a new process: the entry points are fetched again.
        dgl::resetExtensionEntryPoints();
        const auto t0 = Clock::now();
        const bool ok = loadDemoResources();
        state.SetIterationTime(seconds(t0, Clock::now()));
        program.clear();
        glutDestroyWindow(glutGetWindow());
        pumpEvents();
        if (!ok) {
            state.SkipWithError("the demo's shaders do not build");
            return;
        }
    }
}

void registerAll(bool smoke)
{
    const auto ms = benchmark::kMillisecond;
    // A new process per iteration: a fixed count keeps the short slices from
    // asking for hundreds of them.
    const int coldIterations = smoke ? 1 : 8;
    benchmark::RegisterBenchmark("demo/frame/driftglow", BM_FrameDemo)->UseManualTime()->Unit(ms);
    benchmark::RegisterBenchmark("demo/frame/scene_only", BM_FrameSceneOnly)->UseManualTime()->Unit(ms);
    const std::pair<const char*, void (*)(benchmark::State&)> cold[] = {
        {"demo/startup/driftglow", BM_StartupDemo},
        {"demo/startup/bare_glut", BM_StartupBareGlut},
        {"demo/startup_work/driftglow", BM_StartupWork},
        {"demo/startup_first_draw/driftglow", BM_StartupFirstDraw},
    };
    for (const auto& c : cold)
        benchmark::RegisterBenchmark(c.first, c.second)->UseManualTime()->Iterations(coldIterations)->Unit(ms);
    if (smoke)
        return;
    benchmark::RegisterBenchmark("demo/startup_work_warm/driftglow", BM_StartupWorkWarm)->UseManualTime()->Unit(ms);
    benchmark::RegisterBenchmark("demo/startup_phase_shaders/first_trivial_compile",
                                 [](benchmark::State& s) { coldBenchmark(s, coldTrivialCompile, shaderPhase); })
        ->UseManualTime()
        ->Iterations(coldIterations)
        ->Unit(benchmark::kMicrosecond);
    for (int i = 0; i < phaseCount; ++i) {
        const auto phase = [i](const StartupTimes& t) { return t.phases[i]; };
        const std::string name = std::string("demo/startup_phase_") + phaseNames[i] + "/driftglow";
        const auto run = [phase](benchmark::State& s) { coldBenchmark(s, coldPhases, phase); };
        benchmark::RegisterBenchmark(name.c_str(), run)
            ->UseManualTime()
            ->Iterations(coldIterations)
            ->Unit(benchmark::kMicrosecond);
    }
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
    // Before anything here touches X or GL, so that the helper's children
    // start as clean as a new process.
    const pid_t helper = checkEnvironment() ? startColdRunHelper() : -1;
    benchmark::RunSpecifiedBenchmarks();
    stopColdRunHelper(helper);
    benchmark::Shutdown();
    return 0;
}
