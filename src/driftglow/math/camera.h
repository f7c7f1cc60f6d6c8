// The viewer: position, orthonormal frame (view, up, side), perspective
// parameters and viewport, loaded into GL by apply(). Every operation that
// changes the camera ends in rebuild(), so the frame stays orthonormal.
// The world is Z-up; with zero angles the camera looks along +X.
#pragma once

#include <driftglow/math/matrix3.h>
#include <driftglow/math/quaternion.h>
#include <driftglow/math/vector3.h>

namespace driftglow {

class Camera {
public:
    // Angles in radians, fov in degrees. Makes no GL call, so it is safe in
    // static initialisation. The viewport starts at 640x480.
    Camera(const Vector3& pos, float pitch, float roll, float yaw, float fov, float zNear, float zFar,
           bool leftHanded);
    // As above, oriented by a quaternion.
    Camera(const Vector3& pos, const Quaternion& orientation, float fov, float zNear, float zFar, bool leftHanded);
    // side and screenMatrix are derived again rather than copied.
    Camera(const Camera& other);
    Camera& operator=(const Camera& other) = default;

    // Discards the previous orientation: Rz(yaw) * Ry(pitch) * Rx(roll)
    // applied to view (1,0,0), side (0,1,0), up (0,0,1).
    void setEulerAngles(float pitch, float roll, float yaw);
    // The frame turned by q's matrix, as setEulerAngles does with its own.
    void setOrientation(const Quaternion& q);
    // The quaternion of the matrix with columns view, side, up: the last
    // orientation set for a left-handed camera (a right-handed frame has
    // determinant -1 there and no rotation describes it).
    Quaternion getOrientation() const;
    // Reflects position and frame in the plane; the handedness flips.
    void mirror(const Plane& plane);
    // Carries position and frame; the handedness follows the new frame.
    void transform(const AffineTransform& t);
    void setLeftHanded(bool flag);
    void setFov(float fov);
    // A non-positive width or height counts as 1 for the aspect ratio (GLUT
    // reports 0 for a minimised window), so every field stays finite.
    void setViewSize(int width, int height, float fov);
    void moveBy(const Vector3& delta);
    void rebuild();

    // glViewport, gluPerspective on GL_PROJECTION, the frame and translation
    // on GL_MODELVIEW; leaves the matrix mode at GL_MODELVIEW.
    void apply() const;

    // The view rectangle at distance dist: for a right-handed camera
    // top-right, bottom-right, bottom-left, top-left.
    void getViewCorners(float dist, Vector3 corners[4]) const;

    const Vector3& getPos() const { return pos; }
    const Vector3& getViewDir() const { return view; }
    const Vector3& getUpDir() const { return up; }
    const Vector3& getSideDir() const { return side; }
    bool isLeftHanded() const { return leftHanded; }
    // Maps a camera-relative point P - pos to (x*z, y*z, z): x/z, y/z are
    // window pixels from the lower-left corner, z the distance along view.
    const Matrix3& getScreenMatrix() const { return screenMatrix; }
    float getFov() const { return fov; }
    float getZNear() const { return zNear; }
    float getZFar() const { return zFar; }
    float getAspect() const { return aspect; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    // The reset frame (view +X, side +Y, up +Z) turned by m, then rebuilt.
    void orient(const Matrix3& m);

    Vector3 pos;
    Vector3 view;
    Vector3 up;
    Vector3 side;
    bool leftHanded;
    Matrix3 screenMatrix;
    float fov;
    float zNear;
    float zFar;
    int width;
    int height;
    float aspect;
};

}  // namespace driftglow
