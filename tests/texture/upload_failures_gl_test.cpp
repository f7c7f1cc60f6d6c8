// An upload that GL or GLU refuses is a failure: Texture::upload says which
// call and why, and the creation functions delete their texture object and
// post the reason. The errors are Mesa's own, for images it cannot take (a
// 2-component image has no GL pixel format, a cube face must be square);
// GLU's allocation failing is the allocation sweep's part
// (allocation_faults_test).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>
#include <driftglow/texture/texture_loader.h>
#include "tests/support/archive_writers.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

class UploadFailuresGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glGenTextures(1, &name);
    }
    void TearDown() override { glDeleteTextures(1, &name); }
    GLuint name = 0;
};

// A core profile has no GLU: its mipmapped uploads start with glTexImage.
const char* mipmapped2D() { return glTestContextIsCore() ? "glTexImage2D" : "gluBuild2DMipmaps"; }
const char* mipmapped1D() { return glTestContextIsCore() ? "glTexImage1D" : "gluBuild1DMipmaps"; }

TEST_F(UploadFailuresGlTest, UploadSaysWhichCallFailedAndWhy)
{
    Texture twoComponents(4, 4, 2);  // format -1
    Texture oblong(4, 2, 3);
    const struct {
        const char* what;
        Texture& texture;
        GLenum target, bind;
        bool mipmap;
        const char* call;
        const char* reason;
    } cases[] = {
        {"2D", twoComponents, GL_TEXTURE_2D, GL_TEXTURE_2D, false, "glTexImage2D", "invalid enumerant"},
        {"2D mipmapped", twoComponents, GL_TEXTURE_2D, GL_TEXTURE_2D, true, mipmapped2D(), "invalid enumerant"},
        {"1D", twoComponents, GL_TEXTURE_1D, GL_TEXTURE_1D, false, "glTexImage1D", "invalid enumerant"},
        {"1D mipmapped", twoComponents, GL_TEXTURE_1D, GL_TEXTURE_1D, true, mipmapped1D(), "invalid enumerant"},
        {"oblong cube face", oblong, GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP, false, "glTexImage2D",
         "invalid value"},
    };
    for (const auto& c : cases) {
        GLuint own = 0;  // a name keeps the target it was first bound to
        glGenTextures(1, &own);
        glBindTexture(c.bind, own);
        EXPECT_FALSE(c.texture.upload(c.target, c.mipmap)) << c.what;
        ASSERT_NE(c.texture.failedUploadCall(), nullptr) << c.what;
        EXPECT_STREQ(c.texture.failedUploadCall(), c.call) << c.what;
        EXPECT_STREQ(c.texture.failedUploadReason(), c.reason) << c.what;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;  // read, not left pending
        glBindTexture(c.bind, 0);
        glDeleteTextures(1, &own);
    }
    // An error the caller left pending is not the upload's.
    Texture fine(4, 4, 3);
    glBindTexture(GL_TEXTURE_2D, name);
    for (bool mipmap : {false, true}) {
        glEnable(0x7FFF);
        EXPECT_TRUE(fine.upload(GL_TEXTURE_2D, mipmap)) << mipmap;
        EXPECT_EQ(fine.failedUploadCall(), nullptr);
        EXPECT_EQ(fine.failedUploadReason(), nullptr);
        glGetError();
    }
    // A failure is forgotten by the next upload that works.
    EXPECT_FALSE(twoComponents.upload(GL_TEXTURE_2D, false));
    EXPECT_TRUE(oblong.upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(oblong.failedUploadCall(), nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Decodes every file to an image GL cannot take.
class TwoComponentLoader : public TextureLoader {
public:
    Texture* load(DataBuffer*) override { return new Texture(4, 4, 2); }
};

// Each way of making a texture from a file gives 0 for it, with the reason,
// no texture object left and nothing bound.
TEST_F(UploadFailuresGlTest, CreationDeletesTheTextureAndSaysWhy)
{
    static TwoComponentLoader loader;
    ASSERT_TRUE(registerTextureLoader("twocomponents", &loader));
    TempDir dir;
    const std::string path = writeFile(dir / "image.twocomponents", "any bytes");
    const std::string prefix = "uploadTextureFile: " + path + ": ";
    TextureBatchOptions onWorkers;
    onWorkers.mipmapsOnWorkers = true;
    const struct {
        const char* what;
        GLenum binding;
        std::function<unsigned()> create;
        std::string reason;
    } cases[] = {
        {"2D mipmapped", GL_TEXTURE_BINDING_2D, [&] { return createTexture2DFromFile(true, path.c_str()); },
         std::string(mipmapped2D()) + ": invalid enumerant"},
        {"2D", GL_TEXTURE_BINDING_2D, [&] { return createTexture2DFromFile(false, path.c_str()); },
         "glTexImage2D: invalid enumerant"},
        {"1D", GL_TEXTURE_BINDING_1D, [&] { return createTexture1DFromFile(false, path.c_str()); },
         "glTexImage1D: invalid enumerant"},
        {"rectangle", GL_TEXTURE_BINDING_RECTANGLE_ARB, [&] { return createRectTextureFromFile(path.c_str()); },
         "glTexImage2D: invalid enumerant"},
        {"batch", GL_TEXTURE_BINDING_2D, [&] { return loadTextures({path})[0]; },
         std::string(mipmapped2D()) + ": invalid enumerant"},
        {"batch, levels made on the workers", GL_TEXTURE_BINDING_2D, [&] { return loadTextures({path}, onWorkers)[0]; },
         "glTexImage2D: invalid enumerant"},
    };
    for (const auto& c : cases) {
        GLuint before = 0;
        glGenTextures(1, &before);
        glDeleteTextures(1, &before);
        const Refusals refusals;
        EXPECT_EQ(c.create(), 0u) << c.what;
        EXPECT_EQ(refusals.text, prefix + c.reason + "\n") << c.what;
        // Mesa counts names up: the one the call made comes next.
        for (GLuint n = before + 1; n <= before + 2; ++n)
            EXPECT_FALSE(glIsTexture(n)) << c.what << ": name " << n;
        GLint bound = -1;
        glGetIntegerv(c.binding, &bound);
        EXPECT_EQ(bound, 0) << c.what;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
    }
}

}  // namespace
