// 3x3 single-precision matrix, stored row by row; vectors multiply as columns.
// Angles are radians. The axis rotations turn opposite to the usual
// right-handed convention: rotateZ(pi/2) maps +X to -Y.
#pragma once

#include <driftglow/math/vector3.h>

namespace driftglow {

class Matrix3 {
public:
    float m[9];

    Matrix3() = default;  // elements unset: for temporaries written in full
    explicit Matrix3(float a);
    // The three vectors become the columns.
    Matrix3(const Vector3& c0, const Vector3& c1, const Vector3& c2);

    Matrix3& operator=(float a);

    float* operator[](int row) { return m + 3 * row; }
    const float* operator[](int row) const { return m + 3 * row; }

    Matrix3& operator+=(const Matrix3& b);
    Matrix3& operator-=(const Matrix3& b);
    Matrix3& operator*=(const Matrix3& b);  // becomes (old value) * b
    Matrix3& operator*=(float f);
    Matrix3& operator/=(float f);           // a division per element

    float det() const;
    // No test of the determinant: a singular matrix gives inf/NaN elements.
    Matrix3& invert();
    Matrix3& transpose();

    // Writes the rows where a column-major 4x4 array keeps its columns, with
    // the translation (or zero) in out[12..14]; nothing happens for null out.
    void toMatrix4(float* out) const;
    void toMatrix4(float* out, const Vector3& t) const;
};

static_assert(sizeof(Matrix3) == 9 * sizeof(float), "Matrix3 must be nine packed floats");

Matrix3 operator+(const Matrix3& a, const Matrix3& b);
Matrix3 operator-(const Matrix3& a, const Matrix3& b);
Matrix3 operator*(const Matrix3& a, const Matrix3& b);
Matrix3 operator*(const Matrix3& a, float f);
Matrix3 operator*(float f, const Matrix3& a);
Vector3 operator*(const Matrix3& m, const Vector3& v);

Matrix3 identity();
Matrix3 scale(const Vector3& s);
Matrix3 rotateX(float angle);
Matrix3 rotateY(float angle);
Matrix3 rotateZ(float angle);
// The axis is used as passed (callers pass a unit vector).
Matrix3 rotate(const Vector3& axis, float angle);
// rotateZ(c) * rotateY(a) * rotateX(b): the first angle turns about Y, the
// second about X, the third about Z.
Matrix3 rotateEuler(float a, float b, float c);
Matrix3 mirrorX();
Matrix3 mirrorY();
Matrix3 mirrorZ();

}  // namespace driftglow
