// The demo's entry point and GLUT callbacks. main() only calls demoMain().
#pragma once

namespace driftglow::demo {

// Runs the start-up in order and enters the GLUT main loop, which does not
// return; the process ends through exit() from a quit key.
int demoMain(int argc, char** argv);

// The fixed GL state: black clear colour, depth test with GL_LEQUAL, nicest
// hints. No lighting, colour or culling state.
void initGlState();

void display();
void reshape(int width, int height);
// Escape, q, Q exit(0); w/x move forward/back and a/d left/right by 0.2.
void key(unsigned char k, int x, int y);
// Arrows turn by 2 degrees; every special key re-applies the angles.
void specialKey(int k, int x, int y);
// 0.02 radians per pixel; the first event only records the position.
void passiveMotion(int x, int y);
void idle();

}  // namespace driftglow::demo
