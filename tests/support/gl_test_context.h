// A real GL context for tests: one freeglut window (640x480, RGB, double
// buffer, depth) on the X display, made once per test binary. Needs DISPLAY;
// the test command runs everything under xvfb-run.
#pragma once

#include <gtest/gtest.h>

#include <vector>

// Creates the window on first use and makes its context current.
void ensureGlTestContext();

// Keeps Mesa's driver loaded until exit, so that LeakSanitizer can attribute
// (and suppress) what the driver holds; for test programs with a context.
void pinGlDriver();

// A fixture whose suite owns the shared context.
class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureGlTestContext(); }
    void SetUp() override;
};

// RGB bytes of the back buffer, bottom row first.
std::vector<unsigned char> readBackBufferRgb(int x, int y, int w, int h);

// Width and height of one level of the texture bound to target (a cube-map
// face counts as a target): what a read-back buffer is sized from, checked
// with ASSERT before the read so that a wrong size cannot overrun it.
std::vector<int> texLevelSize(unsigned target, int level);
