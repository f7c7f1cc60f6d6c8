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

// Picks the window system the loader uses, e.g. &eglWindowSystem() for a
// program that makes its own EGL context; null goes back to choosing by the
// current context. Tests also substitute their own to show faults.
void setWindowSystem(const WindowSystem* ws);
// Forgets the loaded state, so that the next call loads again: for a
// program that moves to a context of another kind (HeadlessContext does).
void resetExtensionEntryPoints();
bool extensionEntryPointsLoaded();

// Whether the context the entry points were loaded for is a core profile
// (false before loading). There the extension and ARB names of functions
// that became core are fetched by their core names, and the framework's
// calls avoid what a core profile removed.
bool coreProfile();
// How many times the entry points were loaded in this process: what was
// derived from one context is stale once this moves on.
int loadCount();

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
