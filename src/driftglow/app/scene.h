// The demo's scene: the room seen from inside, three blocks and the teapot.
#pragma once

#include <GL/gl.h>

#include <driftglow/math/vector3.h>

namespace driftglow::demo {

// Draws the room, the blocks and the tumbling teapot with the current
// model-view matrix, which it restores. Leaves GL_TEXTURE_2D enabled, culling
// disabled and teapotTexture bound on the active unit.
void drawScene();

// A six-faced box from the minimum corner pos. Texture coordinates are the
// faces' extents in world units. outward: normals out and back faces culled;
// otherwise normals in and no culling. Leaves GL_TEXTURE_2D enabled, culling
// disabled and the texture bound.
void drawBox(const Vector3& pos, const Vector3& size, GLuint texture, bool outward);

}  // namespace driftglow::demo
