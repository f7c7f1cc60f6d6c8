/*
 * Runs the demo binary as a forked child whose output goes to two temporary files, and works its
 * window through shell commands. waitForWindow has to come before keys and screenshot, because it
 * stores the window id they put into their commands. waitForExit reaps the child and clears pid;
 * otherwise the destructor kills it. The output files last until destruction, so they can still be
 * read after the child has ended.
 */
#include "tests/support/demo_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

// Returns what the shell command printed. The exit status is dropped, so callers judge success by
// the output, which is also empty when popen fails.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

DemoProcess::DemoProcess(const std::string& binary, const std::string& workDir, const std::vector<std::string>& env)
{
    // mkstemp writes the final name into the array, so the paths are copied only afterwards.
    char outTemplate[] = "/tmp/dg-demo-out-XXXXXX";
    char errTemplate[] = "/tmp/dg-demo-err-XXXXXX";
    const int outFd = mkstemp(outTemplate);
    const int errFd = mkstemp(errTemplate);
    outPath = outTemplate;
    errPath = errTemplate;
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer instead of copying, which is fine as the strings live until
        // execve. Running this first lets an ASAN_OPTIONS entry in env be extended below.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        // The demo keeps its GL objects to the end and Mesa unloads its
        // driver before a leak check could attribute them: leaks are the
        // unit tests' business, behaviour this one's.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        char* args[] = {const_cast<char*>(binary.c_str()), nullptr};
        execve(binary.c_str(), args, environ);
        _exit(127);
    }
    close(outFd);
    close(errFd);
}

DemoProcess::~DemoProcess()
{
    // After waitForExit has reaped the child pid is -1, and kill with -1 would signal every
    // process it may.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
}

std::string DemoProcess::waitForWindow(int seconds)
{
    // Other tests open and close windows on the same display: a search that
    // meets one closing dies of BadWindow, so search again until time is up.
    std::string found;
    // 20 seconds means 200 tries; the time the searches take comes on top.
    for (int i = 0; i < seconds * 10 && found.empty(); ++i) {
        found = run("xdotool search --name '^OpenGL Driftglow example$' 2>/dev/null | head -n 1");
        if (found.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    window = found.substr(0, found.find('\n'));
    // Without a window manager the window sits at (-1, -1), one row and
    // column off the screen, where xwd cannot read them.
    if (!window.empty())
        run("xdotool windowmove --sync " + window + " 0 0 2>/dev/null");
    return window;
}

void DemoProcess::keys(const std::vector<std::string>& names)
{
    std::string command = "xdotool key --delay 5 --window " + window;
    for (const std::string& k : names)
        command += " " + k;
    run(command + " 2>/dev/null");
}

Image DemoProcess::screenshot()
{
    const std::string ppm = outPath + ".ppm";
    run("xwd -silent -id " + window + " | /usr/bin/convert xwd:- -strip -depth 8 '" + ppm + "'");
    const std::string bytes = readFile(ppm);
    std::remove(ppm.c_str());
    Image image;
    int w = 0, h = 0, max = 0, consumed = 0;
    // %n stores the header's length without counting as a conversion. For "P6 640 480 255" that is
    // 14, and one whitespace byte follows, so the pixels start at 15.
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &max, &consumed) != 3 || max != 255)
        return image;
    const size_t start = static_cast<size_t>(consumed) + 1;
    if (bytes.size() < start + static_cast<size_t>(w) * h * 3)
        return image;
    image.width = w;
    image.height = h;
    image.components = 3;
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return image;
}

int DemoProcess::waitForExit(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            // Death by a signal is reported as the shell does: signal 11 gives 139.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid stays set here, which leaves the killing and reaping to the destructor.
    return -1;
}

std::string DemoProcess::out() const { return readFile(outPath); }
std::string DemoProcess::err() const { return readFile(errPath); }

std::string copyDemoData(const std::string& dataDir, const std::string& dir)
{
    std::filesystem::copy(dataDir, dir, std::filesystem::copy_options::recursive);
    return dir + "/demo/driftglow";
}
