/*
 * Keeps a viewer's position and frame and derives from them the GL matrices, a window-pixel matrix
 * and the corners of the view. The setters change position, axes, handedness or projection values
 * and then call rebuild(), which straightens the frame, derives side from up and view and
 * recomputes screenMatrix. GL is called from apply() alone, so a change shows only after the next
 * apply(), which needs a current context.
 */
#include <driftglow/math/camera.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

namespace driftglow {

namespace {

// Half the field of view in radians, with the float roundings the screen
// matrix and the view corners share.
float cotHalfFov(float fov)
{
    const float t = static_cast<float>(fov * 1.5707963705062866 / 180.0);
    return static_cast<float>(1.0 / std::tan(t));
}

}  // namespace

Camera::Camera(const Vector3& pos_, float pitch, float roll, float yaw, float fov_, float zNear_, float zFar_,
               bool leftHanded_)
    : pos(pos_), leftHanded(leftHanded_), fov(fov_), zNear(zNear_), zFar(zFar_), width(640), height(480),
      aspect(640.0f / 480.0f)
{
    setEulerAngles(pitch, roll, yaw);
}

Camera::Camera(const Vector3& pos_, const Quaternion& orientation, float fov_, float zNear_, float zFar_,
               bool leftHanded_)
    : pos(pos_), leftHanded(leftHanded_), fov(fov_), zNear(zNear_), zFar(zFar_), width(640), height(480),
      aspect(640.0f / 480.0f)
{
    setOrientation(orientation);
}

Camera::Camera(const Camera& o)
    : pos(o.pos), view(o.view), up(o.up), leftHanded(o.leftHanded), fov(o.fov), zNear(o.zNear), zFar(o.zFar),
      width(o.width), height(o.height), aspect(o.aspect)
{
    rebuild();
}

void Camera::setEulerAngles(float pitch, float roll, float yaw) { orient(rotateEuler(pitch, roll, yaw)); }

void Camera::setOrientation(const Quaternion& q) { orient(q.toMatrix()); }

void Camera::orient(const Matrix3& m)
{
    view = m * Vector3(1, 0, 0);
    up = m * Vector3(0, 0, 1);
    side = m * Vector3(0, 1, 0);
    rebuild();
}

Quaternion Camera::getOrientation() const { return Quaternion(Matrix3(view, side, up)); }

void Camera::mirror(const Plane& plane)
{
    plane.reflectPoint(pos);
    plane.reflectVector(view);
    plane.reflectVector(up);
    plane.reflectVector(side);
    // Reflecting up and view reverses the sense of their cross product, so the flag must flip
    // before rebuild(), which would otherwise point side opposite to its reflection.
    leftHanded = !leftHanded;
    rebuild();
}

void Camera::transform(const AffineTransform& t)
{
    pos = t.transformPoint(pos);
    view = t.transformVector(view);
    up = t.transformVector(up);
    side = t.transformVector(side);
    // Must be read before rebuild() replaces side: for an orthonormal frame the triple product is
    // 1 when left-handed and -1 when right-handed.
    leftHanded = dot(cross(up, view), side) > 0.0001f;
    rebuild();
}

void Camera::setLeftHanded(bool flag)
{
    if (flag == leftHanded)
        return;
    leftHanded = flag;
    rebuild();
}

void Camera::setFov(float fov_)
{
    fov = fov_;
    rebuild();
}

void Camera::setViewSize(int width_, int height_, float fov_)
{
    width = width_;
    height = height_;
    fov = fov_;
    aspect = static_cast<float>(width > 0 ? width : 1) / static_cast<float>(height > 0 ? height : 1);
    rebuild();
}

void Camera::moveBy(const Vector3& delta)
{
    pos += delta;
    rebuild();
}

void Camera::rebuild()
{
    view.normalize();
    // Removes the part of up that lies along view; this relies on view already having unit length.
    up -= dot(up, view) * view;
    side = cross(up, view);
    if (!leftHanded)
        side = -side;
    up.normalize();
    side.normalize();

    const float c = cotHalfFov(fov);
    const float h = c / aspect;
    for (int j = 0; j < 3; ++j) {
        // For a point s along side at distance z, row 0 divided by z gives (1 + h * s / z) * width
        // / 2. With fov 90 at 640x480, h is 0.75: s = 0 lands on 320 and s / z = 4/3 on 640.
        screenMatrix[0][j] = (view[j] + h * side[j]) * 0.5f * static_cast<float>(width);
        screenMatrix[1][j] = (view[j] + c * up[j]) * 0.5f * static_cast<float>(height);
        screenMatrix[2][j] = view[j];
    }
}

void Camera::apply() const
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fov, aspect, zNear, zFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Column-major, so the rows are side, up and -view, because GL's eye looks down -Z.
    const float m[16] = {side.x, up.x, -view.x, 0, side.y, up.y, -view.y, 0,
                         side.z, up.z, -view.z, 0, 0,      0,    0,       1};
    glMultMatrixf(m);
    // Multiplied last, so it acts on vertices first: they become relative to pos before the frame
    // turns them.
    glTranslatef(-pos.x, -pos.y, -pos.z);
}

void Camera::getViewCorners(float dist, Vector3 corners[4]) const
{
    const float c = cotHalfFov(fov);
    // Half width, half height and distance: fov 90, aspect 4/3 and dist 3 give (4, 3, 3).
    const Vector3 e(dist * aspect / c, dist / c, dist);
    const Vector3 centre = pos + view * e.z;
    corners[0] = centre + side * e.x + up * e.y;
    corners[1] = centre + side * e.x - up * e.y;
    corners[2] = centre - side * e.x - up * e.y;
    corners[3] = centre - side * e.x + up * e.y;
}

}  // namespace driftglow
