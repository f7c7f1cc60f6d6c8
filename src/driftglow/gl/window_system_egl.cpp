// EGL counterparts of the GLX calls: eglGetProcAddress for the entry points,
// and the current display's extension string followed by the client
// extensions (the platforms and the device queries, which no display lists)
// for the window-system string. Mesa's eglGetProcAddress answers every name
// (EGL_KHR_get_all_proc_addresses), so, as on GLX, the context's own
// extension list and version decide what it offers.
#include <driftglow/gl/window_system.h>

#ifdef DRIFTGLOW_HAVE_EGL
#include <EGL/egl.h>

#include <string>

#include <driftglow/gl/internal/context_offers.h>
#endif

namespace dgl {

#ifdef DRIFTGLOW_HAVE_EGL
namespace {

Proc eglProcAddress(const char* name) { return eglGetProcAddress(name); }

const char* eglExtensionsString()
{
    const EGLDisplay display = eglGetCurrentDisplay();
    if (display == EGL_NO_DISPLAY || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return nullptr;
    const char* own = eglQueryString(display, EGL_EXTENSIONS);
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // The joined text lives as long as the display's strings, which EGL
    // keeps until the display is terminated.
    static EGLDisplay joinedFor = EGL_NO_DISPLAY;
    static std::string joined;
    if (joinedFor != display || joined.empty()) {
        joined = own ? own : "";
        while (!joined.empty() && joined.back() == ' ')
            joined.pop_back();
        if (client && *client)
            joined += (joined.empty() ? "" : " ") + std::string(client);
        joinedFor = display;
    }
    return joined.c_str();
}

ExtensionsStringQuery eglExtensionsStringQuery() { return eglExtensionsString; }

bool eglOffers(const char* offeredBy) { return contextOffers(offeredBy, eglProcAddress); }

}  // namespace

const WindowSystem& eglWindowSystem()
{
    static const WindowSystem egl{eglProcAddress, eglExtensionsStringQuery, eglOffers};
    return egl;
}

bool eglContextIsCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

#else
namespace {

// Built without EGL: nothing is fetched and there is no string.
Proc noProcAddress(const char*) { return nullptr; }
ExtensionsStringQuery noExtensionsStringQuery() { return nullptr; }

}  // namespace

const WindowSystem& eglWindowSystem()
{
    static const WindowSystem none{noProcAddress, noExtensionsStringQuery, nullptr};
    return none;
}

bool eglContextIsCurrent() { return false; }
#endif

bool builtWithEgl()
{
#ifdef DRIFTGLOW_HAVE_EGL
    return true;
#else
    return false;
#endif
}

}  // namespace dgl
