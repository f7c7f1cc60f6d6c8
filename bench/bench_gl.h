// What the GL benchmarks share: their window (and so their context), and
// the texture object a user's own upload path would make for a peer.
#pragma once

#include <GL/gl.h>

namespace bench {

// A small double-buffered GLUT window with a current context, its first
// events handled and the entry points loaded. False, with a line on stderr,
// when there is no X display.
bool openGlWindow(int& argc, char** argv, const char* title);

// A bound 2D texture with byte-aligned unpacking and repeat wrapping, as
// the peers' paths set it up before their upload.
GLuint newRepeatTexture2D();

}  // namespace bench
