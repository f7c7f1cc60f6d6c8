/*
 * Draws the room, the blocks and the teapot, with drawBox serving both the room and the blocks.
 */
#include <driftglow/app/scene.h>

#include <GL/freeglut.h>

#include <driftglow/app/box_faces.h>
#include <driftglow/app/demo_state.h>

namespace driftglow::demo {

void drawScene()
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();

    // The room spans -5..5 in x and y and 0..3 in z; it is drawn inward because the viewer stands
    // inside.
    drawBox(Vector3(-5, -5, 0), Vector3(10, 10, 3), blockTexture, false);
    drawBox(Vector3(3, 2, 0), Vector3(1, 2, 1.5f), oakTexture, true);
    drawBox(Vector3(1, 3, 0), Vector3(1, 1, 1.5f), oakTexture, true);
    drawBox(Vector3(-2, 1, 0), Vector3(1, 1, 1.5f), oakTexture, true);

    glBindTexture(GL_TEXTURE_2D, teapotTexture);
    glTranslatef(0.2f, 1.0f, 0.7f);
    // The transform nearest the draw call applies first: the teapot turns about y, then x, and is
    // then moved. With angle growing by 2 per second, the x turn is about 90.6 degrees per second.
    glRotatef(static_cast<float>(angle * 45.3), 1, 0, 0);
    glRotatef(static_cast<float>(angle * 57.2), 0, 1, 0);
    glutSolidTeapot(0.5);

    glPopMatrix();
}

void drawBox(const Vector3& pos, const Vector3& size, GLuint texture, bool outward)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    if (outward) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }

    const float n = static_cast<float>(outward ? 1 : -1);
    const BoxBounds box(pos, size);
    glBegin(GL_QUADS);
    for (const BoxFace& face : boxFaces)
        emitBoxFace(face, box, n);
    glEnd();

    if (outward)
        glDisable(GL_CULL_FACE);
}

}  // namespace driftglow::demo
