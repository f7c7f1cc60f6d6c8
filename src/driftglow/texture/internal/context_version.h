// The current context's version and profile, as the format checks need
// them; from glGetString(GL_VERSION) and GL_CONTEXT_PROFILE_MASK.
#pragma once

namespace driftglow {

struct ContextVersion {
    int major = 0, minor = 0;
    bool core = false;  // a core profile, or OpenGL ES
    bool atLeast(int ma, int mi) const { return major > ma || (major == ma && minor >= mi); }
};

ContextVersion contextVersion();

}  // namespace driftglow
