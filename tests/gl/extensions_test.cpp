/*
 * Runs isExtensionInString over a table of names and lists. A match may begin inside a longer word
 * but must end at whitespace or at the end of the list, and an empty name or a null list finds
 * nothing.
 */
#include <gtest/gtest.h>

#include <driftglow/gl/extensions.h>

using namespace driftglow;

namespace {

TEST(IsExtensionInStringTest, OnlyTheEndOfAnOccurrenceIsTested)
{
    // The third case needs the search to go on after a failed hit: the name first occurs inside
    // GL_EXT_texture3D and GL_EXT_texture_object, then whole.
    const struct {
        const char* name;
        const char* list;
        bool found;
    } cases[] = {
        {"EXT_framebuffer_object", "GL_ARB_multitexture GL_EXT_framebuffer_object GL_EXT_texture3D", true},
        {"GL_EXT_texture", "GL_EXT_texture3D GL_EXT_texture_object", false},
        {"GL_EXT_texture", "GL_EXT_texture3D GL_EXT_texture_object GL_EXT_texture", true},
        {"GL_EXT_texture", "GL_EXT_texture3D GL_EXT_texture GL_EXT_texture_object", true},
        {"GL_last", "GL_first GL_last", true},
        {"GL_tabbed", "GL_tabbed\tGL_x", true},
        {"GL_line", "GL_a\nGL_line\r\n", true},
        {"GL_ff", "GL_ff\fGL_vt\v", true},
        {"GL_vt", "GL_ff\fGL_vt\v", true},
        {"GL_a", "GL_a,GL_b", false},  // a comma is no separator in a list
        {"", "GL_a GL_b", false},
        {"GL_a", "", false},
        {"GL_a", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isExtensionInString(c.name, c.list), c.found) << '"' << c.name << "\" in \"" << (c.list ? c.list : "null") << '"';
}

}  // namespace
