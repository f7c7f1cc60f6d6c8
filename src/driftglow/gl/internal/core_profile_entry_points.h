// In a core profile the extension names of functions that became core are
// not offered (GL_EXT_framebuffer_object, GL_ARB_shader_objects...), yet the
// framework calls them by those names: they get the core functions instead.
#pragma once

#include <driftglow/gl/window_system.h>

namespace dgl {

// Fills each such pointer the loader left null with its core function, and
// the shader-object calls that have no core twin with small adapters over
// the shader and program calls. Needs the current core context.
void fetchCoreProfileEntryPoints(Proc (*getProcAddress)(const char* name));

}  // namespace dgl
