// The six faces of an axis-aligned box, shared by the box drawers: each
// face's outward normal and its four corners, counter-clockwise seen from
// outside, with the texture coordinate each corner takes (the face's
// extents in world units).
#pragma once

#include <GL/gl.h>

#include <driftglow/math/vector3.h>

namespace driftglow::demo {

struct BoxCorner {
    int x, y, z;  // 0: the minimum, 1: the maximum along that axis
    int s, t;     // texture coordinate: 0, or the size along axis s - 1 / t - 1
};

struct BoxFace {
    float nx, ny, nz;
    BoxCorner corners[4];
};

// In drawing order: z = z1, z = z0, x = x0, x = x1, y = y1, y = y0.
// For s and t: 0 means 0, 1 the x size, 2 the y size, 3 the z size.
constexpr BoxFace boxFaces[6] = {
    {0, 0, 1, {{0, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 1, 2}, {0, 1, 1, 0, 2}}},
    {0, 0, -1, {{1, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 2}, {1, 1, 0, 1, 2}}},
    {-1, 0, 0, {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 3}, {0, 1, 1, 2, 3}, {0, 1, 0, 2, 0}}},
    {1, 0, 0, {{1, 0, 1, 0, 3}, {1, 0, 0, 0, 0}, {1, 1, 0, 2, 0}, {1, 1, 1, 2, 3}}},
    {0, 1, 0, {{0, 1, 1, 0, 3}, {1, 1, 1, 1, 3}, {1, 1, 0, 1, 0}, {0, 1, 0, 0, 0}}},
    {0, -1, 0, {{1, 0, 1, 1, 3}, {0, 0, 1, 0, 3}, {0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}}},
};

// A box's bounds and size, to read corners and coordinates from.
struct BoxBounds {
    Vector3 lo, hi, size;
    BoxBounds(const Vector3& pos, const Vector3& s) : lo(pos), hi(pos + s), size(s) {}
    Vector3 corner(const BoxCorner& c) const
    {
        return Vector3(c.x ? hi.x : lo.x, c.y ? hi.y : lo.y, c.z ? hi.z : lo.z);
    }
    float extent(int axis) const { return axis == 0 ? 0.0f : size[axis - 1]; }
};

// One face inside glBegin(GL_QUADS): its normal times n, then each corner
// with its texture coordinate.
inline void emitBoxFace(const BoxFace& face, const BoxBounds& box, float n)
{
    // 0 * -1 is -0: a zero component stays a plain 0.
    const auto scaled = [n](float v) { return v == 0 ? 0.0f : v * n; };
    glNormal3f(scaled(face.nx), scaled(face.ny), scaled(face.nz));
    for (const BoxCorner& c : face.corners) {
        glTexCoord2f(box.extent(c.s), box.extent(c.t));
        glVertex3fv(box.corner(c));
    }
}

}  // namespace driftglow::demo
