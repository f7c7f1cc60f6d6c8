// The window's front buffer as an uncompressed 24-bit TGA file (bottom row
// first, B G R), readable by TgaLoader.
#pragma once

namespace driftglow {

// Needs a GLUT window. False when the memory cannot be had, the file cannot
// be opened, or the whole image did not reach it (a full disk, say).
bool saveScreenshot(const char* path);

}  // namespace driftglow
