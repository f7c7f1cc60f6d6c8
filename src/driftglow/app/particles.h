// The depth-faded particle pass: copies the scene's depth into the
// rectangle depth texture and draws the three smoke particles through the
// shader program, which fades each where it nears the geometry behind it.
#pragma once

#include <driftglow/math/vector3.h>

namespace driftglow::demo {

// Runs after the scene pass with texture unit 0 active. Leaves blending
// off, depth writes on, unit 0 active with depthTexture on its rectangle
// target, and smokeTexture on unit 1.
void drawParticles();

// Four vertices at the centre; texture set 0 names the corner and set 1
// carries (centre, size), from which the vertex shader builds the quad.
void drawParticle(const Vector3& centre, float size);

}  // namespace driftglow::demo
