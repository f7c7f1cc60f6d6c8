// What a core profile removed, and the framework's stand-ins for it: one
// place for the rules the GL and texture modules share. Each answers as
// before in a compatibility context, so its calls stay what they were.
#pragma once

#include <driftglow/gl/entry_points.h>

namespace dgl {

// GL_CLAMP is gone: GL_CLAMP_TO_EDGE, the same texels under the nearest
// filtering the framework pairs it with.
inline GLint wrapForContext(GLint wrap) { return coreProfile() && wrap == GL_CLAMP ? GL_CLAMP_TO_EDGE : wrap; }

// Enabling a texture target is fixed-function state: a core profile refuses
// it, and its shaders say what they sample.
inline void enableTextureTarget(GLenum target)
{
    if (!coreProfile())
        glEnable(target);
}
inline void disableTextureTarget(GLenum target)
{
    if (!coreProfile())
        glDisable(target);
}

}  // namespace dgl
