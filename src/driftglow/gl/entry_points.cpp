#define DGL_NO_NAME_MACROS
#include <driftglow/gl/glx_entry_points.h>

#include <cstring>

#include <driftglow/gl/internal/context_offers.h>
#include <driftglow/gl/internal/core_profile_entry_points.h>

namespace dgl {

#define DGL_ENTRY(offer, type, name) type name = nullptr;
#include <driftglow/gl/gl_entry_point_list.h>
#undef DGL_ENTRY
#define DGL_WS_ENTRY(extension, type, name) type name = nullptr;
#include <driftglow/gl/glx_entry_point_list.h>
#undef DGL_WS_ENTRY

ExtensionsStringQuery windowSystemExtensionsString = nullptr;

// Each entry adds one, so a list of three would expand to 0 +1 +1 +1.
#define DGL_ENTRY(offer, type, name) +1
const int glEntryPointCount = 0
#include <driftglow/gl/gl_entry_point_list.h>
    ;
#undef DGL_ENTRY

namespace {

bool loaded = false;
bool core = false;
int loads = 0;
const WindowSystem* windowSystem = nullptr;

template <typename Pointer>
void fetch(Pointer& pointer, const char* name)
{
    pointer = reinterpret_cast<Pointer>(currentWindowSystem().getProcAddress(name));
}

// A window system that answers every name (GLX) cannot tell what the driver
// lacks: there the context's extensions and version decide.
template <typename Pointer>
void fetchOffered(Pointer& pointer, const char* name, const char* offeredBy)
{
    fetch(pointer, name);
    const WindowSystem& ws = currentWindowSystem();
    // Without an offers function, the result of getProcAddress stands as it is.
    if (pointer && ws.offers && !ws.offers(offeredBy))
        pointer = nullptr;
}

}  // namespace

// eglGetCurrentContext first: it is no GL or GLX call, so a GLX program's
// call sequence stays what it was.
const WindowSystem& currentWindowSystem()
{
    if (windowSystem)
        return *windowSystem;
    return eglContextIsCurrent() ? eglWindowSystem() : glxWindowSystem();
}

// Only the pointer is kept, so the object must outlive its use; null goes back to GLX. Entry
// points already fetched stay until they are reset and loaded again.
void setWindowSystem(const WindowSystem* ws) { windowSystem = ws; }

void resetExtensionEntryPoints()
{
#define DGL_ENTRY(offer, type, name) name = nullptr;
#include <driftglow/gl/gl_entry_point_list.h>
#undef DGL_ENTRY
#define DGL_WS_ENTRY(extension, type, name) name = nullptr;
#include <driftglow/gl/glx_entry_point_list.h>
#undef DGL_WS_ENTRY
    windowSystemExtensionsString = nullptr;
    loaded = false;
    core = false;
    forgetOffersProfile();
}

bool extensionEntryPointsLoaded() { return loaded; }

bool coreProfile() { return core; }

int loadCount() { return loads; }

}  // namespace dgl

namespace driftglow {

void loadExtensionEntryPoints()
{
    if (dgl::loaded)
        return;
    // Every name is requested whatever the driver reports.
#define DGL_ENTRY(offer, type, name) dgl::fetchOffered(dgl::name, #name, offer);
#include <driftglow/gl/gl_entry_point_list.h>
#undef DGL_ENTRY
    // The offers above read the context's strings: a core profile shows
    // there without a further call. Its removed names come by their core
    // names, and the GL_EXTENSIONS queries' errors are not the caller's.
    const dgl::WindowSystem& ws = dgl::currentWindowSystem();
    dgl::core = ws.offers && dgl::offersSawCoreProfile();
    if (dgl::core) {
        dgl::fetchCoreProfileEntryPoints(ws.getProcAddress);
        for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
        }
    }
    initWglExtensions();
    ++dgl::loads;
    dgl::loaded = true;
}

// Fetches the window-system entry points whose extension appears in the reported string. It
// returns false when there is no query function or no string, and true otherwise, even if no
// extension matched.
bool initWglExtensions()
{
    dgl::windowSystemExtensionsString = dgl::currentWindowSystem().extensionsStringQuery();
    if (!dgl::windowSystemExtensionsString)
        return false;
    const char* extensions = dgl::windowSystemExtensionsString();
    if (!extensions)
        return false;
    // A plain substring test, as for the groups' names in the string.
#define DGL_WS_ENTRY(extension, type, name) \
    if (std::strstr(extensions, extension)) \
        dgl::fetch(dgl::name, #name);
#include <driftglow/gl/glx_entry_point_list.h>
#undef DGL_WS_ENTRY
    return true;
}

}  // namespace driftglow
