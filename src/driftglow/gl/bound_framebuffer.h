// The size of what GL reads from: the framebuffer object bound for reading
// (its read buffer's attachment), or the current surface of the default
// framebuffer (an EGL pbuffer or window, a GLX drawable). For programs that
// have no GLUT window to ask.
#pragma once

namespace driftglow {

// False (and both 0) when there is no current context or the read buffer
// has nothing attached.
bool boundReadFramebufferSize(int& width, int& height);

}  // namespace driftglow
