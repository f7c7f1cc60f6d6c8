/*
 * Runs ShaderProgram against a live GL context and checks its return values, its log text and the
 * state the driver reports. The fixture moves the process into a temporary directory, so tests
 * write shader files there, load them by bare name and compare logs that quote those names. The
 * helpers attachedTo and exists ask the driver what a program holds and whether a handle still
 * lives. The last two tests swap GL entry-point pointers for fakes that use file-level variables,
 * and must put the real pointers back because later GL calls go through the same globals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/shader_program.h>
#include <driftglow/resource/data_buffer.h>
#include "tests/support/archive_writers.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/special_files.h"

using namespace driftglow;

namespace {

// Passes weight through tint into the fragment stage, so the linker keeps the attribute and its
// index can be looked up.
const char* vertexSource = R"(#version 110
attribute vec4 weight;
varying vec4 tint;
void main() { tint = weight; gl_Position = ftransform(); }
)";

// Each uniform except unused contributes to gl_FragColor; offset3, basis and transform get there
// through m. A uniform with no effect on the output may be dropped by the linker, and a lookup of
// its location then gives -1.
const char* fragmentSource = R"(#version 110
uniform float brightness;
uniform vec3 offset3;
uniform vec2 offset2;
uniform vec4 colour;
uniform mat4 transform;
uniform mat3 basis;
uniform sampler2D unused;
varying vec4 tint;
void main()
{
    vec4 m = transform * vec4(basis * offset3, 1.0);
    gl_FragColor = tint * colour * brightness + vec4(offset2, 0.0, 0.0) + m;
}
)";

class ShaderProgramGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        loadExtensionEntryPoints();
        // Saved before the move; read afterwards it would name the temporary directory and
        // TearDown could not go back.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    // Leaves the temporary directory while dir still exists, as gtest destroys the fixture's
    // members after TearDown.
    void TearDown() override { std::filesystem::current_path(previous); }
    TempDir dir;
    std::filesystem::path previous;
};

TEST_F(ShaderProgramGlTest, GoodLoadLogsEachStepInOrder)
{
    writeFile("good.vsh", vertexSource);
    writeFile("good.fsh", fragmentSource);
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders("good.vsh", "good.fsh")) << p.getLog();
    EXPECT_TRUE(p.isOk());
    // Mesa's info logs are empty for clean sources.
    EXPECT_EQ(p.getLog(), "Loading vertex shader\nLoading fragment shader\nLinking programs\n");
    GLint linked = 0;
    glGetObjectParameterivARB(p.getProgram(), GL_OBJECT_LINK_STATUS_ARB, &linked);
    EXPECT_EQ(linked, 1);
    p.bind();
    GLhandleARB current = glGetHandleARB(GL_PROGRAM_OBJECT_ARB);
    EXPECT_EQ(current, p.getProgram());
    p.unbind();
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
}

TEST_F(ShaderProgramGlTest, MissingAndEmptyFilesLeaveTheirStageOut)
{
    writeFile("good.fsh", "#version 110\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    writeFile("empty.vsh", "");
    ShaderProgram missing;
    EXPECT_TRUE(missing.loadShaders("missing.vsh", "good.fsh"));  // linked from the fragment stage alone
    // The failure message ends without a newline, so the next step's text follows on the same
    // line.
    EXPECT_EQ(missing.getLog(), "Cannot open \"missing.vsh\"Loading fragment shader\nLinking programs\n");

    ShaderProgram empty;
    EXPECT_TRUE(empty.loadShaders("empty.vsh", "good.fsh"));
    // An empty file gives a different message from a missing one; the adjacent literals join with
    // nothing between them.
    EXPECT_EQ(empty.getLog(), "Error loading vertex shader" "Loading fragment shader\nLinking programs\n");

    ShaderProgram neither;
    EXPECT_FALSE(neither.loadShaders("missing.vsh", "missing.fsh"));
    EXPECT_FALSE(neither.isOk());
    EXPECT_EQ(neither.getLog(), "Cannot open \"missing.vsh\"Cannot open \"missing.fsh\"");
    EXPECT_EQ(neither.getProgram(), 0u);
    EXPECT_FALSE(neither.loadShadersFromBuffers(nullptr, nullptr));
}

std::vector<GLhandleARB> attachedTo(GLhandleARB program)
{
    GLhandleARB objects[8] = {};
    GLsizei count = 0;
    glGetAttachedObjectsARB(program, 8, &count, objects);
    return std::vector<GLhandleARB>(objects, objects + count);
}

// Tells a live handle from a deleted one by whether a query on it raises a GL error. glGetError
// also clears the flag it returns, so the next call starts fresh, but an error already pending on
// entry would make a live object look deleted.
bool exists(GLhandleARB object)
{
    GLint type = 0;
    glGetObjectParameterivARB(object, GL_OBJECT_TYPE_ARB, &type);
    return glGetError() == GL_NO_ERROR;
}

TEST_F(ShaderProgramGlTest, LoadingAgainReplacesWhatTheProgramHeld)
{
    writeFile("good.vsh", vertexSource);
    writeFile("good.fsh", fragmentSource);
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders("good.vsh", "good.fsh")) << p.getLog();
    std::vector<GLhandleARB> before = attachedTo(p.getProgram());
    before.push_back(p.getProgram());
    ASSERT_EQ(before.size(), 3u);
    // A load with no sources fails, yet it still has to release the previous program and its
    // shaders.
    ASSERT_TRUE(p.loadShadersFromBuffers(nullptr, nullptr) == false);
    for (GLhandleARB old : before)
        EXPECT_FALSE(exists(old)) << old;  // deleted, not leaked
    ASSERT_TRUE(p.loadShaders("good.vsh", "good.fsh")) << p.getLog();
    EXPECT_TRUE(p.isOk());
    EXPECT_EQ(attachedTo(p.getProgram()).size(), 2u);  // not four, and no "main multiply defined"
    const std::vector<GLhandleARB> kept = attachedTo(p.getProgram());
    // This load starts from a working program, whereas the one above followed a failed load that
    // had emptied it.
    ASSERT_TRUE(p.loadShaders("good.vsh", "good.fsh")) << p.getLog();
    EXPECT_EQ(attachedTo(p.getProgram()).size(), 2u);
}

TEST_F(ShaderProgramGlTest, GlErrorsPendingBeforeAndRaisedDuring)
{
    writeFile("good.vsh", vertexSource);
    writeFile("good.fsh", fragmentSource);
    const std::string real = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION_ARB));
    glEnable(0x7FFF);  // leaves GL_INVALID_ENUM pending
    ShaderProgram p;
    // The pending error came from outside the load and must not make it fail.
    EXPECT_TRUE(p.loadShaders("good.vsh", "good.fsh")) << p.getLog();
    glEnable(0x7FFF);
    EXPECT_EQ(ShaderProgram::version(), real);

    // A GL error in the load's own calls fails it, with GLU's text logged.
    auto source = std::make_unique<DataBuffer>(std::strcpy(static_cast<char*>(std::malloc(8)), "void"), 4);
    ShaderProgram q;
    // 987654 is not a handle obtained from GL, so using it raises GL_INVALID_VALUE, whose text
    // must reach both getGlError and the log.
    EXPECT_FALSE(q.compileShader(987654, source.get()));
    EXPECT_EQ(q.getGlError(), "invalid value");
    EXPECT_EQ(q.getLog(), "GL error: invalid value\n");

    const struct {
        unsigned code;
        const char* text;
    } errors[] = {{GL_INVALID_ENUM, "invalid enumerant"}, {GL_OUT_OF_MEMORY, "out of memory"}, {0x0507, "0x0507"}};
    for (const auto& e : errors)
        EXPECT_EQ(ShaderProgram::errorText(e.code), e.text) << e.code;
}

// Found on disk but not a regular file: unreadable, like an empty file, and
// the load neither blocks nor reads for ever.
TEST_F(ShaderProgramGlTest, SpecialFilesAreUnreadableShaders)
{
    writeFile("good.fsh", "#version 110\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    for (const SpecialFileCase& c : specialFileCases()) {
        const std::string name = std::string(c.name) + ".vsh";
        makeSpecialFile(c.kind, name);
        ShaderProgram p;
        EXPECT_TRUE(p.loadShaders(name.c_str(), "good.fsh")) << c.name;
        // The same text as for an empty file, not the "Cannot open" of a missing one.
        EXPECT_EQ(p.getLog(), "Error loading vertex shader" "Loading fragment shader\nLinking programs\n") << c.name;
    }
}

TEST_F(ShaderProgramGlTest, CompileAndLinkErrorsGiveFalseWithTheDriversLog)
{
    writeFile("good.vsh", vertexSource);
    writeFile("broken.fsh", "#version 110\nvoid main() { gl_FragColor = undefinedThing; }\n");
    ShaderProgram broken;
    EXPECT_FALSE(broken.loadShaders("good.vsh", "broken.fsh"));
    EXPECT_FALSE(broken.isOk());
    const std::string log = broken.getLog();
    // rfind with start 0 can match at position 0 alone, so this tests that the log begins with
    // both loading lines.
    EXPECT_EQ(log.rfind("Loading vertex shader\nLoading fragment shader\n", 0), 0u) << log;
    EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
    // A compile failure must end the load before the link step is logged.
    EXPECT_EQ(log.find("Linking programs"), std::string::npos);

    // Both stages compile, but the fragment stage reads a varying no vertex
    // stage writes: the linker refuses.
    writeFile("plain.vsh", "#version 110\nvoid main() { gl_Position = ftransform(); }\n");
    writeFile("needs.fsh", "#version 110\nvarying vec4 missingVarying;\nvoid main() { gl_FragColor = missingVarying; }\n");
    ShaderProgram unlinked;
    EXPECT_FALSE(unlinked.loadShaders("plain.vsh", "needs.fsh"));
    const std::string linkLog = unlinked.getLog();
    const size_t linking = linkLog.find("Linking programs\n");
    ASSERT_NE(linking, std::string::npos);
    // The text searched for is 17 characters long with its newline, so a greater size means at
    // least one character came after it.
    EXPECT_GT(linkLog.size(), linking + 17) << "the linker's log follows";
}

TEST_F(ShaderProgramGlTest, UniformsAndAttributesByNameAndLocation)
{
    writeFile("good.vsh", vertexSource);
    writeFile("good.fsh", fragmentSource);
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders("good.vsh", "good.fsh")) << p.getLog();
    // The ARB uniform setters write to the program in use, so it has to be bound first.
    p.bind();
    EXPECT_TRUE(p.setUniformFloat("brightness", 0.75f));
    const Vector4 f = p.getUniformVector("brightness");
    EXPECT_FLOAT_EQ(f.x, 0.75f);
    EXPECT_EQ(f.y, 0.0f);
    EXPECT_EQ(f.w, 0.0f);
    EXPECT_TRUE(p.setUniformVector("colour", Vector4(1, 2, 3, 4)));
    EXPECT_FLOAT_EQ(p.getUniformVector("colour").w, 4.0f);
    EXPECT_TRUE(p.setUniformVector("offset3", Vector3(5, 6, 7)));
    EXPECT_FLOAT_EQ(p.getUniformVector("offset3").z, 7.0f);
    EXPECT_EQ(p.getUniformVector("offset3").w, 0.0f);
    EXPECT_TRUE(p.setUniformVector(p.locForUniformName("offset2"), Vector2(8, 9)));
    EXPECT_FLOAT_EQ(p.getUniformVector("offset2").y, 9.0f);
    EXPECT_FALSE(p.setUniformFloat("noSuchUniform", 1.0f));
    EXPECT_EQ(p.getUniformVector("noSuchUniform").x, 0.0f);

    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(i);
    EXPECT_TRUE(p.setUniformMatrix("transform", m));
    GLfloat back[16] = {};
    glGetUniformfvARB(p.getProgram(), p.locForUniformName("transform"), back);
    EXPECT_EQ(back[4], 4.0f);  // stored row 1 arrives as column 1
    // Puts 2 on the diagonal and 5 at row 0, column 1. Reading 5 back at index 1 shows that the
    // nine floats go over in storage order, without a transpose.
    Matrix3 b(2.0f);
    b[0][1] = 5;
    EXPECT_TRUE(p.setUniformMatrix("basis", b));
    GLfloat basis[9] = {};
    glGetUniformfvARB(p.getProgram(), p.locForUniformName("basis"), basis);
    EXPECT_EQ(basis[1], 5.0f);

    // A sampler the shader never reads is dropped by the linker.
    EXPECT_FALSE(p.setTexture("unused", 1));
    // -1 is what a failed location lookup yields, so the setter has to report failure for it.
    EXPECT_FALSE(p.setTexture(-1, 1));

    const int weight = p.indexForAttrName("weight");
    ASSERT_GE(weight, 0);
    EXPECT_TRUE(p.setAttribute("weight", Vector4(0.5f, 1.5f, 2.5f, 3.5f)));
    EXPECT_FLOAT_EQ(p.getAttribute("weight").z, 2.5f);
    EXPECT_FLOAT_EQ(p.getAttribute(weight).w, 3.5f);
    EXPECT_FALSE(p.setAttribute("noSuchAttribute", Vector4(0, 0, 0, 0)));
    EXPECT_EQ(p.getAttribute("noSuchAttribute").x, 0.0f);
    p.unbind();

    // A binding takes effect at the next link.
    EXPECT_TRUE(p.bindAttributeTo(5, "weight"));
    // The new index is not used until the program is linked again, which the test does by hand.
    glLinkProgramARB(p.getProgram());
    EXPECT_EQ(p.indexForAttrName("weight"), 5);
    // None of the calls above, failed lookups included, may leave an error pending.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderProgramGlTest, StaticQueries)
{
    EXPECT_TRUE(ShaderProgram::isSupported());
    EXPECT_EQ(ShaderProgram::version(), reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION_ARB)));
    for (int limit : {ShaderProgram::maxVertexUniformComponents(), ShaderProgram::maxVertexAttribs(),
                      ShaderProgram::maxFragmentTextureUnits(), ShaderProgram::maxVertexTextureUnits(),
                      ShaderProgram::maxCombinedTextureUnits(), ShaderProgram::maxVaryingFloats(),
                      ShaderProgram::maxFragmentUniformComponents(), ShaderProgram::maxTextureCoords()})
        EXPECT_GT(limit, 0);
    EXPECT_GE(ShaderProgram::maxVertexAttribs(), 16);
}

// The info-log boundary through the entry-point seam: the driver reports a
// length, and writes that many bytes (terminator included) into what it is given.
GLint reportedLength = 0;
// Answers any parameter query with reportedLength. An entry point is a plain function pointer that
// carries no state, hence the file-level variable.
void APIENTRY fakeParameter(GLhandleARB, GLenum, GLint* v) { *v = reportedLength; }
void APIENTRY fakeInfoLog(GLhandleARB, GLsizei max, GLsizei* written, GLcharARB* out)
{
    // Cycling from a to z makes a cut or shifted log show up in its last character.
    for (GLsizei i = 0; i < max - 1; ++i)
        out[i] = static_cast<GLcharARB>('a' + i % 26);
    out[max - 1] = '\0';
    *written = max - 1;
}

TEST_F(ShaderProgramGlTest, InfoLogsOnBothSidesOfTheFixedBuffer)
{
    const auto savedParameter = glGetObjectParameterivARB;
    const auto savedInfoLog = glGetInfoLogARB;
    glGetObjectParameterivARB = fakeParameter;
    glGetInfoLogARB = fakeInfoLog;
    // Lengths count the terminator: 1 is an empty log, 2 is the single letter a, and 2047 to 2049
    // straddle 2048.
    for (GLint length : {1, 2, 2047, 2048, 2049, 10000}) {
        reportedLength = length;
        ShaderProgram p;
        p.appendInfoLog(1);
        EXPECT_EQ(p.getLog().size(), static_cast<size_t>(length - 1)) << length;
        if (length > 1) {
            // The last character has index length - 2: for 2049 that is 2047, and 2047 % 26 = 19
            // gives 't'. Length 1 is left out because back() needs a non-empty string.
            EXPECT_EQ(p.getLog().back(), static_cast<char>('a' + (length - 2) % 26)) << length;
        }
    }
    // Zero means there is not even a terminator. Given max 0 the fake would write to out[-1], so
    // this case relies on appendInfoLog not passing that length on.
    reportedLength = 0;
    ShaderProgram none;
    none.appendInfoLog(1);
    EXPECT_EQ(none.getLog(), "");
    glGetObjectParameterivARB = savedParameter;
    glGetInfoLogARB = savedInfoLog;
}

int deletions = 0;
void APIENTRY countingDelete(GLhandleARB) { ++deletions; }

TEST_F(ShaderProgramGlTest, DestroyingAnEmptyProgramMakesNoGlCall)
{
    const auto saved = glDeleteObjectARB;
    glDeleteObjectARB = countingDelete;
    { ShaderProgram p; }
    EXPECT_EQ(deletions, 0);
    {
        ShaderProgram p;
        writeFile("good.fsh", "#version 110\nvoid main() { gl_FragColor = vec4(1.0); }\n");
        // The absent vertex file leaves two objects to delete instead of three. The inner block
        // ends p's life before the count is read.
        p.loadShaders("absent.vsh", "good.fsh");
    }
    EXPECT_EQ(deletions, 2);  // the program and its fragment shader
    glDeleteObjectARB = saved;
}

}  // namespace
