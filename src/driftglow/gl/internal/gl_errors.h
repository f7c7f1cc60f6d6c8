// Reading GL's error flag around a call whose failure matters.
#pragma once

#include <driftglow/gl/entry_points.h>

namespace driftglow {

// Errors the caller left pending belong to the caller's calls, not to the
// next one's: read and dropped (Mesa keeps one; the bound is for drivers
// that keep a flag per kind).
inline void drainGlErrors()
{
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace driftglow
