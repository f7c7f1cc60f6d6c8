// The window-system seam of the extension layer: the procedure-address query
// and the window-system extension string. One implementation per window
// system (window_system_glx.cpp, window_system_egl.cpp); tests may substitute
// their own to produce faults the real driver cannot.
#pragma once

namespace dgl {

using Proc = void (*)();
// Returns the current context's window-system extension string, or null.
using ExtensionsStringQuery = const char* (*)();

struct WindowSystem {
    // Address of a GL or window-system entry point, or null.
    Proc (*getProcAddress)(const char* name);
    // The window system's extension-string query, or null where it has none
    // (the counterpart of fetching wglGetExtensionsStringARB by name).
    ExtensionsStringQuery (*extensionsStringQuery)();
    // Where getProcAddress answers names the driver lacks: whether the
    // current context offers a function, given its list line's "offered by"
    // (extension names or a core version, any one of them). Null where an
    // address alone says it.
    bool (*offers)(const char* offeredBy);
};

// glXGetProcAddressARB and glXQueryExtensionsString on the current
// context's display and screen; a function is offered by the GL extension
// string and version of the current context.
const WindowSystem& glxWindowSystem();

// eglGetProcAddress, and the current EGL display's extension string followed
// by EGL's client extensions; offers decided as for GLX. In a build without
// EGL it fetches nothing and has no string.
const WindowSystem& eglWindowSystem();

// Whether the library was built with EGL, and whether an EGL context is
// current on this thread (false without EGL).
bool builtWithEgl();
bool eglContextIsCurrent();

// The window system the loader uses: the one a program chose with
// setWindowSystem (entry_points.h), else EGL while an EGL context is
// current on this thread, else GLX.
const WindowSystem& currentWindowSystem();

}  // namespace dgl
