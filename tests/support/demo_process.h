// Drives the real demo binary on the test's X display: start it in a
// folder, find its window, send keys, take screenshots, collect its exit.
#pragma once

#include <string>
#include <vector>

#include "tests/support/image_fixtures.h"

class DemoProcess {
public:
    // Starts the demo with the working directory and extra environment.
    DemoProcess(const std::string& binary, const std::string& workDir, const std::vector<std::string>& env = {});
    ~DemoProcess();

    // The window's X id, waiting up to `seconds` for it; "" when none came.
    std::string waitForWindow(int seconds = 20);
    void keys(const std::vector<std::string>& names);
    // The window's pixels, top row first, RGB.
    Image screenshot();
    // Exit status, waiting up to `seconds` (then killed: -1).
    int waitForExit(int seconds = 10);
    std::string out() const;
    std::string err() const;

private:
    int pid = -1;
    std::string window;
    std::string outPath, errPath;
};

// Copies the demo's data folder (Textures and the run folder) to dir and
// returns the run folder there, for tests that break one file.
std::string copyDemoData(const std::string& dataDir, const std::string& dir);
