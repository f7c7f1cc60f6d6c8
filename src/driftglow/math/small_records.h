// Vector2, Vector4 and Matrix4: plain float records handed to GL as arrays
// (uniforms and vertex attributes), so each keeps exactly its floats' layout.
#pragma once

namespace driftglow {

class Vector2 {
public:
    float x, y;

    Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    operator float*() { return &x; }
    operator const float*() const { return &x; }

    Vector2& operator*=(float f) { x *= f; y *= f; return *this; }

    float lengthSq() const { return x * x + y * y; }
    float length() const;

    // Length len; directions follow points uniform in the square [-1, 1]^2.
    static Vector2 getRandomVector(float len);

    static const Vector2 zero;
    static const Vector2 one;
};

class Vector4 {
public:
    float x, y, z, w;

    Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    operator float*() { return &x; }
    operator const float*() const { return &x; }
};

// Sixteen floats, four rows of four. GL receives it untransposed, so it reads
// the rows as columns.
class Matrix4 {
public:
    float m[16];

    float* operator[](int row) { return m + 4 * row; }
    const float* operator[](int row) const { return m + 4 * row; }
};

static_assert(sizeof(Vector2) == 2 * sizeof(float), "Vector2 must be two packed floats");
static_assert(sizeof(Vector4) == 4 * sizeof(float), "Vector4 must be four packed floats");
static_assert(sizeof(Matrix4) == 16 * sizeof(float), "Matrix4 must be sixteen packed floats");

}  // namespace driftglow
