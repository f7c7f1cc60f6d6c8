// The GLUT window's front buffer as a file (without a GLUT window, the bound
// framebuffer's read buffer at its own size): a name ending in ".png" (any
// case) gives an 8-bit RGB PNG (written by libpng); any other name an
// uncompressed 24-bit TGA (bottom row first, B G R). Both are readable by
// the loaders.
#pragma once

namespace driftglow {

// Needs a current context. False when the memory cannot be had, the file
// cannot be opened, or the whole image did not reach it (a full disk, say).
bool saveScreenshot(const char* path);

}  // namespace driftglow
