/*
 * Decides whether the current GL context offers a function, by matching a space-separated list of
 * alternatives against the context's version and extensions. A token that starts with a digit is
 * compared as a version, any other as an extension name, and the first match ends the search. The
 * same call notes in a shared flag whether the context looks like a core profile, for the loader
 * to read or reset later.
 */
#include <driftglow/gl/internal/context_offers.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dgl {
namespace {

// Overwritten by each contextOffers() call, so it describes only the context asked about last.
bool sawCore = false;

// Whole names only: GL_EXT_texture is not offered by GL_EXT_texture3D.
bool inList(const char* list, const char* name, size_t length)
{
    for (const char* p = list ? std::strstr(list, name) : nullptr; p; p = std::strstr(p + 1, name)) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[length] == '\0' || p[length] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// A core profile has no single extension string: ask name by name.
bool inIndexedList(const char* name, size_t length, Proc (*getProcAddress)(const char*))
{
    const auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(getProcAddress("glGetStringi"));
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; getStringi && i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::strlen(e) == length && std::strncmp(e, name, length) == 0)
            return true;
    }
    return false;
}

// "4.5 (Compatibility Profile) Mesa ..." or "2.0" as major * 100 + minor.
long versionNumber(const char* text)
{
    char* end = nullptr;
    const long major = std::strtol(text, &end, 10);
    // "4.5" gives 4 * 100 + 5 = 405 and "2.0" gives 200; without a dot after the first number the
    // minor part is 0.
    return major * 100 + (*end == '.' ? std::strtol(end + 1, nullptr, 10) : 0);
}

}  // namespace

bool contextOffers(const char* offeredBy, Proc (*getProcAddress)(const char*))
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Set before the search, so it is right even when the first token matches.
    sawCore = !extensions && version && versionNumber(version) >= 300;
    for (const char* p = offeredBy; *p;) {
        const size_t length = std::strcspn(p, " ");
        if (length > 0) {
            const std::string token(p, length);
            if (token[0] >= '0' && token[0] <= '9') {
                if (version && versionNumber(version) >= versionNumber(token.c_str()))
                    return true;
            } else if (extensions ? inList(extensions, token.c_str(), length)
                                  : inIndexedList(token.c_str(), length, getProcAddress)) {
                return true;
            }
        }
        p += length;
        while (*p == ' ')
            ++p;
    }
    // An empty list, or one of spaces only, also ends here.
    return false;
}

bool offersSawCoreProfile() { return sawCore; }

void forgetOffersProfile() { sawCore = false; }

}  // namespace dgl
