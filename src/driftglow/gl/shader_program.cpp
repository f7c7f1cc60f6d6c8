/*
 * Compiles a vertex and a fragment shader, links them into one program through the ARB
 * shader-object calls and sets its uniforms and attributes. A load goes from file to buffer, to
 * compiled and attached shader, to linked program, and a failing step ends it with false. Handles
 * made before a failure stay until clear(), which each load and the destructor call. The uniform
 * setters write to the program in use, so bind() has to come before them, even for the by-name
 * forms that look the location up in this program.
 */
#include <driftglow/gl/shader_program.h>

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/internal/gl_errors.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/resource_lookup.h>

namespace driftglow {

namespace {

// Info logs up to this size, terminator included, are read into a stack buffer; longer ones go to
// the heap.
constexpr int fixedLogSize = 2048;

// An opened shader file, or null (with the reason logged) when it gives no source.
std::unique_ptr<DataBuffer> openSource(const char* name, const char* unreadable, std::string& log)
{
    std::unique_ptr<DataBuffer> b(openResourceFile(name));
    if (!b) {
        // A std::string cannot be made from a null pointer, so a null name is logged as an empty
        // one.
        log += std::string("Cannot open \"") + (name ? name : "") + "\"";
        return nullptr;
    }
    // An empty file is refused like an unreadable one, so a returned buffer has something to
    // compile.
    if (!b->isOk() || b->isEmpty()) {
        log += unreadable;
        return nullptr;
    }
    return b;
}

int queryInt(GLenum value)
{
    // Stays 0 when GL does not know the value.
    GLint v = 0;
    glGetIntegerv(value, &v);
    return v;
}

}  // namespace

ShaderProgram::~ShaderProgram() { clear(); }

bool ShaderProgram::loadShaders(const char* vertexFileName, const char* fragmentFileName)
{
    clear();
    // Both files are tried before anything is compiled, so the log can name two failures. A file
    // that gives no source becomes a null buffer, and the load goes on with the other stage alone.
    std::unique_ptr<DataBuffer> vertex = openSource(vertexFileName, "Error loading vertex shader", log);
    std::unique_ptr<DataBuffer> fragment = openSource(fragmentFileName, "Error loading fragment shader", log);
    return loadShadersFromBuffers(vertex.get(), fragment.get());
}

bool ShaderProgram::attachStage(unsigned type, DataBuffer* source, const char* message, unsigned& handle)
{
    // The handle is a member of the program object and is set before compiling, so clear() also
    // deletes a shader that failed.
    handle = glCreateShaderObjectARB(type);
    log += message;
    if (!compileShader(handle, source))
        return false;
    glAttachObjectARB(program, handle);
    return true;
}

bool ShaderProgram::loadShadersFromBuffers(DataBuffer* vertexSource, DataBuffer* fragmentSource)
{
    // A new program each time: shaders attached by an earlier load would
    // be linked beside the new ones.
    clear();
    // One stage alone is enough; only a load with neither is refused, before any GL object is
    // made.
    if (!vertexSource && !fragmentSource)
        return false;
    // An error left by earlier calls would otherwise be taken for a failure of this load.
    drainGlErrors();
    program = glCreateProgramObjectARB();
    if (failedOnGlError())
        return false;
    if (vertexSource && !attachStage(GL_VERTEX_SHADER_ARB, vertexSource, "Loading vertex shader\n", vertexShader))
        return false;
    if (fragmentSource &&
        !attachStage(GL_FRAGMENT_SHADER_ARB, fragmentSource, "Loading fragment shader\n", fragmentShader))
        return false;
    log += "Linking programs\n";
    glLinkProgramARB(program);
    if (failedOnGlError())
        return false;
    GLint linked = 0;
    // Bad shader code does not raise a GL error at linking; it shows only in this status. The info
    // log is appended before the status is tested, so warnings of a good link are kept too.
    glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    appendInfoLog(program);
    if (!linked)
        return false;
    // The only place that sets ok, so it is true only after a complete load.
    ok = true;
    return true;
}

bool ShaderProgram::compileShader(unsigned shader, DataBuffer* source)
{
    const GLcharARB* text = reinterpret_cast<const GLcharARB*>(source->getPtr(0));
    const GLint length = source->getLength();
    // The length is passed along, so the text needs no terminator.
    glShaderSourceARB(shader, 1, &text, &length);
    glCompileShaderARB(shader);
    if (failedOnGlError())
        return false;
    GLint compiled = 0;
    glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    appendInfoLog(shader);
    return compiled != 0;
}

// Reads one error and so clears it. On success glError keeps the text of an earlier failure.
bool ShaderProgram::checkGlError()
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return true;
    glError = errorText(error);
    return false;
}

// True means failure, the reverse of checkGlError(), and the text goes to the log as well.
bool ShaderProgram::failedOnGlError()
{
    if (checkGlError())
        return false;
    log += "GL error: " + glError + "\n";
    return true;
}

std::string ShaderProgram::errorText(unsigned code)
{
    // GLU knows no text for newer codes (GL_CONTEXT_LOST among them).
    if (const GLubyte* text = gluErrorString(code))
        return reinterpret_cast<const char*>(text);
    // "0x", at most eight digits of a 32-bit code and the terminator take 11 characters. Code
    // 0x507 is written as "0x0507".
    char number[16];
    std::snprintf(number, sizeof number, "0x%04X", code);
    return number;
}

void ShaderProgram::appendInfoLog(unsigned object)
{
    GLint length = 0;
    glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // The length counts the terminator, so 0 means there is no log at all.
    if (!checkGlError() || length < 1)
        return;
    GLcharARB fixed[fixedLogSize];
    GLcharARB* text = fixed;
    std::unique_ptr<GLcharARB, decltype(&std::free)> heap(nullptr, std::free);
    // A length of 2048 still fits the stack buffer; 2049 is the first to be allocated.
    if (length > fixedLogSize) {
        heap.reset(static_cast<GLcharARB*>(std::malloc(static_cast<size_t>(length))));
        if (!heap) {
            log = "ERROR: Could not allocate log buffer";
            return;
        }
        text = heap.get();
    }
    GLsizei written = 0;
    // Leaves an empty text should GL write nothing.
    text[0] = '\0';
    glGetInfoLogARB(object, length, &written, text);
    // written leaves out the terminator, so a length of 100 allows at most 99 characters. The
    // early return above keeps length at 1 or more, so the upper bound never falls below the lower
    // one.
    log.append(text, static_cast<size_t>(std::clamp<GLsizei>(written, 0, length - 1)));
}

void ShaderProgram::clear()
{
    // Deleting in this order is fine: GL drops a deleted program's attachments, and a shader still
    // attached is only marked until its program goes. The log is not emptied, so it grows over
    // several loads.
    for (unsigned* handle : {&program, &vertexShader, &fragmentShader}) {
        if (*handle != 0)
            glDeleteObjectARB(*handle);
        *handle = 0;
    }
    ok = false;
}

// Without a program the handle is 0, and this does the same as unbind().
void ShaderProgram::bind() const { glUseProgramObjectARB(program); }
void ShaderProgram::unbind() const { glUseProgramObjectARB(0); }

// Gives -1 for a name the linked program does not have, which includes uniforms the linker removed
// as unused.
int ShaderProgram::locForUniformName(const char* name) const { return glGetUniformLocationARB(program, name); }
int ShaderProgram::indexForAttrName(const char* name) const { return glGetAttribLocationARB(program, name); }

// The setters that take a location return true without reading GL's error flag. GL silently
// ignores location -1.
bool ShaderProgram::setUniformVector(int loc, const Vector4& v)
{
    glUniform4fvARB(loc, 1, v);
    return true;
}
bool ShaderProgram::setUniformVector(int loc, const Vector3& v)
{
    glUniform3fvARB(loc, 1, v);
    return true;
}
bool ShaderProgram::setUniformVector(int loc, const Vector2& v)
{
    glUniform2fvARB(loc, 1, v);
    return true;
}
bool ShaderProgram::setUniformFloat(int loc, float f)
{
    glUniform1fARB(loc, f);
    return true;
}
bool ShaderProgram::setUniformInt(int loc, int i)
{
    glUniform1iARB(loc, i);
    return true;
}

namespace {

// The by-name forms: look the location up, refuse a missing one, set it.
template <typename Set>
bool byName(int loc, Set set)
{
    // This is where the by-name forms report a missing name, which GL itself would pass over
    // without an error.
    if (loc < 0)
        return false;
    set(loc);
    return true;
}

}  // namespace

bool ShaderProgram::setUniformVector(const char* name, const Vector4& v)
{
    return byName(locForUniformName(name), [&](int loc) { setUniformVector(loc, v); });
}
bool ShaderProgram::setUniformVector(const char* name, const Vector3& v)
{
    return byName(locForUniformName(name), [&](int loc) { setUniformVector(loc, v); });
}
bool ShaderProgram::setUniformVector(const char* name, const Vector2& v)
{
    return byName(locForUniformName(name), [&](int loc) { setUniformVector(loc, v); });
}
bool ShaderProgram::setUniformFloat(const char* name, float f)
{
    return byName(locForUniformName(name), [&](int loc) { setUniformFloat(loc, f); });
}
bool ShaderProgram::setUniformInt(const char* name, int i)
{
    return byName(locForUniformName(name), [&](int loc) { setUniformInt(loc, i); });
}
bool ShaderProgram::setUniformMatrix(const char* name, const Matrix4& m)
{
    return setUniformMatrix(name, m[0]);
}
bool ShaderProgram::setUniformMatrix(const char* name, const float* m16)
{
    // GL_FALSE sends the values untransposed: GL takes the first four floats as the first column.
    return byName(locForUniformName(name), [&](int loc) { glUniformMatrix4fvARB(loc, 1, GL_FALSE, m16); });
}
bool ShaderProgram::setUniformMatrix(const char* name, const Matrix3& m)
{
    return byName(locForUniformName(name), [&](int loc) { glUniformMatrix3fvARB(loc, 1, GL_FALSE, m[0]); });
}
bool ShaderProgram::setTexture(const char* name, int unit) { return setTexture(locForUniformName(name), unit); }
bool ShaderProgram::setTexture(int loc, int unit)
{
    // A sampler takes the unit's index, such as 2, not the enum GL_TEXTURE2. This form refuses a
    // negative location, unlike setUniformInt().
    return byName(loc, [&](int l) { glUniform1iARB(l, unit); });
}
bool ShaderProgram::setAttribute(int index, const Vector4& v)
{
    // Sets the context's current value for that index, used where no vertex array supplies the
    // attribute. It is not stored in the program.
    glVertexAttrib4fvARB(static_cast<GLuint>(index), v);
    return true;
}
bool ShaderProgram::setAttribute(const char* name, const Vector4& v)
{
    return byName(indexForAttrName(name), [&](int index) { setAttribute(index, v); });
}
bool ShaderProgram::bindAttributeTo(int index, const char* name)
{
    // GL applies the binding at the next link; a program that is already linked keeps its
    // locations.
    glBindAttribLocationARB(program, static_cast<GLuint>(index), name);
    return true;
}

Vector4 ShaderProgram::getUniformVector(const char* name) const
{
    GLfloat values[16] = {};  // room for any uniform type's components
    const int loc = locForUniformName(name);
    if (loc < 0)
        return Vector4(0, 0, 0, 0);
    glGetUniformfvARB(program, loc, values);
    // GL fills only the components the uniform has, and the rest keep their 0: a vec2 comes back
    // as (x, y, 0, 0).
    return Vector4(values[0], values[1], values[2], values[3]);
}

Vector4 ShaderProgram::getAttribute(int index) const
{
    GLfloat values[4] = {};
    // Reads back the context's current value, the one setAttribute() writes, whichever program is
    // in use.
    glGetVertexAttribfvARB(static_cast<GLuint>(index), GL_CURRENT_VERTEX_ATTRIB_ARB, values);
    return Vector4(values[0], values[1], values[2], values[3]);
}

Vector4 ShaderProgram::getAttribute(const char* name) const
{
    const int index = indexForAttrName(name);
    return index < 0 ? Vector4(0, 0, 0, 0) : getAttribute(index);
}

bool ShaderProgram::isSupported()
{
    // GLSL is part of a core profile, whatever its list still names.
    loadExtensionEntryPoints();
    if (dgl::coreProfile())
        return true;
    // All four are needed: the language, the object calls and both shader stages.
    return hasExtension("GL_ARB_shading_language_100") && hasExtension("GL_ARB_shader_objects") &&
           hasExtension("GL_ARB_vertex_shader") && hasExtension("GL_ARB_fragment_shader");
}

std::string ShaderProgram::version()
{
    // Emptied first, so the test below sees only an error from glGetString itself.
    drainGlErrors();
    const GLubyte* v = glGetString(GL_SHADING_LANGUAGE_VERSION_ARB);
    if (glGetError() != GL_NO_ERROR || !v)
        return "1.051";
    return reinterpret_cast<const char*>(v);
}

// The limits below belong to the current context, so one has to be current when they are asked
// for.
int ShaderProgram::maxVertexUniformComponents() { return queryInt(GL_MAX_VERTEX_UNIFORM_COMPONENTS_ARB); }
int ShaderProgram::maxVertexAttribs() { return queryInt(GL_MAX_VERTEX_ATTRIBS_ARB); }
int ShaderProgram::maxFragmentTextureUnits() { return queryInt(GL_MAX_TEXTURE_IMAGE_UNITS_ARB); }
int ShaderProgram::maxVertexTextureUnits() { return queryInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS_ARB); }
int ShaderProgram::maxCombinedTextureUnits() { return queryInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_ARB); }
int ShaderProgram::maxVaryingFloats() { return queryInt(GL_MAX_VARYING_FLOATS_ARB); }
int ShaderProgram::maxFragmentUniformComponents() { return queryInt(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS_ARB); }
int ShaderProgram::maxTextureCoords() { return queryInt(GL_MAX_TEXTURE_COORDS_ARB); }

}  // namespace driftglow
