// The demo's process-wide state. It lives for the whole process and is only
// touched from the GLUT thread.
#pragma once

#include <GL/gl.h>

#include <driftglow/math/camera.h>

namespace driftglow::demo {

extern Camera camera;
// The arguments of Camera::setEulerAngles in its order: pitch, roll, yaw.
// Input never changes the roll.
extern float eulerAngles[3];
// Previous passive-motion position; lastMouseX == -1 until the first event.
extern int lastMouseX;
extern int lastMouseY;
// Teapot animation parameter: grows by 2 per second of elapsed time.
extern float angle;
// Elapsed time, in seconds, at the previous idle callback.
extern float lastTime;

extern GLuint depthTexture;
extern GLuint oakTexture;
extern GLuint blockTexture;
extern GLuint teapotTexture;
extern GLuint smokeTexture;

}  // namespace driftglow::demo
