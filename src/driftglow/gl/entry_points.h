// The GL entry points newer than OpenGL 1.1 (and, in glx_entry_points.h,
// the GLX extension groups), fetched once per process by loadExtensionEntryPoints() and called by their
// GL names everywhere: glBindFramebufferEXT(...) works as if libGL exported
// it. Include this header instead of <GL/gl.h>.
//
// The pointers live in namespace dgl and each GL name is a macro for its
// pointer. Globals of the GL names themselves would clash with the functions
// that GL/gl.h declares and, worse, interpose on libGL's own exported symbols
// for every library in the process (freeglut, GLU).
//
// A pointer is null until loaded, and stays null when the context does not
// offer its function. glXGetProcAddressARB answers any name, so on GLX a
// pointer is kept only when an extension its list line names is in the GL
// extension string, or the context's version has the core function.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <driftglow/gl/window_system.h>

namespace dgl {

#define DGL_ENTRY(offer, type, name) extern type name;
#include <driftglow/gl/gl_entry_point_list.h>
#undef DGL_ENTRY

// The window-system extension-string query (the counterpart of
// wglGetExtensionsStringARB), or null when none can be had.
extern ExtensionsStringQuery windowSystemExtensionsString;

// Number of GL entry points in the list.
extern const int glEntryPointCount;

// Test seams: replace the window system (null restores GLX) and forget the
// loaded state, so the loader's first call can be shown again.
void setWindowSystem(const WindowSystem* ws);
void resetExtensionEntryPoints();
bool extensionEntryPointsLoaded();

}  // namespace dgl

namespace driftglow {

// Fetches every entry point once per process; later calls return at once.
// Needs a current GL context (without one every pointer stays null).
// Reports nothing.
void loadExtensionEntryPoints();

// Fetches the window-system extension query and the groups whose name occurs
// (as a plain substring) in its string. False when there is no string.
bool initWglExtensions();

}  // namespace driftglow

// Each GL name becomes its pointer, e.g. #define glActiveTextureARB
// (::dgl::glActiveTextureARB); the build writes these from the lists.
#ifndef DGL_NO_NAME_MACROS
#include <driftglow/gl/gl_entry_point_names.h>
#endif
