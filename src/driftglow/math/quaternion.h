// Rotation quaternions (x, y, z vector part, w scalar; identity (0,0,0,1)),
// and the plane and affine transform that reflect and move points and
// directions. Single precision; radians; no error reporting.
#pragma once

#include <driftglow/math/matrix3.h>
#include <driftglow/math/vector3.h>

namespace driftglow {

class Quaternion {
public:
    float x, y, z, w;

    Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // A pure quaternion holding a vector.
    explicit Quaternion(const Vector3& v) : x(v.x), y(v.y), z(v.z), w(0) {}
    // The rotation by angle about axis (used as passed, not normalised).
    Quaternion(float angle, const Vector3& axis);
    // The rotation of a matrix; the array form is nine floats, row by row.
    explicit Quaternion(const Matrix3& m);
    explicit Quaternion(const float m[9]);
    // qz(c) * qy(b) * qx(a).
    Quaternion(float a, float b, float c);

    // The vector part of q * (v, 0) * conjugate(q); q is taken as unit.
    Vector3 rotate(const Vector3& v) const;
    // w from x, y, z (never negative); a vector part of squared length above
    // 0.9999 is divided by that squared length and w set to 0.
    Quaternion& rebuildW();
    Matrix3 toMatrix() const;
    // As Matrix3::toMatrix4 without translation; nothing for null out.
    void toMatrix4(float* out) const;
};

static_assert(sizeof(Quaternion) == 4 * sizeof(float), "Quaternion must be four packed floats");

// The Hamilton product.
Quaternion operator*(const Quaternion& a, const Quaternion& b);
// No sign flip for a negative dot product: it then takes the longer arc.
Quaternion slerp(const Quaternion& q1, const Quaternion& q2, float t);

// The points p with dot(n, p) + dist = 0; n is expected to be unit length.
class Plane {
public:
    Vector3 n;
    float dist;

    Plane() = default;
    Plane(const Vector3& normal, float d) : n(normal), dist(d) {}

    Vector3& reflectPoint(Vector3& p) const;
    Vector3& reflectVector(Vector3& v) const;
};

// p -> m * p + t.
class AffineTransform {
public:
    Matrix3 m;
    Vector3 t;

    AffineTransform() = default;
    AffineTransform(const Matrix3& matrix, const Vector3& translation) : m(matrix), t(translation) {}

    Vector3 transformPoint(const Vector3& p) const;
    Vector3 transformVector(const Vector3& v) const { return m * v; }
};

}  // namespace driftglow
