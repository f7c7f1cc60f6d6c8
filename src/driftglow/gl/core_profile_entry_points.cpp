/*
 * Fills the ARB and EXT entry points that a core profile context left null, using the functions'
 * core names. Where core kept the signature, the core function goes straight into the old pointer.
 * The GL_ARB_shader_objects calls that take either a shader or a program need more: small wrappers
 * ask glIsProgram and pass the call to the matching core function. The wrappers rely on file-level
 * pointers, which are fetched and checked before any wrapper is installed. The macro defined here
 * keeps the GL names as plain variables of namespace dgl.
 */
#define DGL_NO_NAME_MACROS
#include <driftglow/gl/internal/core_profile_entry_points.h>

#include <driftglow/gl/entry_points.h>

namespace dgl {
namespace {

// Set at the start of fetchCoreProfileEntryPoints, before the first fillCore call, which uses it
// without a null test.
Proc (*fetchProc)(const char*) = nullptr;

// Fills only a null pointer, so a function already found under its ARB or EXT name is kept. If the
// core name is not found either, the pointer stays null and callers can still test it. The
// template casts the result to each pointer's own type.
template <typename Pointer>
void fillCore(Pointer& pointer, const char* coreName)
{
    if (!pointer)
        pointer = reinterpret_cast<Pointer>(fetchProc(coreName));
}

// The calls a GL_ARB_shader_objects handle takes, over whichever of shader
// or program it names (both are GLuint here, as GLhandleARB is on Linux).
PFNGLCREATESHADERPROC createShader = nullptr;
PFNGLCREATEPROGRAMPROC createProgram = nullptr;
PFNGLATTACHSHADERPROC attachShader = nullptr;
PFNGLDETACHSHADERPROC detachShader = nullptr;
// Decides for deleteObject, getObjectParameteriv and getInfoLog which kind of object a handle
// names. Shaders and programs share one set of names in GL, so a handle is never both.
PFNGLISPROGRAMPROC isProgram = nullptr;
PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
PFNGLDELETESHADERPROC deleteShader = nullptr;
PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
PFNGLGETSHADERIVPROC getShaderiv = nullptr;
PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog = nullptr;
PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = nullptr;
PFNGLGETATTACHEDSHADERSPROC getAttachedShaders = nullptr;

// The wrappers carry APIENTRY and the ARB signatures because their addresses are stored in the ARB
// function pointers. They call the core pointers unchecked, as they are installed only once all of
// those are known.
GLhandleARB APIENTRY createShaderObject(GLenum type) { return createShader(type); }
GLhandleARB APIENTRY createProgramObject() { return createProgram(); }
void APIENTRY attachObject(GLhandleARB program, GLhandleARB shader) { attachShader(program, shader); }
void APIENTRY detachObject(GLhandleARB program, GLhandleARB shader) { detachShader(program, shader); }

// Whatever is not a program goes to glDeleteShader. That covers handle 0 as well: glIsProgram(0)
// is false, and glDeleteShader ignores 0 silently.
void APIENTRY deleteObject(GLhandleARB object)
{
    if (isProgram(object))
        deleteProgram(object);
    else
        deleteShader(object);
}

// The ARB query names share their values with the core ones
// (GL_OBJECT_COMPILE_STATUS_ARB is GL_COMPILE_STATUS, and so on).
void APIENTRY getObjectParameteriv(GLhandleARB object, GLenum name, GLint* value)
{
    // The query name passes through unchanged. GL_OBJECT_LINK_STATUS_ARB, for example, is 0x8B82,
    // the value of GL_LINK_STATUS, so a program handle gets its link status from glGetProgramiv. A
    // handle that names neither kind reaches glGetShaderiv, which raises the GL error.
    if (isProgram(object))
        getProgramiv(object, name, value);
    else
        getShaderiv(object, name, value);
}

// The size limit counts the terminating null, and length may be null, in the core calls just as in
// the ARB one, so the arguments need no adjusting.
void APIENTRY getInfoLog(GLhandleARB object, GLsizei size, GLsizei* length, GLcharARB* text)
{
    if (isProgram(object))
        getProgramInfoLog(object, size, length, text);
    else
        getShaderInfoLog(object, size, length, text);
}

// The caller's array is handed over directly, which works only because GLhandleARB and GLuint are
// the same type here; with handles of another size the names would have to be copied one by one.
void APIENTRY getAttachedObjects(GLhandleARB program, GLsizei most, GLsizei* count, GLhandleARB* objects)
{
    getAttachedShaders(program, most, count, objects);
}

}  // namespace

// Runs after the ARB and EXT names have been requested, since only the pointers still null are
// filled. loadExtensionEntryPoints calls it for a core profile and afterwards clears the GL
// errors.
void fetchCoreProfileEntryPoints(Proc (*getProcAddress)(const char*))
{
    fetchProc = getProcAddress;
    // One line per name whose function became core unchanged; the
    // compatibility-only ones (glMultiTexCoord, glClientActiveTexture, fog
    // coordinates, assembly programs) stay null.
#define DGL_CORE(name, suffix) fillCore(name##suffix, #name);
    // This line becomes fillCore(glActiveTextureARB, "glActiveTexture"). The suffix must be the
    // one the pointer is declared with, which differs even between related calls: glTexImage3D has
    // EXT, glCompressedTexImage3D has ARB.
    DGL_CORE(glActiveTexture, ARB)
    DGL_CORE(glBindBuffer, ARB)
    DGL_CORE(glDeleteBuffers, ARB)
    DGL_CORE(glGenBuffers, ARB)
    DGL_CORE(glIsBuffer, ARB)
    DGL_CORE(glBufferData, ARB)
    DGL_CORE(glBufferSubData, ARB)
    DGL_CORE(glGetBufferSubData, ARB)
    DGL_CORE(glMapBuffer, ARB)
    DGL_CORE(glUnmapBuffer, ARB)
    DGL_CORE(glGetBufferParameteriv, ARB)
    DGL_CORE(glGetBufferPointerv, ARB)
    DGL_CORE(glVertexAttrib4f, ARB)
    DGL_CORE(glVertexAttrib4fv, ARB)
    DGL_CORE(glVertexAttrib3f, ARB)
    DGL_CORE(glVertexAttrib3fv, ARB)
    DGL_CORE(glVertexAttribPointer, ARB)
    DGL_CORE(glEnableVertexAttribArray, ARB)
    DGL_CORE(glDisableVertexAttribArray, ARB)
    DGL_CORE(glTexImage3D, EXT)
    DGL_CORE(glCompressedTexImage3D, ARB)
    DGL_CORE(glCompressedTexImage2D, ARB)
    DGL_CORE(glCompressedTexImage1D, ARB)
    DGL_CORE(glCompressedTexSubImage3D, ARB)
    DGL_CORE(glCompressedTexSubImage2D, ARB)
    DGL_CORE(glCompressedTexSubImage1D, ARB)
    DGL_CORE(glGetCompressedTexImage, ARB)
    DGL_CORE(glPointParameterf, ARB)
    DGL_CORE(glPointParameterfv, ARB)
    DGL_CORE(glGenQueries, ARB)
    DGL_CORE(glDeleteQueries, ARB)
    DGL_CORE(glIsQuery, ARB)
    DGL_CORE(glBeginQuery, ARB)
    DGL_CORE(glEndQuery, ARB)
    DGL_CORE(glGetQueryiv, ARB)
    DGL_CORE(glGetQueryObjectiv, ARB)
    DGL_CORE(glGetQueryObjectuiv, ARB)
    DGL_CORE(glShaderSource, ARB)
    DGL_CORE(glCompileShader, ARB)
    DGL_CORE(glLinkProgram, ARB)
    DGL_CORE(glValidateProgram, ARB)
    DGL_CORE(glUniform1f, ARB)
    DGL_CORE(glUniform2f, ARB)
    DGL_CORE(glUniform3f, ARB)
    DGL_CORE(glUniform4f, ARB)
    DGL_CORE(glUniform1i, ARB)
    DGL_CORE(glUniform2i, ARB)
    DGL_CORE(glUniform3i, ARB)
    DGL_CORE(glUniform4i, ARB)
    DGL_CORE(glUniform1fv, ARB)
    DGL_CORE(glUniform2fv, ARB)
    DGL_CORE(glUniform3fv, ARB)
    DGL_CORE(glUniform4fv, ARB)
    DGL_CORE(glUniform1iv, ARB)
    DGL_CORE(glUniform2iv, ARB)
    DGL_CORE(glUniform3iv, ARB)
    DGL_CORE(glUniform4iv, ARB)
    DGL_CORE(glUniformMatrix2fv, ARB)
    DGL_CORE(glUniformMatrix3fv, ARB)
    DGL_CORE(glUniformMatrix4fv, ARB)
    DGL_CORE(glGetUniformLocation, ARB)
    DGL_CORE(glGetActiveUniform, ARB)
    DGL_CORE(glGetUniformfv, ARB)
    DGL_CORE(glGetUniformiv, ARB)
    DGL_CORE(glGetShaderSource, ARB)
    DGL_CORE(glBindAttribLocation, ARB)
    DGL_CORE(glGetActiveAttrib, ARB)
    DGL_CORE(glGetAttribLocation, ARB)
    DGL_CORE(glGetVertexAttribfv, ARB)
    DGL_CORE(glIsRenderbuffer, EXT)
    DGL_CORE(glBindRenderbuffer, EXT)
    DGL_CORE(glDeleteRenderbuffers, EXT)
    DGL_CORE(glGenRenderbuffers, EXT)
    DGL_CORE(glRenderbufferStorage, EXT)
    DGL_CORE(glGetRenderbufferParameteriv, EXT)
    DGL_CORE(glIsFramebuffer, EXT)
    DGL_CORE(glBindFramebuffer, EXT)
    DGL_CORE(glDeleteFramebuffers, EXT)
    DGL_CORE(glGenFramebuffers, EXT)
    DGL_CORE(glCheckFramebufferStatus, EXT)
    DGL_CORE(glFramebufferTexture1D, EXT)
    DGL_CORE(glFramebufferTexture2D, EXT)
    DGL_CORE(glFramebufferTexture3D, EXT)
    DGL_CORE(glFramebufferRenderbuffer, EXT)
    DGL_CORE(glGetFramebufferAttachmentParameteriv, EXT)
    DGL_CORE(glGenerateMipmap, EXT)
    DGL_CORE(glClampColor, ARB)
    DGL_CORE(glTexParameterIiv, EXT)
    DGL_CORE(glTexParameterIuiv, EXT)
    DGL_CORE(glGetTexParameterIiv, EXT)
    DGL_CORE(glGetTexParameterIuiv, EXT)
    DGL_CORE(glDrawArraysInstanced, EXT)
    DGL_CORE(glDrawElementsInstanced, EXT)
    DGL_CORE(glTexBuffer, EXT)
    DGL_CORE(glBindFragDataLocation, EXT)
    DGL_CORE(glGetFragDataLocation, EXT)
    DGL_CORE(glFramebufferTexture, EXT)
    DGL_CORE(glFramebufferTextureLayer, EXT)
#undef DGL_CORE

    createShader = reinterpret_cast<PFNGLCREATESHADERPROC>(getProcAddress("glCreateShader"));
    // Unlike fillCore, these assignments overwrite what is there, so a load for another context
    // replaces the functions of the one before.
    createProgram = reinterpret_cast<PFNGLCREATEPROGRAMPROC>(getProcAddress("glCreateProgram"));
    attachShader = reinterpret_cast<PFNGLATTACHSHADERPROC>(getProcAddress("glAttachShader"));
    detachShader = reinterpret_cast<PFNGLDETACHSHADERPROC>(getProcAddress("glDetachShader"));
    isProgram = reinterpret_cast<PFNGLISPROGRAMPROC>(getProcAddress("glIsProgram"));
    deleteProgram = reinterpret_cast<PFNGLDELETEPROGRAMPROC>(getProcAddress("glDeleteProgram"));
    deleteShader = reinterpret_cast<PFNGLDELETESHADERPROC>(getProcAddress("glDeleteShader"));
    getProgramiv = reinterpret_cast<PFNGLGETPROGRAMIVPROC>(getProcAddress("glGetProgramiv"));
    getShaderiv = reinterpret_cast<PFNGLGETSHADERIVPROC>(getProcAddress("glGetShaderiv"));
    getProgramInfoLog = reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(getProcAddress("glGetProgramInfoLog"));
    getShaderInfoLog = reinterpret_cast<PFNGLGETSHADERINFOLOGPROC>(getProcAddress("glGetShaderInfoLog"));
    getAttachedShaders = reinterpret_cast<PFNGLGETATTACHEDSHADERSPROC>(getProcAddress("glGetAttachedShaders"));
    // All twelve or nothing: a wrapper calls its core functions without a test, so a single
    // missing one would turn into a call through null. Returning here also leaves
    // glUseProgramObjectARB as it was.
    if (!createShader || !createProgram || !attachShader || !detachShader || !isProgram || !deleteProgram ||
        !deleteShader || !getProgramiv || !getShaderiv || !getProgramInfoLog || !getShaderInfoLog ||
        !getAttachedShaders)
        return;
    // A driver that still offers GL_ARB_shader_objects keeps its own.
    if (!glCreateShaderObjectARB) {
        // One pointer decides for all eight, so that handles made by the driver's own ARB
        // functions are not mixed with the wrappers, or the other way round.
        glCreateShaderObjectARB = createShaderObject;
        glCreateProgramObjectARB = createProgramObject;
        glAttachObjectARB = attachObject;
        glDetachObjectARB = detachObject;
        glDeleteObjectARB = deleteObject;
        glGetObjectParameterivARB = getObjectParameteriv;
        glGetInfoLogARB = getInfoLog;
        glGetAttachedObjectsARB = getAttachedObjects;
    }
    // glUseProgram takes one program name, just as the ARB call does, so it needs no wrapper and
    // is checked apart from the group above.
    if (!glUseProgramObjectARB)
        glUseProgramObjectARB = reinterpret_cast<PFNGLUSEPROGRAMOBJECTARBPROC>(getProcAddress("glUseProgram"));
}

}  // namespace dgl
