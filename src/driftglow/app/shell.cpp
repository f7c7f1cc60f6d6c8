/*
 * Opens the GLUT window, loads the demo's resources and then runs entirely from callbacks. Input
 * handlers change the camera or the Euler angles and ask for a redraw, and the idle callback
 * advances the animation. The display callback turns that shared state into a frame.
 */
#include <driftglow/app/shell.h>

#include <GL/freeglut.h>

#include <cstdlib>

#include <driftglow/app/demo_resources.h>
#include <driftglow/app/demo_state.h>
#include <driftglow/app/particles.h>
#include <driftglow/app/scene.h>

namespace driftglow::demo {

namespace {

const float moveStep = 0.2f;
const float turnStep = 0.034906585f;  // 2 degrees
const float mouseTurnPerPixel = 0.02f;

// Hands over the accumulated angles as a whole, so a change to eulerAngles reaches the camera only
// through this call.
void applyEulerAngles() { camera.setEulerAngles(eulerAngles[0], eulerAngles[1], eulerAngles[2]); }

}  // namespace

int demoMain(int argc, char** argv)
{
    // Removes the options GLUT recognises from argc and argv, and must run before the window is
    // created.
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    glutCreateWindow("OpenGL Driftglow example");

    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(key);
    glutSpecialFunc(specialKey);
    glutPassiveMotionFunc(passiveMotion);
    glutIdleFunc(idle);

    // This and the resource loading issue GL calls, so they need the context that glutCreateWindow
    // made current.
    initGlState();
    if (!loadDemoResources())
        return 3;

    camera.setLeftHanded(false);
    glutMainLoop();
    return 0;
}

void initGlState()
{
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.apply();
    drawScene();
    // Needs the depth drawScene has just written, so it cannot move ahead of it.
    drawParticles();
    glutSwapBuffers();
}

void reshape(int width, int height)
{
    camera.setViewSize(width, height, 60);
    camera.apply();
}

void key(unsigned char k, int, int)
{
    switch (k) {
    case 27:
    case 'q':
    case 'Q':
        // Does not return, so no break is needed to keep control out of the next case.
        std::exit(0);
    case 'w':
    case 'W':
        camera.moveBy(camera.getViewDir() * moveStep);
        break;
    case 'x':
    case 'X':
        camera.moveBy(-camera.getViewDir() * moveStep);
        break;
    case 'a':
    case 'A':
        camera.moveBy(-camera.getSideDir() * moveStep);
        break;
    case 'd':
    case 'D':
        camera.moveBy(camera.getSideDir() * moveStep);
        break;
    default:
        break;
    }
    // Reached for unknown keys as well, which merely redraws.
    glutPostRedisplay();
}

void specialKey(int k, int, int)
{
    switch (k) {
    case GLUT_KEY_UP:
        eulerAngles[0] += turnStep;
        break;
    case GLUT_KEY_DOWN:
        eulerAngles[0] -= turnStep;
        break;
    case GLUT_KEY_RIGHT:
        eulerAngles[2] += turnStep;
        break;
    case GLUT_KEY_LEFT:
        eulerAngles[2] -= turnStep;
        break;
    default:
        break;
    }
    applyEulerAngles();
    glutPostRedisplay();
}

void passiveMotion(int x, int y)
{
    // Taking the first position as the previous one makes both differences zero, so the view does
    // not jump.
    if (lastMouseX == -1) {
        lastMouseX = x;
        lastMouseY = y;
    }
    // Window y grows downwards, hence the minus sign: moving up 10 pixels adds 0.2 to the first
    // angle.
    eulerAngles[0] = eulerAngles[0] - static_cast<float>(y - lastMouseY) * mouseTurnPerPixel;
    eulerAngles[2] = eulerAngles[2] + static_cast<float>(x - lastMouseX) * mouseTurnPerPixel;
    lastMouseX = x;
    lastMouseY = y;
    applyEulerAngles();
    glutPostRedisplay();
}

void idle()
{
    const float t = static_cast<float>(glutGet(GLUT_ELAPSED_TIME) * 0.001);
    // Scaled by elapsed time, not by frames: going from 1.0 s to 1.5 s adds 1.0 however many
    // callbacks ran between.
    angle = angle + (t - lastTime) * 2;
    lastTime = t;
    glutPostRedisplay();
}

}  // namespace driftglow::demo
