// GLX counterparts of the WGL calls: glXGetProcAddressARB for
// wglGetProcAddress, and the server-side extension string of the current
// context's display and screen for wglGetExtensionsStringARB(wglGetCurrentDC()).
// glXGetProcAddressARB answers every name, so whether the context offers a
// function comes from its GL extension string and version.
#include <GL/glx.h>
#include <GL/glext.h>

#include <driftglow/gl/internal/context_offers.h>
#include <driftglow/gl/window_system.h>

namespace dgl {
namespace {

Proc glxGetProcAddress(const char* name)
{
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}

// Not glXGetClientString: the client lists extensions (swap control under
// Xvfb) that the server does not have.
const char* glxExtensionsString()
{
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!display || !context)
        return nullptr;
    int screen = DefaultScreen(display);
    glXQueryContext(display, context, GLX_SCREEN, &screen);
    return glXQueryExtensionsString(display, screen);
}

ExtensionsStringQuery glxExtensionsStringQuery() { return glxExtensionsString; }

bool glxOffers(const char* offeredBy) { return contextOffers(offeredBy, glxGetProcAddress); }

}  // namespace

const WindowSystem& glxWindowSystem()
{
    static const WindowSystem glx{glxGetProcAddress, glxExtensionsStringQuery, glxOffers};
    return glx;
}

}  // namespace dgl
