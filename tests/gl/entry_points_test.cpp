// The loader's behaviour through the window-system seam, where the real
// driver cannot show it (glXGetProcAddressARB answers every name).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <driftglow/gl/glx_entry_points.h>

using namespace driftglow;

namespace {

// Names in the order the loader asked for them. Both fake lookups append here, so a count or an
// index into it checks what was requested and when; SetUp empties it before a test.
std::vector<std::string> requested;
const char* extensionsString = nullptr;

// Hands out the address of one static int for whatever name is asked, so a fetched pointer is
// non-null. Tests may compare such a pointer with null but must not call it.
dgl::Proc recordingProcAddress(const char* name)
{
    requested.push_back(name);
    static int dummy;
    return reinterpret_cast<dgl::Proc>(&dummy);
}
dgl::Proc noContextProcAddress(const char* name)
{
    requested.push_back(name);
    return nullptr;
}
const char* fakeExtensionsString() { return extensionsString; }
// The window system's second slot returns the query function, not the string. That keeps two cases
// apart: withoutQuery has no query at all, while withQuery with a null extensionsString has a
// query that yields nothing.
dgl::ExtensionsStringQuery withQuery() { return fakeExtensionsString; }
dgl::ExtensionsStringQuery withoutQuery() { return nullptr; }

class EntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dgl::resetExtensionEntryPoints();
        requested.clear();
        extensionsString = nullptr;
    }
    void TearDown() override
    {
        // The test passed in the address of a local that has ended by now, so it is replaced
        // before another load could go through it.
        dgl::setWindowSystem(nullptr);
        dgl::resetExtensionEntryPoints();
    }
};

TEST_F(EntryPointsTest, RequestsAllNamesInOrderOnce)
{
    const dgl::WindowSystem ws{recordingProcAddress, withoutQuery, nullptr};
    dgl::setWindowSystem(&ws);
    loadExtensionEntryPoints();
    ASSERT_EQ(dgl::glEntryPointCount, 191);
    ASSERT_EQ(requested.size(), 191u);
    EXPECT_EQ(requested.front(), "glActiveTextureARB");
    // The ten multitexture names fill indexes 0 to 9, so index 10 is the first name after them.
    EXPECT_EQ(requested[10], "glFogCoordfEXT");
    EXPECT_EQ(requested.back(), "glFramebufferTextureFaceEXT");
    EXPECT_NE(glBindFramebufferEXT, nullptr);
    EXPECT_NE(glGetVertexAttribIuivEXT, nullptr);
    // No window-system string: every group stays null, the flag is still set.
    EXPECT_TRUE(dgl::extensionEntryPointsLoaded());
    EXPECT_EQ(glXCreateGLXPbufferSGIX, nullptr);
    EXPECT_EQ(glXSwapIntervalMESA, nullptr);
    EXPECT_EQ(dgl::windowSystemExtensionsString, nullptr);
    EXPECT_FALSE(initWglExtensions());

    loadExtensionEntryPoints();
    // The count would be 382 if the second call fetched again; the flag set by the first call
    // stops it.
    EXPECT_EQ(requested.size(), 191u);
}

TEST_F(EntryPointsTest, FirstCallWithoutContextLeavesEverythingNullForGood)
{
    const dgl::WindowSystem none{noContextProcAddress, withoutQuery, nullptr};
    dgl::setWindowSystem(&none);
    loadExtensionEntryPoints();
    EXPECT_EQ(glActiveTextureARB, nullptr);
    EXPECT_EQ(glUseProgramObjectARB, nullptr);
    EXPECT_TRUE(dgl::extensionEntryPointsLoaded());

    // A window system that answers comes too late here: the failed first load has set the flag,
    // and without resetExtensionEntryPoints nothing is asked again.
    const dgl::WindowSystem working{recordingProcAddress, withQuery, nullptr};
    dgl::setWindowSystem(&working);
    requested.clear();
    loadExtensionEntryPoints();
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(glActiveTextureARB, nullptr);
}

TEST_F(EntryPointsTest, GroupsFollowThePlainSubstringTest)
{
    const dgl::WindowSystem ws{recordingProcAddress, withQuery, nullptr};
    dgl::setWindowSystem(&ws);
    extensionsString = "GLX_ARB_multisample GLX_EXT_texture_from_pixmap GLX_MESA_swap_controlled";
    loadExtensionEntryPoints();
    EXPECT_NE(glXBindTexImageEXT, nullptr);
    EXPECT_NE(glXReleaseTexImageEXT, nullptr);
    EXPECT_EQ(glXCreateGLXPbufferSGIX, nullptr);
    EXPECT_EQ(glXChooseFBConfigSGIX, nullptr);
    EXPECT_EQ(glXSwapIntervalEXT, nullptr);
    // A substring of a longer name is enough for the groups.
    EXPECT_NE(glXSwapIntervalMESA, nullptr);
    EXPECT_NE(glXGetSwapIntervalMESA, nullptr);
    // Two groups match, with two names apiece, so the total is 195. They follow the GL names,
    // which puts the first of them at index 191.
    EXPECT_EQ(requested.size(), 191u + 4u);
    EXPECT_EQ(requested[191], "glXBindTexImageEXT");
}

TEST_F(EntryPointsTest, NullStringFromTheQueryFetchesNoGroup)
{
    // SetUp left extensionsString null, so the query exists and returns null, which the loader
    // must not search.
    const dgl::WindowSystem ws{recordingProcAddress, withQuery, nullptr};
    dgl::setWindowSystem(&ws);
    loadExtensionEntryPoints();
    EXPECT_EQ(requested.size(), 191u);
    EXPECT_EQ(glXBindTexImageEXT, nullptr);
    EXPECT_TRUE(dgl::extensionEntryPointsLoaded());
}

std::vector<std::string> asked;
// Compares whole strings and has no notion of version order, so an entry point offered by "1.4" is
// refused although "2.0" is accepted.
bool offersMultitextureAndVersion2(const char* offeredBy)
{
    asked.push_back(offeredBy);
    const std::string o = offeredBy;
    return o == "GL_ARB_multitexture" || o == "2.0";
}

TEST_F(EntryPointsTest, WhereEveryNameIsAnsweredTheContextsOfferDecides)
{
    // The lookup answers whatever it is asked, so a null pointer below can come only from the
    // third slot's refusal. The offer is asked per name: glDrawBuffers is kept through "2.0" while
    // its ATI twin stays null.
    const dgl::WindowSystem ws{recordingProcAddress, withoutQuery, offersMultitextureAndVersion2};
    dgl::setWindowSystem(&ws);
    asked.clear();
    loadExtensionEntryPoints();
    EXPECT_EQ(requested.size(), 191u);  // still every name, in order
    ASSERT_EQ(asked.size(), 191u);
    EXPECT_EQ(asked[0], "GL_ARB_multitexture");
    EXPECT_EQ(asked[10], "GL_EXT_fog_coord");
    EXPECT_EQ(asked[11], "GL_EXT_secondary_color");
    EXPECT_NE(glActiveTextureARB, nullptr);
    EXPECT_NE(glMultiTexCoord4fvARB, nullptr);
    EXPECT_NE(glStencilFuncSeparate, nullptr);
    EXPECT_NE(glDrawBuffers, nullptr);
    EXPECT_EQ(glBlendFuncSeparate, nullptr);  // 1.4 is not "2.0" to this fake
    EXPECT_EQ(glFogCoordfEXT, nullptr);
    EXPECT_EQ(glBindFramebufferEXT, nullptr);
    EXPECT_EQ(glDrawBuffersATI, nullptr);
    EXPECT_EQ(glCompressedTexImage2DARB, nullptr);
}

}  // namespace
