/*
 * Holds the global pointers to GL and window-system functions and fills them through a replaceable
 * WindowSystem. The same entry lists, included under differing macro definitions, declare, fetch
 * and clear the pointers. Loading runs once, until a reset clears both the pointers and the flag
 * that records it.
 */
#define DGL_NO_NAME_MACROS
#include "gl/glx_entry_points.h"

#include <cstring>

namespace dgl {

#define DGL_ENTRY(type, name) type name = nullptr;
#include "gl/gl_entry_point_list.h"
#undef DGL_ENTRY
#define DGL_WS_ENTRY(extension, type, name) type name = nullptr;
#include "gl/glx_entry_point_list.h"
#undef DGL_WS_ENTRY

ExtensionsStringQuery windowSystemExtensionsString = nullptr;

// Each list entry adds one term, so three entries would expand to 0 +1 +1 +1, that is 3.
#define DGL_ENTRY(type, name) +1
const int glEntryPointCount = 0
#include "gl/gl_entry_point_list.h"
    ;
#undef DGL_ENTRY

namespace {

bool loaded = false;
const WindowSystem* windowSystem = nullptr;

// A null answer is stored as it comes; under GLX a non-null one does not prove that the driver
// supports the function.
template <typename Pointer>
void fetch(Pointer& pointer, const char* name)
{
    pointer = reinterpret_cast<Pointer>(currentWindowSystem().getProcAddress(name));
}

}  // namespace

const WindowSystem& currentWindowSystem() { return windowSystem ? *windowSystem : glxWindowSystem(); }

// Keeps the pointer itself, so the object must outlive its use; null goes back to GLX. Entry
// points already fetched stay until resetExtensionEntryPoints and a new load.
void setWindowSystem(const WindowSystem* ws) { windowSystem = ws; }

void resetExtensionEntryPoints()
{
#define DGL_ENTRY(type, name) name = nullptr;
#include "gl/gl_entry_point_list.h"
#undef DGL_ENTRY
#define DGL_WS_ENTRY(extension, type, name) name = nullptr;
#include "gl/glx_entry_point_list.h"
#undef DGL_WS_ENTRY
    windowSystemExtensionsString = nullptr;
    loaded = false;
}

bool extensionEntryPointsLoaded() { return loaded; }

}  // namespace dgl

void loadExtensionEntryPoints()
{
    if (dgl::loaded)
        return;
    // Every name is requested whatever the driver reports; no group is tested.
#define DGL_ENTRY(type, name) dgl::fetch(dgl::name, #name);
#include "gl/gl_entry_point_list.h"
#undef DGL_ENTRY
    initWglExtensions();
    dgl::loaded = true;
}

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
#include "gl/glx_entry_point_list.h"
#undef DGL_WS_ENTRY
    return true;
}
