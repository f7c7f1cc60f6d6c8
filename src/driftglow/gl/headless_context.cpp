/*
 * Opens an EGL display without a window, creates an OpenGL context on it, makes it current and
 * loads the extension entry points for it. Construction is a chain of steps; the first that fails
 * writes its reason into the shared State and returns. The order is fixed: display, API, config,
 * context, surface, make current, entry points, and only then GL objects, which need both a
 * current context and the loaded functions. The destructor releases GL objects first, while the
 * context is still current, then the surface and the context. A build without EGL keeps the same
 * class and refuses at construction.
 */
#include <driftglow/gl/headless_context.h>

#include <cstdio>
#include <string>

#include <driftglow/gl/entry_points.h>

#ifdef DRIFTGLOW_HAVE_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#endif

namespace driftglow {

// Each handle starts at its null value, and the destructor tests those values to learn how far
// construction got. An empty refusal is what isOk() reports as success.
struct HeadlessContext::State {
    Profile profile = Profile::Compatibility;
    int width = 0;
    int height = 0;
    std::string refusal;
    // Points at string literals only, so nothing has to free it; it stays empty when no display
    // was opened.
    const char* platform = "";
    GLuint framebuffer = 0;
    // Index 0 is the colour buffer, index 1 the packed depth and stencil buffer.
    GLuint renderbuffers[2] = {};
    GLuint vertexArray = 0;
#ifdef DRIFTGLOW_HAVE_EGL
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
#endif
};

#ifdef DRIFTGLOW_HAVE_EGL
namespace {

// A hit counts only as a whole word: it starts the list or follows a space, and a space or the
// terminator comes after it. Looking for EGL_EXT_platform_base in "EGL_EXT_platform_base_x" finds
// the prefix, sees the '_' behind it and searches on from the next character. A null list holds
// nothing.
bool hasName(const char* list, const char* name)
{
    const size_t length = std::strlen(name);
    for (const char* p = list ? std::strstr(list, name) : nullptr; p; p = std::strstr(p + 1, name))
        if ((p == list || p[-1] == ' ') && (p[length] == '\0' || p[length] == ' '))
            return true;
    return false;
}

// eglGetError() reports on the thread's latest EGL call and resets the error, so call this right
// after the failing call. A failed allocation reads "EGL refused a pbuffer (EGL error 0x3003)".
std::string eglFailure(const char* what)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s (EGL error 0x%04X)", what, static_cast<unsigned>(eglGetError()));
    return text;
}

// The first device that initialises, else the surfaceless platform.
EGLDisplay openDisplay(const char*& platform, std::string& refusal)
{
    // Asking EGL_NO_DISPLAY gives the client extensions, which are known before any display
    // exists. An EGL without that query returns null, and the test below turns this into a
    // refusal.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!client || !hasName(client, "EGL_EXT_platform_base") || !getPlatformDisplay) {
        refusal = "EGL has no platform displays (EGL_EXT_platform_base)";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (hasName(client, "EGL_EXT_platform_device")) {
        const auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        // At most 16 devices are listed, and count is the number of entries filled in.
        if (queryDevices && queryDevices(16, devices, &count)) {
            for (EGLint i = 0; i < count; ++i) {
                const EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                // A device without a display, or whose display does not initialise, is passed
                // over, so one unusable device does not hide the next.
                if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) {
                    platform = "device";
                    return display;
                }
            }
        }
    }
    if (hasName(client, "EGL_MESA_platform_surfaceless")) {
        const EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) {
            platform = "surfaceless";
            return display;
        }
        refusal = eglFailure("the surfaceless EGL platform does not initialise");
        return EGL_NO_DISPLAY;
    }
    refusal = "EGL offers no device that initialises and no surfaceless platform (EGL_MESA_platform_surfaceless)";
    return EGL_NO_DISPLAY;
}

// An empty text, or why the framebuffer object is not complete.
std::string makeFramebuffer(int width, int height, GLuint& framebuffer, GLuint (&renderbuffers)[2])
{
    // The names go straight into the caller's State through the references, so the destructor can
    // delete them even when the framebuffer turns out incomplete.
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glGenRenderbuffersEXT(2, renderbuffers);
    const GLenum formats[2] = {GL_RGBA8, GL_DEPTH24_STENCIL8_EXT};
    for (int i = 0; i < 2; ++i) {
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffers[i]);
        glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, formats[i], width, height);
    }
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 renderbuffers[0]);
    // One renderbuffer holds both depth and stencil. The EXT interface has no combined attachment
    // point, so it is attached once for each.
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, renderbuffers[1]);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, renderbuffers[1]);
    // Both selections are state of the bound framebuffer object, so they have to follow the bind.
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
        return "the framebuffer object to draw into is not complete";
    return "";
}

}  // namespace

HeadlessContext::HeadlessContext(Profile profile, int width, int height, Surface surface) : state(new State)
{
    State& s = *state;
    s.profile = profile;
    // Tested before the size is stored, so a refused size leaves width() and height() at 0.
    if (width <= 0 || height <= 0) {
        s.refusal = "a headless context needs a positive width and height";
        return;
    }
    s.width = width;
    s.height = height;
    s.display = openDisplay(s.platform, s.refusal);
    if (s.display == EGL_NO_DISPLAY)
        return;
    const bool noSurface = surface == Surface::FramebufferObject;
    // Such a context is made current with EGL_NO_SURFACE, which EGL permits only with this
    // extension.
    if (noSurface && !hasName(eglQueryString(s.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        s.refusal = "the EGL display offers no EGL_KHR_surfaceless_context";
        return;
    }
    // EGL starts each thread on OpenGL ES, and eglCreateContext makes a context of the bound API,
    // so desktop OpenGL is bound first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        s.refusal = eglFailure("EGL offers no desktop OpenGL");
        return;
    }
    // The sizes are minimums. A surface type of 0 asks for no kind of surface; leaving the
    // attribute out would ask for window support, which a display without windows may lack.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, noSurface ? 0 : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count is tested as well.
    if (!eglChooseConfig(s.display, configAttributes, &config, 1, &configs) || configs < 1) {
        s.refusal = "no EGL config has OpenGL, 8-bit RGBA, a depth and a stencil buffer";
        return;
    }
    EGLint contextAttributes[8] = {EGL_NONE};
    if (profile != Profile::Compatibility) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, profile == Profile::Core33 ? 3 : 4,
                                     EGL_CONTEXT_MINOR_VERSION, profile == Profile::Core33 ? 3 : 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        // Three pairs and EGL_NONE make seven values, which fit the eight slots. For compatibility
        // the list stays empty and asks for no version or profile.
        std::memcpy(contextAttributes, attributes, sizeof attributes);
    }
    s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (s.context == EGL_NO_CONTEXT) {
        s.refusal = eglFailure(profile == Profile::Compatibility ? "EGL refused an OpenGL context"
                               : profile == Profile::Core33     ? "EGL refused an OpenGL 3.3 core context"
                                                                : "EGL refused an OpenGL 4.5 core context");
        return;
    }
    if (!noSurface) {
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        s.surface = eglCreatePbufferSurface(s.display, config, size);
        if (s.surface == EGL_NO_SURFACE) {
            s.refusal = eglFailure("EGL refused a pbuffer");
            return;
        }
    }
    // With a framebuffer object s.surface is still EGL_NO_SURFACE here.
    if (!eglMakeCurrent(s.display, s.surface, s.surface, s.context)) {
        s.refusal = eglFailure("the headless context cannot be made current");
        return;
    }
    // The entry points another context left loaded may not be this one's
    // (a core profile has other names).
    dgl::resetExtensionEntryPoints();
    // The lookup asks the current context what it offers, so it has to follow eglMakeCurrent and
    // come before the calls below.
    loadExtensionEntryPoints();
    if (dgl::coreProfile()) {
        // A core profile draws nothing without a vertex array object; a
        // compatibility context has one built in.
        const auto gen = reinterpret_cast<PFNGLGENVERTEXARRAYSPROC>(eglGetProcAddress("glGenVertexArrays"));
        const auto bind = reinterpret_cast<PFNGLBINDVERTEXARRAYPROC>(eglGetProcAddress("glBindVertexArray"));
        if (gen && bind) {
            gen(1, &s.vertexArray);
            // Left bound, so the caller can draw without making a vertex array of its own.
            bind(s.vertexArray);
        }
    }
    if (noSurface)
        s.refusal = makeFramebuffer(width, height, s.framebuffer, s.renderbuffers);
    // A context made current without a surface starts with an empty viewport, so the size is set
    // explicitly.
    glViewport(0, 0, width, height);
}

HeadlessContext::~HeadlessContext()
{
    State& s = *state;
    // The surface is created after the context, so without a context there is no surface to
    // release either.
    if (s.context == EGL_NO_CONTEXT)
        return;
    // GL deletes names in whichever context is current. If that is another one, its objects and
    // the loaded entry points are left alone, and this context's objects go with it.
    if (eglGetCurrentContext() == s.context) {
        if (s.framebuffer) {
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            glDeleteRenderbuffersEXT(2, s.renderbuffers);
            glDeleteFramebuffersEXT(1, &s.framebuffer);
        }
        if (s.vertexArray) {
            const auto del = reinterpret_cast<PFNGLDELETEVERTEXARRAYSPROC>(eglGetProcAddress("glDeleteVertexArrays"));
            if (del)
                del(1, &s.vertexArray);
        }
        // EGL only marks a current context for destruction, so it is released before
        // eglDestroyContext.
        eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // What was loaded belongs to this context.
        dgl::resetExtensionEntryPoints();
    }
    if (s.surface != EGL_NO_SURFACE)
        eglDestroySurface(s.display, s.surface);
    eglDestroyContext(s.display, s.context);
}

#else

// The request is recorded unchecked, so the getters still answer with what was asked for.
HeadlessContext::HeadlessContext(Profile profile, int width, int height, Surface) : state(new State)
{
    state->profile = profile;
    state->width = width;
    state->height = height;
    state->refusal = "Driftglow was built without EGL";
}

HeadlessContext::~HeadlessContext() = default;

#endif

HeadlessContext::HeadlessContext(Profile profile) : HeadlessContext(profile, defaultWidth, defaultHeight) {}

bool HeadlessContext::isOk() const { return state->refusal.empty(); }
// The text belongs to the State and is valid as long as this object.
const char* HeadlessContext::refusal() const { return state->refusal.empty() ? nullptr : state->refusal.c_str(); }
HeadlessContext::Profile HeadlessContext::profile() const { return state->profile; }
int HeadlessContext::width() const { return state->width; }
int HeadlessContext::height() const { return state->height; }
unsigned HeadlessContext::framebuffer() const { return state->framebuffer; }
const char* HeadlessContext::platform() const { return state->platform; }

}  // namespace driftglow
