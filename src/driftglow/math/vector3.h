// Three-component single-precision vector. The layout is exactly three
// consecutive floats so a Vector3 can be handed to glVertex3fv and friends.
#pragma once

namespace driftglow {

class Vector3 {
public:
    float x, y, z;

    Vector3() = default;  // components unset, like a plain float
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    operator float*() { return &x; }
    operator const float*() const { return &x; }

    Vector3& operator+=(const Vector3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3& operator-=(const Vector3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    // Three divisions, not a multiplication by 1/s: results differ in the last bit.
    Vector3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    Vector3 operator-() const { return Vector3(-x, -y, -z); }

    float lengthSq() const { return x * x + y * y + z * z; }
    float length() const;
    // Divides by the length; a zero vector becomes non-finite.
    Vector3& normalize() { return *this /= length(); }
    // lo is tested first, so with lo > hi a component ends at lo or hi; NaN stays.
    Vector3& clamp(float lo, float hi);

    // A vector of length len whose direction is that of a point uniform in
    // the cube [-1, 1]^3 (near-zero samples are drawn again).
    static Vector3 getRandomVector(float len);

    static const Vector3 zero;
    static const Vector3 one;
};

static_assert(sizeof(Vector3) == 3 * sizeof(float), "Vector3 must be three packed floats");

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return Vector3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return Vector3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3 operator*(const Vector3& v, float s) { return Vector3(v.x * s, v.y * s, v.z * s); }
inline Vector3 operator*(float s, const Vector3& v) { return Vector3(v.x * s, v.y * s, v.z * s); }

inline float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(const Vector3& a, const Vector3& b)
{
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

}  // namespace driftglow
