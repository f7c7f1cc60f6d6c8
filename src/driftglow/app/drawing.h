// Immediate-mode drawing helpers beside the scene's drawBox. A box is its
// minimum corner and its size; every quad is counter-clockwise from outside.
#pragma once

#include <GL/gl.h>

#include <driftglow/math/small_records.h>
#include <driftglow/math/vector3.h>

namespace driftglow::demo {

// drawBox without its bottom face, normals out. Binds the texture but does
// not enable 2D texturing; culls back faces when cull is set.
void drawOpenBox(const Vector3& pos, const Vector3& size, GLuint texture, bool cull);
// A half-height slab with a block over its +x half.
void drawStepBlock(const Vector3& pos, const Vector3& size, GLuint texture);
// An L in plan from two overlapping boxes (all but the quarter at low x, high y).
void drawCornerBlock(const Vector3& pos, const Vector3& size, GLuint texture);
// The same L from two boxes that do not overlap.
void drawCornerBlockSplit(const Vector3& pos, const Vector3& size, GLuint texture);
// A quad in the plane z = pos.z, counter-clockwise seen from -z; binds the
// texture, enables nothing.
void drawQuadXY(const Vector3& pos, const Vector2& size, GLuint texture);
// An origin-centred box whose cube-map coordinate at each corner is the
// corner itself; leaves GL_TEXTURE_CUBE_MAP enabled.
void drawCubeMapBox(const Vector3& halfSize, GLuint texture);
// The parallelogram origin, +edge1, +edge1+edge2, +edge2 with its face
// normal, and (1, 0, 0) on texture unit 1 and (0, 1, 0) on unit 2 (needs
// the entry points loaded).
void drawQuad(const Vector3& origin, const Vector3& edge1, const Vector3& edge2);

// Pixel-aligned 2D drawing over (0, 0)-(width, height), depth test and
// writes off; endOrtho restores both matrices and turns depth back on.
void startOrtho(int width, int height);
void endOrtho();
// Covers (0, 0)-(width, height) with coordinates 0..1.
void drawScreenQuad(int width, int height);

}  // namespace driftglow::demo
