// One GLSL program object of the ARB shader-object interface: sources read
// through openResourceFile, compiled and linked with a log of everything
// that happened, uniforms and attributes by name or location. Needs the
// entry points loaded (loadExtensionEntryPoints) before any GL work.
#pragma once

#include <string>

#include <driftglow/math/matrix3.h>
#include <driftglow/math/small_records.h>
#include <driftglow/math/vector3.h>

namespace driftglow {

class DataBuffer;

class ShaderProgram {
public:
    ShaderProgram() = default;
    // Deletes the GL objects it made; one that never loaded makes no GL call.
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Builds from two files; a missing, unreadable or empty one is logged and
    // its stage left out. True when the link succeeded; false when neither
    // file gave a source.
    bool loadShaders(const char* vertexFileName, const char* fragmentFileName);
    // A null source leaves that stage out; with both null nothing is built
    // and the result is false. Both loads first delete what the program
    // holds (as clear does) and drop GL errors the caller left pending; a GL
    // error during the load fails it with "GL error: <text>\n" in the log.
    bool loadShadersFromBuffers(DataBuffer* vertexSource, DataBuffer* fragmentSource);
    bool compileShader(unsigned shader, DataBuffer* source);
    // True when glGetError has nothing; otherwise keeps its text.
    bool checkGlError();
    // gluErrorString's text of a GL error, or its number ("0x0507") where
    // GLU has none.
    static std::string errorText(unsigned code);
    // Appends an object's info log to the log.
    void appendInfoLog(unsigned object);
    void clear();

    void bind() const;
    void unbind() const;
    bool isOk() const { return ok; }
    unsigned getProgram() const { return program; }
    std::string getLog() const { return log; }
    const std::string& getGlError() const { return glError; }

    // Setters act on the program current in GL: bind first. By name they
    // return false when the name has no location.
    bool setUniformVector(const char* name, const Vector4& v);
    bool setUniformVector(int loc, const Vector4& v);
    bool setUniformVector(const char* name, const Vector3& v);
    bool setUniformVector(int loc, const Vector3& v);
    bool setUniformVector(const char* name, const Vector2& v);
    bool setUniformVector(int loc, const Vector2& v);
    bool setUniformFloat(const char* name, float f);
    bool setUniformFloat(int loc, float f);
    bool setUniformInt(const char* name, int i);
    bool setUniformInt(int loc, int i);
    // Untransposed: GL takes each stored row as a column.
    bool setUniformMatrix(const char* name, const Matrix4& m);
    bool setUniformMatrix(const char* name, const float* m16);
    bool setUniformMatrix(const char* name, const Matrix3& m);
    bool setTexture(const char* name, int unit);
    bool setTexture(int loc, int unit);
    bool setAttribute(const char* name, const Vector4& v);
    bool setAttribute(int index, const Vector4& v);
    // Takes effect at the next link.
    bool bindAttributeTo(int index, const char* name);

    int locForUniformName(const char* name) const;
    int indexForAttrName(const char* name) const;
    // Components the uniform lacks are 0; all 0 when the name has no location.
    Vector4 getUniformVector(const char* name) const;
    Vector4 getAttribute(const char* name) const;
    Vector4 getAttribute(int index) const;

    // Whether the GPU offers the four GLSL extensions.
    static bool isSupported();
    // The shading-language version, "1.051" where the query is unknown.
    // Errors pending before the call are dropped first.
    static std::string version();
    static int maxVertexUniformComponents();
    static int maxVertexAttribs();
    static int maxFragmentTextureUnits();
    static int maxVertexTextureUnits();
    static int maxCombinedTextureUnits();
    static int maxVaryingFloats();
    static int maxFragmentUniformComponents();
    static int maxTextureCoords();

private:
    bool attachStage(unsigned type, DataBuffer* source, const char* message, unsigned& handle);
    // checkGlError for the load's own steps: a failure also goes to the log.
    bool failedOnGlError();

    unsigned program = 0;
    unsigned vertexShader = 0;
    unsigned fragmentShader = 0;
    bool ok = false;
    std::string glError;
    std::string log;
};

}  // namespace driftglow
