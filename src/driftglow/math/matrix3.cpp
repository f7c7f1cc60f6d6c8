/*
 * Provides 3x3 matrix arithmetic and builds rotation, scale and mirror matrices. The member
 * operators, invert() and transpose() change the matrix in place; the free sums and scalar
 * products copy an operand and apply the matching member operator, while the matrix product fills
 * a separate result that the member form stores. Most builders pass their elements to fromRows()
 * in storage order, and rotateEuler() multiplies three axis rotations. toMatrix4() widens a matrix
 * to the sixteen floats GL loads.
 */
#include <driftglow/math/matrix3.h>

#include <cmath>

namespace driftglow {

Matrix3::Matrix3(float a) { *this = a; }

Matrix3::Matrix3(const Vector3& c0, const Vector3& c1, const Vector3& c2)
{
    // Element i of each vector goes into row i, so the matrix times (1, 0, 0) gives c0 back.
    for (int i = 0; i < 3; ++i) {
        m[3 * i + 0] = c0[i];
        m[3 * i + 1] = c1[i];
        m[3 * i + 2] = c2[i];
    }
}

Matrix3& Matrix3::operator=(float a)
{
    // Indices 0, 4 and 8 are the diagonal, so assigning 2 gives twice the identity, not nine twos.
    for (int i = 0; i < 9; ++i)
        m[i] = (i % 4 == 0) ? a : 0.0f;
    return *this;
}

Matrix3& Matrix3::operator+=(const Matrix3& b)
{
    for (int i = 0; i < 9; ++i)
        m[i] += b.m[i];
    return *this;
}

Matrix3& Matrix3::operator-=(const Matrix3& b)
{
    for (int i = 0; i < 9; ++i)
        m[i] -= b.m[i];
    return *this;
}

Matrix3& Matrix3::operator*=(const Matrix3& b)
{
    // The product is complete before this matrix is overwritten, so b may be the matrix itself, as
    // in m *= m.
    const Matrix3 old(*this);
    *this = old * b;
    return *this;
}

Matrix3& Matrix3::operator*=(float f)
{
    for (float& e : m)
        e *= f;
    return *this;
}

Matrix3& Matrix3::operator/=(float f)
{
    for (float& e : m)
        e /= f;
    return *this;
}

float Matrix3::det() const
{
    const Matrix3& a = *this;
    // Expansion along row 0: a rotation gives 1, a mirror -1, and scale factors 2, 3 and 4 give
    // 24.
    return (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * a[0][0]
         - (a[1][0] * a[2][2] - a[1][2] * a[2][0]) * a[0][1]
         + (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * a[0][2];
}

Matrix3& Matrix3::invert()
{
    const Matrix3& a = *this;
    const float d = det();
    // The transposed cofactors over d are gathered in r because a still refers to this matrix, and
    // writing in place would spoil elements that later lines read. For scale factors 2, 4 and 5, d
    // is 40 and r[0][0] is 20 / 40 = 0.5.
    Matrix3 r;
    r[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / d;
    r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / d;
    r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / d;
    r[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / d;
    r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / d;
    r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / d;
    r[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / d;
    r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / d;
    r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / d;
    *this = r;
    return *this;
}

Matrix3& Matrix3::transpose()
{
    // A separate result keeps both elements of each swapped pair readable. For a rotation this
    // gives the inverse without a division.
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (*this)[j][i];
    *this = r;
    return *this;
}

void Matrix3::toMatrix4(float* out) const { toMatrix4(out, Vector3(0.0f, 0.0f, 0.0f)); }

void Matrix3::toMatrix4(float* out, const Vector3& t) const
{
    if (!out)
        return;
    // GL takes each group of four as a column, so it sees the transpose of this matrix. A
    // rotateZ() result loaded this way therefore turns counter-clockwise, as glRotatef about +Z
    // does.
    for (int i = 0; i < 3; ++i) {
        out[4 * i + 0] = m[3 * i + 0];
        out[4 * i + 1] = m[3 * i + 1];
        out[4 * i + 2] = m[3 * i + 2];
        out[4 * i + 3] = 0.0f;
    }
    out[12] = t.x;
    out[13] = t.y;
    out[14] = t.z;
    out[15] = 1.0f;
}

Matrix3 operator+(const Matrix3& a, const Matrix3& b) { Matrix3 r(a); return r += b; }
Matrix3 operator-(const Matrix3& a, const Matrix3& b) { Matrix3 r(a); return r -= b; }
Matrix3 operator*(const Matrix3& a, float f) { Matrix3 r(a); return r *= f; }
Matrix3 operator*(float f, const Matrix3& a) { Matrix3 r(a); return r *= f; }

Matrix3 operator*(const Matrix3& a, const Matrix3& b)
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

Vector3 operator*(const Matrix3& m, const Vector3& v)
{
    return Vector3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                   m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                   m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

static Matrix3 fromRows(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    Matrix3 r;
    r.m[0] = a; r.m[1] = b; r.m[2] = c;
    r.m[3] = d; r.m[4] = e; r.m[5] = f;
    r.m[6] = g; r.m[7] = h; r.m[8] = i;
    return r;
}

Matrix3 identity() { return Matrix3(1.0f); }

Matrix3 scale(const Vector3& s) { return fromRows(s.x, 0, 0, 0, s.y, 0, 0, 0, s.z); }

Matrix3 rotateX(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return fromRows(1, 0, 0, 0, c, s, 0, -s, c);
}

Matrix3 rotateY(float angle)
{
    // With angle pi/2 the first column is (0, 0, 1): +X goes to +Z, so a positive first angle of
    // rotateEuler() tilts a camera's view upwards.
    const float c = std::cos(angle), s = std::sin(angle);
    return fromRows(c, 0, -s, 0, 1, 0, s, 0, c);
}

Matrix3 rotateZ(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return fromRows(c, s, 0, -s, c, 0, 0, 0, 1);
}

Matrix3 rotate(const Vector3& axis, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float x = axis.x, y = axis.y, z = axis.z;
    // Axis (0, 0, 1) reduces these rows to those of rotateZ(), so the sense of turn is the same,
    // and opposite to that of Quaternion(angle, axis). The diagonal terms hold only for a unit
    // axis.
    return fromRows(x * x + (1 - x * x) * c, x * y * (1 - c) + z * s, x * z * (1 - c) - y * s,
                    x * y * (1 - c) - z * s, y * y + (1 - y * y) * c, y * z * (1 - c) + x * s,
                    x * z * (1 - c) + y * s, y * z * (1 - c) - x * s, z * z + (1 - z * z) * c);
}

Matrix3 rotateEuler(float a, float b, float c)
{
    const Matrix3 rx = rotateX(b);
    const Matrix3 ry = rotateY(a);
    const Matrix3 rz = rotateZ(c);
    // Vectors multiply on the right, so rx acts first and rz last. With a and c both pi/2 and b
    // zero, +X goes to +Z and rz leaves it there; the reverse order would end at -Y.
    return (rz * ry) * rx;
}

// Each mirror negates one coordinate, so its determinant is -1 and applying it twice restores the
// vector.
Matrix3 mirrorX() { return fromRows(-1, 0, 0, 0, 1, 0, 0, 0, 1); }
Matrix3 mirrorY() { return fromRows(1, 0, 0, 0, -1, 0, 0, 0, 1); }
Matrix3 mirrorZ() { return fromRows(1, 0, 0, 0, 1, 0, 0, 0, -1); }

}  // namespace driftglow
