// What a pixel block that may go to gluBuild2DMipmaps keeps after its image.
#pragma once

#include <cstddef>

namespace driftglow {

// Measured against a guard page (tests/texture/glu_read_slack_gl_test.cpp):
// GLU 9.0's scaling step reads one pixel past the end of an image whose
// width is a power of two and whose height is not (512x384, 1024x768), and
// never further, with 1, 3 or 4 bytes a pixel; a block that ends on an
// unmapped page there faults. So: one pixel of the widest format GLU gets
// from us (RGBA, a byte a component). What the tail holds never reaches a
// texel.
constexpr size_t gluReadSlack = 4;

}  // namespace driftglow
