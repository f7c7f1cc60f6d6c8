// The GLX extension groups, fetched by loadExtensionEntryPoints() when the
// server's GLX extension string names them; null otherwise. Kept apart from
// entry_points.h because GL/glx.h brings Xlib's macros (None, Bool, Status).
#pragma once

#include <GL/glx.h>
#include <GL/glxext.h>

#include <driftglow/gl/entry_points.h>

namespace dgl {

#define DGL_WS_ENTRY(extension, type, name) extern type name;
#include <driftglow/gl/glx_entry_point_list.h>
#undef DGL_WS_ENTRY

}  // namespace dgl

#ifndef DGL_NO_NAME_MACROS
#include <driftglow/gl/glx_entry_point_names.h>
#endif
