/*
 * Draws boxes, quads and screen-space rectangles in OpenGL immediate mode. The block shapes are
 * built from two drawBox calls each, while the other helpers send vertices between their own
 * glBegin and glEnd. Calls to startOrtho and endOrtho must come in pairs around 2D drawing.
 */
#include <driftglow/app/drawing.h>

#include <initializer_list>

#include <driftglow/app/box_faces.h>
#include <driftglow/app/scene.h>
#include <driftglow/gl/entry_points.h>

namespace driftglow::demo {

void drawOpenBox(const Vector3& pos, const Vector3& size, GLuint texture, bool cull)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    if (cull) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
    const BoxBounds box(pos, size);
    glBegin(GL_QUADS);
    for (int f : {0, 2, 3, 4, 5})  // every face but the bottom
        emitBoxFace(boxFaces[f], box, 1);
    glEnd();
    if (cull)
        glDisable(GL_CULL_FACE);
}

// For size (2, 1, 1) at the origin, the slab is 2 x 1 x 0.5 and the upper block starts at (1, 0,
// 0.5) with size 1 x 1 x 0.5.
void drawStepBlock(const Vector3& pos, const Vector3& size, GLuint texture)
{
    drawBox(pos, Vector3(size.x, size.y, size.z * 0.5f), texture, true);
    drawBox(Vector3(pos.x + size.x * 0.5f, pos.y, pos.z + size.z * 0.5f),
            Vector3(size.x * 0.5f, size.y, size.z * 0.5f), texture, true);
}

void drawCornerBlock(const Vector3& pos, const Vector3& size, GLuint texture)
{
    drawBox(pos, Vector3(size.x, size.y * 0.5f, size.z), texture, true);
    // Keeps the full y size, so for size (2, 2, 1) at the origin both boxes fill x 1..2, y 0..1.
    drawBox(Vector3(pos.x + size.x * 0.5f, pos.y, pos.z), Vector3(size.x * 0.5f, size.y, size.z), texture, true);
}

void drawCornerBlockSplit(const Vector3& pos, const Vector3& size, GLuint texture)
{
    drawBox(pos, Vector3(size.x, size.y * 0.5f, size.z), texture, true);
    // Starts where the first box ends in y: for size (2, 2, 1) at the origin it fills x 1..2, y
    // 1..2.
    drawBox(Vector3(pos.x + size.x * 0.5f, pos.y + size.y * 0.5f, pos.z),
            Vector3(size.x * 0.5f, size.y * 0.5f, size.z), texture, true);
}

void drawQuadXY(const Vector3& pos, const Vector2& size, GLuint texture)
{
    const float x0 = pos.x, x1 = pos.x + size.x, y0 = pos.y, y1 = pos.y + size.y, z = pos.z;
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    // Coordinates are in world units: a 3 x 2 quad spans 0..3 and 0..2, so the image repeats under
    // GL_REPEAT.
    glTexCoord2f(size.x, 0);
    glVertex3f(x1, y0, z);
    glTexCoord2f(0, 0);
    glVertex3f(x0, y0, z);
    glTexCoord2f(0, size.y);
    glVertex3f(x0, y1, z);
    glTexCoord2f(size.x, size.y);
    glVertex3f(x1, y1, z);
    glEnd();
}

void drawCubeMapBox(const Vector3& halfSize, GLuint texture)
{
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    glEnable(GL_TEXTURE_CUBE_MAP);
    const BoxBounds box(-halfSize, halfSize * 2.0f);
    glBegin(GL_QUADS);
    // The box faces' order +z, -z, -x, +x, +y, -y.
    for (const BoxFace& face : boxFaces) {
        glNormal3f(face.nx, face.ny, face.nz);
        for (const BoxCorner& c : face.corners) {
            const Vector3 v = box.corner(c);
            // A cube map is looked up by direction alone, so the corner needs no normalizing.
            glTexCoord3f(v.x, v.y, v.z);
            glVertex3f(v.x, v.y, v.z);
        }
    }
    glEnd();
}

void drawQuad(const Vector3& origin, const Vector3& edge1, const Vector3& edge2)
{
    // The cross product points to the side from which the vertices run counter-clockwise; swapping
    // the edges would reverse both.
    Vector3 n = cross(edge1, edge2);
    n.normalize();
    glBegin(GL_QUADS);
    glNormal3fv(n);
    // Set once before the first vertex, these stay current for all four.
    glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1, 0, 0);
    glMultiTexCoord3fARB(GL_TEXTURE2_ARB, 0, 1, 0);
    glTexCoord2f(0, 0);
    glVertex3fv(origin);
    glTexCoord2f(1, 0);
    glVertex3fv(origin + edge1);
    glTexCoord2f(1, 1);
    glVertex3fv((origin + edge1) + edge2);
    glTexCoord2f(0, 1);
    glVertex3fv(origin + edge2);
    glEnd();
}

void startOrtho(int width, int height)
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel when the viewport is also width by height.
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
}

// Pops the matrix stacks that startOrtho pushed and leaves GL_MODELVIEW current. Depth test and
// writes are switched on whatever their state was before startOrtho.
void endOrtho()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

void drawScreenQuad(int width, int height)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(static_cast<float>(width), 0);
    glTexCoord2f(1, 1);
    glVertex2f(static_cast<float>(width), static_cast<float>(height));
    glTexCoord2f(0, 1);
    glVertex2f(0, static_cast<float>(height));
    glEnd();
}

}  // namespace driftglow::demo
