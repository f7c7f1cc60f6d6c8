/*
 * Draws four textured boxes and one teapot with immediate-mode OpenGL. drawScene builds on
 * whatever modelview matrix is current and leaves it as it was; it calls drawBox once per box,
 * then places the teapot itself. Texture and culling state set by drawBox carries over to the
 * teapot, so the boxes have to come first.
 */
#include "app/scene.h"

#include <GL/freeglut.h>

#include "app/demo_state.h"

void drawScene()
{
    // Selected before the push, so that the push and the pop below both act on the modelview
    // stack.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();

    // The surrounding room, from (-5, -5, 0) to (5, 5, 3). It is seen from inside, hence outward =
    // false; the other boxes stand on its floor at z = 0.
    drawBox(Vector3(-5, -5, 0), Vector3(10, 10, 3), blockTexture, false);
    drawBox(Vector3(3, 2, 0), Vector3(1, 2, 1.5f), oakTexture, true);
    drawBox(Vector3(1, 3, 0), Vector3(1, 1, 1.5f), oakTexture, true);
    drawBox(Vector3(-2, 1, 0), Vector3(1, 1, 1.5f), oakTexture, true);

    // Binding is enough here: drawBox has already enabled texturing and left culling off.
    glBindTexture(GL_TEXTURE_2D, teapotTexture);
    // Vertices pass through these calls in reverse: turned about y, then about x, then moved into
    // place. At angle = 1 that is 57.2 degrees about y and 45.3 about x.
    glTranslatef(0.2f, 1.0f, 0.7f);
    glRotatef(static_cast<float>(angle * 45.3), 1, 0, 0);
    glRotatef(static_cast<float>(angle * 57.2), 0, 1, 0);
    glutSolidTeapot(0.5);

    glPopMatrix();
}

// pos is the corner with the smallest coordinates. Texture coordinates run up to the size itself,
// so with repeat wrapping a side of 10 units shows the image ten times instead of stretching it.
void drawBox(const Vector3& pos, const Vector3& size, GLuint texture, bool outward)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    // Each face is wound counter-clockwise as seen from outside, whatever the value of outward.
    // Culling back faces therefore suits a solid box, but would hide a room from a viewer inside
    // it.
    if (outward) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }

    // Turns the normals inwards for a room, so that its walls are lit from within.
    const float n = static_cast<float>(outward ? 1 : -1);
    const float x0 = pos.x, x1 = pos.x + size.x;
    const float y0 = pos.y, y1 = pos.y + size.y;
    const float z0 = pos.z, z1 = pos.z + size.z;
    const float sx = size.x, sy = size.y, sz = size.z;

    glBegin(GL_QUADS);
    glNormal3f(0, 0, n);  // top, z = z1
    glTexCoord2f(0, 0);   glVertex3f(x0, y0, z1);
    glTexCoord2f(sx, 0);  glVertex3f(x1, y0, z1);
    glTexCoord2f(sx, sy); glVertex3f(x1, y1, z1);
    glTexCoord2f(0, sy);  glVertex3f(x0, y1, z1);

    glNormal3f(0, 0, -n);  // bottom, z = z0
    glTexCoord2f(sx, 0);  glVertex3f(x1, y0, z0);
    glTexCoord2f(0, 0);   glVertex3f(x0, y0, z0);
    glTexCoord2f(0, sy);  glVertex3f(x0, y1, z0);
    glTexCoord2f(sx, sy); glVertex3f(x1, y1, z0);

    glNormal3f(-n, 0, 0);  // x = x0
    glTexCoord2f(0, 0);   glVertex3f(x0, y0, z0);
    glTexCoord2f(0, sz);  glVertex3f(x0, y0, z1);
    glTexCoord2f(sy, sz); glVertex3f(x0, y1, z1);
    glTexCoord2f(sy, 0);  glVertex3f(x0, y1, z0);

    glNormal3f(n, 0, 0);  // x = x1
    glTexCoord2f(0, sz);  glVertex3f(x1, y0, z1);
    glTexCoord2f(0, 0);   glVertex3f(x1, y0, z0);
    glTexCoord2f(sy, 0);  glVertex3f(x1, y1, z0);
    glTexCoord2f(sy, sz); glVertex3f(x1, y1, z1);

    glNormal3f(0, n, 0);  // y = y1
    glTexCoord2f(0, sz);  glVertex3f(x0, y1, z1);
    glTexCoord2f(sx, sz); glVertex3f(x1, y1, z1);
    glTexCoord2f(sx, 0);  glVertex3f(x1, y1, z0);
    glTexCoord2f(0, 0);   glVertex3f(x0, y1, z0);

    glNormal3f(0, -n, 0);  // y = y0
    glTexCoord2f(sx, sz); glVertex3f(x1, y0, z1);
    glTexCoord2f(0, sz);  glVertex3f(x0, y0, z1);
    glTexCoord2f(0, 0);   glVertex3f(x0, y0, z0);
    glTexCoord2f(sx, 0);  glVertex3f(x1, y0, z0);
    glEnd();

    if (outward)
        glDisable(GL_CULL_FACE);
}
