// The window-system seam of the extension layer: the procedure-address query
// and the window-system extension string. One implementation per window
// system (window_system_glx.cpp here); tests may substitute their own to
// produce faults the real driver cannot.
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
};

// glXGetProcAddressARB and glXQueryExtensionsString on the current
// context's display and screen.
const WindowSystem& glxWindowSystem();

// The window system the loader uses; glxWindowSystem() unless replaced.
const WindowSystem& currentWindowSystem();

}  // namespace dgl
