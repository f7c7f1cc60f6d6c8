/*
 * Finds the width and height of whatever GL currently reads from. A bound read framebuffer object
 * is followed from its read buffer to the attached renderbuffer or texture level, while
 * framebuffer 0 leads to the window system's read surface, EGL before GLX. GL tells a
 * renderbuffer's or texture's size only through a binding, so the helpers bind the object, query
 * it and put the previous binding back. Each helper returns true only for a size above zero in
 * both directions.
 */
#include <driftglow/gl/bound_framebuffer.h>

#include <driftglow/gl/glx_entry_points.h>

#ifdef DRIFTGLOW_HAVE_EGL
#include <EGL/egl.h>
#endif

namespace driftglow {

namespace {

// A texture level's size, through a binding of its own target that is put
// back afterwards.
bool textureLevelSize(GLuint texture, GLint level, GLint face, int& width, int& height)
{
    struct Kind {
        GLenum target, binding;
    };
    const Kind kinds[] = {{GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
                          {GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_BINDING_RECTANGLE_ARB},
                          {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP}};
    // Errors left by earlier calls are drained first, so that the check after glBindTexture sees
    // only that call's result. The count stops at 64 because glGetError may go on reporting an
    // error, for instance without a usable context.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
    for (const Kind& k : kinds) {
        const bool cube = k.target == GL_TEXTURE_CUBE_MAP;
        // A nonzero face means a cube map attachment, so only the cube entry is tried; zero leaves
        // the 2D and rectangle entries.
        if (cube != (face != 0))
            continue;
        GLint previous = 0;
        glGetIntegerv(k.binding, &previous);
        glBindTexture(k.target, texture);
        // A refused bind leaves the old binding in place, so nothing needs restoring here, and
        // reading the error clears it for the next target.
        if (glGetError() != GL_NO_ERROR)
            continue;  // the name is a texture of another target
        GLint w = 0, h = 0;
        // Level queries take a single face of a cube map, whereas binding takes the whole cube map
        // target.
        const GLenum levelTarget = cube ? static_cast<GLenum>(face) : k.target;
        glGetTexLevelParameteriv(levelTarget, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(levelTarget, level, GL_TEXTURE_HEIGHT, &h);
        glBindTexture(k.target, static_cast<GLuint>(previous));
        width = w;
        height = h;
        return w > 0 && h > 0;
    }
    return false;
}

bool attachmentSize(int& width, int& height)
{
    GLint readBuffer = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    GLint type = GL_NONE, name = 0;
    glGetFramebufferAttachmentParameterivEXT(GL_READ_FRAMEBUFFER, static_cast<GLenum>(readBuffer),
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT, &type);
    glGetFramebufferAttachmentParameterivEXT(GL_READ_FRAMEBUFFER, static_cast<GLenum>(readBuffer),
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &name);
    if (type == GL_RENDERBUFFER_EXT) {
        GLint previous = 0, w = 0, h = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING_EXT, &previous);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, static_cast<GLuint>(name));
        glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_WIDTH_EXT, &w);
        glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &h);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, static_cast<GLuint>(previous));
        width = w;
        height = h;
        return w > 0 && h > 0;
    }
    if (type == GL_TEXTURE) {
        GLint level = 0, face = 0;
        // The attachment may be a smaller mipmap: level 2 of a 256 x 128 texture gives 64 x 32.
        glGetFramebufferAttachmentParameterivEXT(GL_READ_FRAMEBUFFER, static_cast<GLenum>(readBuffer),
                                                 GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL_EXT, &level);
        glGetFramebufferAttachmentParameterivEXT(GL_READ_FRAMEBUFFER, static_cast<GLenum>(readBuffer),
                                                 GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE_EXT, &face);
        return textureLevelSize(static_cast<GLuint>(name), level, face, width, height);
    }
    return false;
}

bool surfaceSize(int& width, int& height)
{
#ifdef DRIFTGLOW_HAVE_EGL
    // A current EGL context settles the matter: if its surface cannot be queried the answer is
    // false, and GLX is not asked.
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        const EGLSurface surface = eglGetCurrentSurface(EGL_READ);
        EGLint w = 0, h = 0;
        if (surface == EGL_NO_SURFACE || !eglQuerySurface(eglGetCurrentDisplay(), surface, EGL_WIDTH, &w) ||
            !eglQuerySurface(eglGetCurrentDisplay(), surface, EGL_HEIGHT, &h))
            return false;
        width = w;
        height = h;
        return w > 0 && h > 0;
    }
#endif
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentReadDrawable();
    if (!display || !drawable)
        return false;
    unsigned w = 0, h = 0;
    glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
    glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return w > 0 && h > 0;
}

}  // namespace

bool boundReadFramebufferSize(int& width, int& height)
{
    width = height = 0;
    loadExtensionEntryPoints();
    GLint bound = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
    // The entry point stays null where the context lacks framebuffer objects, so it is tested
    // before attachmentSize calls through it.
    const bool ok = bound != 0 ? glGetFramebufferAttachmentParameterivEXT && attachmentSize(width, height)
                               : surfaceSize(width, height);
    if (!ok)
        width = height = 0;
    return ok;
}

}  // namespace driftglow
