/*
 * Converts between quaternions and matrices, multiplies and interpolates quaternions, and applies
 * planes and affine transforms to vectors. Both matrix constructors go through fromRotation(),
 * toMatrix() is the way back, and rotate() uses the product directly. The rotation formulas assume
 * unit length and do not renormalise, so rounding gathered over repeated products stays in the
 * result. The plane functions change their argument in place, while transformPoint() returns a new
 * vector.
 */
#include <driftglow/math/quaternion.h>

#include <cmath>

namespace driftglow {

namespace {

// Row-major element [i][j] at 3 * i + j, shared by both matrix forms.
Quaternion fromRotation(const float* m)
{
    const auto e = [m](int i, int j) { return m[3 * i + j]; };
    Quaternion q(0, 0, 0, 1);
    const float trace = e(0, 0) + e(1, 1) + e(2, 2);
    // For a rotation the trace is 4 * w * w - 1, so a positive one means w is above 0.5 and the
    // division by s is well conditioned.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f);
        q.w = s / 2;
        s = 0.5f / s;
        q.x = (e(2, 1) - e(1, 2)) * s;
        q.y = (e(0, 2) - e(2, 0)) * s;
        q.z = (e(1, 0) - e(0, 1)) * s;
        return q;
    }
    // Here w may be near zero, so the largest diagonal element selects the largest of x, y and z
    // to divide by. A half turn about Z has diagonal -1, -1, 1: i is 2, s is sqrt(1 + 2 + 1) = 2,
    // z becomes 1 and w 0.
    const int next[3] = {1, 2, 0};
    int i = 0;
    if (e(1, 1) > e(0, 0))
        i = 1;
    if (e(2, 2) > e(i, i))
        i = 2;
    const int j = next[i], k = next[j];
    float s = std::sqrt(e(i, i) - (e(j, j) + e(k, k)) + 1.0f);
    float* v = &q.x;
    v[i] = s * 0.5f;
    if (s != 0)
        s = 0.5f / s;
    q.w = (e(k, j) - e(j, k)) * s;
    v[j] = (e(j, i) + e(i, j)) * s;
    v[k] = (e(k, i) + e(i, k)) * s;
    return q;
}

}  // namespace

Quaternion::Quaternion(float angle, const Vector3& axis)
{
    // Half the angle, because rotate() applies q on both sides of the vector; angle pi about +Z
    // gives (0, 0, 1, 0) up to rounding.
    const float s = std::sin(angle / 2);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = std::cos(angle / 2);
}

Quaternion::Quaternion(const Matrix3& m) : Quaternion(fromRotation(m.m)) {}

Quaternion::Quaternion(const float m[9]) : Quaternion(fromRotation(m)) {}

Quaternion::Quaternion(float a, float b, float c)
{
    // The three half-angle products multiplied out. The first angle turns about X, whereas that of
    // rotateEuler() turns about Y, and the sense of turn is opposite too.
    const float ca = std::cos(a / 2), sa = std::sin(a / 2);
    const float cb = std::cos(b / 2), sb = std::sin(b / 2);
    const float cc = std::cos(c / 2), sc = std::sin(c / 2);
    const float cacc = ca * cc, casc = ca * sc, sacc = sa * cc, sasc = sa * sc;
    x = cb * sacc - sb * casc;
    y = cb * sasc + sb * cacc;
    z = cb * casc - sb * sacc;
    w = cb * cacc + sb * sasc;
}

Vector3 Quaternion::rotate(const Vector3& v) const
{
    const Quaternion r = *this * Quaternion(v) * Quaternion(-x, -y, -z, w);
    return Vector3(r.x, r.y, r.z);
}

Quaternion& Quaternion::rebuildW()
{
    const float l = x * x + y * y + z * z;
    if (l > 0.9999f) {
        const float inverse = 1 / l;
        x *= inverse;
        y *= inverse;
        z *= inverse;
        w = 0;
    } else {
        // The root is real because l is at most 0.9999; (0.6, 0, 0) gives w = 0.8. To survive
        // this, a quaternion with negative w must be negated before its w is dropped.
        w = std::sqrt(1 - l);
    }
    return *this;
}

Matrix3 Quaternion::toMatrix() const
{
    Matrix3 m;
    // Every term is a product of two components, so q and -q give the same matrix.
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * (x * y - w * z);
    m[0][2] = 2 * (x * z + w * y);
    m[1][0] = 2 * (x * y + w * z);
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * (y * z - w * x);
    m[2][0] = 2 * (x * z - w * y);
    m[2][1] = 2 * (y * z + w * x);
    m[2][2] = 1 - 2 * (x * x + y * y);
    return m;
}

void Quaternion::toMatrix4(float* out) const { toMatrix().toMatrix4(out); }

Quaternion operator*(const Quaternion& a, const Quaternion& b)
{
    return Quaternion(a.y * b.z - a.z * b.y + a.w * b.x + a.x * b.w, a.z * b.x - a.x * b.z + a.w * b.y + a.y * b.w,
                      a.x * b.y - a.y * b.x + a.w * b.z + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

namespace {

Quaternion blend(float s0, const Quaternion& a, float s1, const Quaternion& b)
{
    return Quaternion(s0 * a.x + s1 * b.x, s0 * a.y + s1 * b.y, s0 * a.z + s1 * b.z, s0 * a.w + s1 * b.w);
}

}  // namespace

Quaternion slerp(const Quaternion& q1, const Quaternion& q2, float t)
{
    const float c = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
    const float threshold = 0.0001f;
    if (1 + c > threshold) {
        // Near c = 1 the sine of omega nears zero and r would blow up, so a linear blend takes
        // over; this also keeps a c rounded above 1 away from acos.
        if (1 - c > threshold) {
            const float omega = std::acos(c);
            const float r = 1 / std::sin(omega);
            return blend(std::sin((1 - t) * omega) * r, q1, std::sin(t * omega) * r, q2);
        }
        return blend(1 - t, q1, t, q2);
    }
    // Nearly opposite inputs fix no single arc, so the blend heads for p, which is perpendicular
    // to q2: the terms of their dot product cancel.
    const Quaternion p(-q2.y, q2.x, -q2.w, q2.z);
    const float halfPi = static_cast<float>(M_PI / 2);
    return blend(std::sin((1 - t) * halfPi), q1, std::sin(t * halfPi), p);
}

Vector3& Plane::reflectPoint(Vector3& p) const
{
    // Twice the signed distance for a unit n: with n = (0, 0, 1), dist = -2 and p.z = 5, f is 6
    // and p.z becomes -1.
    const float f = 2 * (dot(n, p) + dist);
    p -= n * f;
    return p;
}

Vector3& Plane::reflectVector(Vector3& v) const
{
    // A direction has no position, so dist plays no part.
    const float f = 2 * dot(n, v);
    v -= n * f;
    return v;
}

Vector3 AffineTransform::transformPoint(const Vector3& p) const
{
    Vector3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * p.x + t[i] + m[i][1] * p.y + m[i][2] * p.z;
    return r;
}

}  // namespace driftglow
