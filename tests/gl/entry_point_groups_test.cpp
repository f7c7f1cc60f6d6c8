// The group table the build writes from the comment lines of the GL list.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/gl_entry_point_groups.h>

using namespace driftglow;

namespace {

TEST(EntryPointGroupsTest, EveryEntryPointBelongsToOneGroup)
{
    int total = 0;
    for (const dgl::EntryPointGroup& group : dgl::entryPointGroups) {
        EXPECT_GT(group.entryPoints, 0) << group.title;
        EXPECT_NE(std::string(group.names), "") << group.title;
        total += group.entryPoints;
    }
    EXPECT_EQ(total, dgl::glEntryPointCount);
}

TEST(EntryPointGroupsTest, GroupsKeepTheirNamesAndCounts)
{
    // First, a non-ASCII one (the en dash) and last, as the list holds them.
    const auto& first = dgl::entryPointGroups[0];
    EXPECT_STREQ(first.title, "Multitexture");
    EXPECT_STREQ(first.names, "ARB_multitexture");
    EXPECT_EQ(first.entryPoints, 10);
    std::set<std::string> names;
    for (const dgl::EntryPointGroup& group : dgl::entryPointGroups)
        names.insert(group.names);
    EXPECT_EQ(names.count("OpenGL 1.2\u20132.0, ATI_draw_buffers"), 1u);
    const auto& last = dgl::entryPointGroups[std::size(dgl::entryPointGroups) - 1];
    EXPECT_STREQ(last.names, "EXT_geometry_shader4");
    EXPECT_EQ(last.entryPoints, 4);
}

}  // namespace
