// A GL test that makes textures: the extension entry points loaded, rows
// packed tight for read-backs, and every texture it keeps deleted after
// the test, passed or not.
#pragma once

#include <vector>

#include <driftglow/gl/entry_points.h>
#include "tests/support/gl_test_context.h"

class GlTextureTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        driftglow::loadExtensionEntryPoints();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    void TearDown() override { glDeleteTextures(static_cast<GLsizei>(names.size()), names.data()); }
    // A new texture bound to target.
    GLuint bindNew(GLenum target)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(target, name);
        names.push_back(name);
        return name;
    }
    GLuint keep(GLuint name)
    {
        names.push_back(name);
        return name;
    }
    std::vector<GLuint> names;
};

// -1 where GL leaves the value unwritten.
inline GLint levelParam(GLenum target, int level, GLenum pname)
{
    GLint v = -1;
    glGetTexLevelParameteriv(target, level, pname, &v);
    return v;
}

inline GLint texParam(GLenum target, GLenum pname)
{
    GLint v = -1;
    glGetTexParameteriv(target, pname, &v);
    return v;
}
