/*
 * Defines the globals that the GLUT callbacks, the scene and the loading code share, each with its
 * value before start-up.
 */
#include <driftglow/app/demo_state.h>

namespace driftglow::demo {

Camera camera(Vector3(-1.5f, -1.5f, 1.5f), 0.0f, 0.0f, 0.0f, 60.0f, 0.1f, 100.0f, true);
float eulerAngles[3] = {0.0f, 0.0f, 0.0f};
int lastMouseX = -1;
int lastMouseY = -1;
float angle = 0.0f;
float lastTime = 0.0f;

GLuint depthTexture = 0;
GLuint oakTexture = 0;
GLuint blockTexture = 0;
GLuint teapotTexture = 0;
GLuint smokeTexture = 0;

}  // namespace driftglow::demo
