/*
 * Answers whether an extension is offered, by looking its name up first in GL's list and then in
 * the window system's. Both lists are handled as one string of names separated by white space; for
 * a core profile, which lists names only by index, that string is built and kept until the entry
 * points are loaded again. The required-extension check and the driver report both rest on the
 * same lookup.
 */
#include <driftglow/gl/extensions.h>
#include <driftglow/core/messages.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <driftglow/gl/entry_points.h>

namespace driftglow {

namespace {

// Independent of the locale and fine with negative char values, for which std::isspace is
// undefined.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A core profile has no GL_EXTENSIONS string: the names one by one, joined
// once per load of the entry points (a new context loads again).
const char* indexedExtensionsString()
{
    static std::string joined;
    // No load count is ever -1, so the first call always builds the string.
    static int joinedForLoad = -1;
    if (joinedForLoad != dgl::loadCount()) {
        joined.clear();
        const auto getStringi =
            reinterpret_cast<PFNGLGETSTRINGIPROC>(dgl::currentWindowSystem().getProcAddress("glGetStringi"));
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        // Without glGetStringi the loop does not run and the string stays empty, so every lookup
        // in it fails.
        for (GLint i = 0; getStringi && i < count; ++i)
            if (const GLubyte* name = getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
                joined += (joined.empty() ? "" : " ") + std::string(reinterpret_cast<const char*>(name));
        joinedForLoad = dgl::loadCount();
    }
    return joined.c_str();
}

}  // namespace

// Looking for "GL_EXT_texture" in "GL_EXT_texture3D GL_EXT_texture", the first hit is followed by
// '3' and passed over; the second ends the string and gives true.
bool isExtensionInString(const char* name, const char* extensions)
{
    if (!name || !*name || !extensions)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = std::strstr(extensions, name); p; p = std::strstr(p + length, name)) {
        const char after = p[length];
        if (after == '\0' || isSpace(after))
            return true;
    }
    return false;
}

bool hasExtension(const char* name)
{
    loadExtensionEntryPoints();
    if (isExtensionInString(name, getGlExtensionsString()))
        return true;
    if (!dgl::windowSystemExtensionsString)
        return false;
    // A null string from the query is fine here, since isExtensionInString answers false for it.
    return isExtensionInString(name, dgl::windowSystemExtensionsString());
}

// May return null when glGetString does, for example without a current context. For a core profile
// the pointer is into a shared string and holds only until that is rebuilt.
const char* getGlExtensionsString()
{
    loadExtensionEntryPoints();
    if (dgl::coreProfile())
        return indexedExtensionsString();
    return reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
}

const char* getWglExtensionsString()
{
    loadExtensionEntryPoints();
    const char* s = dgl::windowSystemExtensionsString ? dgl::windowSystemExtensionsString() : nullptr;
    return s ? s : "";
}

// With "GL_A, GL_B" the tokens are "GL_A" and "GL_B", as a run of separators counts as one. A null
// or empty list requires nothing and returns at once.
void requireExtensions(const char* names)
{
    const std::string copy = names ? names : "";
    const char* separators = " ,;\t";
    size_t start = copy.find_first_not_of(separators);
    while (start != std::string::npos) {
        const size_t end = copy.find_first_of(separators, start);
        const std::string token = copy.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!hasExtension(token.c_str())) {
            postMessage(MessageKind::Error, "Error - extension %s not supported.\n", token.c_str());
            std::exit(1);
        }
        // The loop ends when the last token reaches the end of the text or only separators follow
        // it.
        start = end == std::string::npos ? end : copy.find_first_not_of(separators, end);
    }
}

void printGpuInfo()
{
    // Turns a null answer into "", because passing null for %s is undefined.
    const auto str = [](GLenum e) {
        const char* s = reinterpret_cast<const char*>(glGetString(e));
        return s ? s : "";
    };
    postMessage(MessageKind::Info, "Graphics card and driver information:\n");
    postMessage(MessageKind::Info, "Vendor:   %s\nRenderer: %s\nVersion:  %s\n", str(GL_VENDOR), str(GL_RENDERER), str(GL_VERSION));
    // Limits are queried only once their extension is found, since GL answers an unknown name with
    // an error.
    if (hasExtension("GL_ARB_multitexture")) {
        GLint units = 0;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        postMessage(MessageKind::Info, "ARB_multitexture supported.\nMax texture units %d.\n", units);
    }
    if (hasExtension("GL_NV_register_combiners")) {
        GLint combiners = 0;
        glGetIntegerv(GL_MAX_GENERAL_COMBINERS_NV, &combiners);
        postMessage(MessageKind::Info, "NV_register_combiners supported.\nMax general combiners %d.\n", combiners);
    }
    if (hasExtension("GL_ARB_vertex_buffer_object"))
        postMessage(MessageKind::Info, "VBO supported.\n");
    if (hasExtension("GL_NV_occlusion_query"))
        postMessage(MessageKind::Info, "NV_occlusion_query extension supported.\n");
    if (hasExtension("GL_SGIS_generate_mipmap"))
        postMessage(MessageKind::Info, "GL_SGIS_generate_mipmap extension supported.\n");
    if (hasExtension("GL_ARB_vertex_program"))
        postMessage(MessageKind::Info, "GL_ARB_vertex_program extension supported.\n");
}

}  // namespace driftglow
