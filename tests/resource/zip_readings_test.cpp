// Archives that can be read two ways: a stub in front that carries a
// directory of its own, names that fold to one another, a directory that
// is damaged. Each gives the real members, or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <driftglow/resource/zip_file_system.h>
#include "tests/resource/zip_test_fixture.h"
#include "tests/support/archive_writers.h"
#include "tests/support/refusals.h"

using namespace driftglow;
using namespace zip_test;

namespace {

class ZipReadingsTest : public ZipTest {};

// The real archive joined behind a stub whose bytes at the real end
// record's stated offset are a directory too, of the same names with other
// bytes (zipBehindStubDirectory): whole, or crafted only.
TEST_P(ZipReadingsTest, TheDirectoryTheEndRecordsPositionImpliesWins)
{
    const ZipLayout real = buildZip({{"a.txt", "alpha", 0}, {"b.txt", "bravo", 0}});
    const ZipLayout fake = buildZip({{"a.txt", "ALPHA", 0}, {"b.txt", "BRAVO", 0}});
    ASSERT_EQ(fake.directoryOffset, real.directoryOffset);
    for (const bool whole : {true, false}) {
        const std::string what = whole ? "a whole second directory" : "the stub's directory alone";
        auto zip = open(zipBehindStubDirectory(real, fake, whole));
        ASSERT_TRUE(zip->isOk()) << what;
        EXPECT_EQ(zip->getDirectory().size(), 2u) << what;
        EXPECT_EQ(get(*zip, "a.txt"), "alpha") << what;
        EXPECT_EQ(get(*zip, "b.txt"), "bravo") << what;
    }
}

// The stub's directory alone is whole and the shifted one is damaged: the
// stated offset's directory is taken, being the only whole one.
TEST_P(ZipReadingsTest, TheStatedDirectoryStandsWhenTheImpliedOneIsNotWhole)
{
    const ZipLayout z = buildZip({{"a.txt", "alpha", 0}, {"b.txt", "bravo", 0}});
    // The end record's size field one record too small: its position minus
    // the size lands on the second record, a directory of one record where
    // the end record counts two.
    std::string bytes = z.bytes;
    const size_t secondRecord = z.directoryOffset + 46 + 5;
    const size_t size = z.endRecordOffset - secondRecord;
    for (int i = 0; i < 4; ++i)
        bytes[z.endRecordOffset + 12 + i] = static_cast<char>(size >> (8 * i));
    auto zip = open(bytes);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(zip->getDirectory().size(), 2u);
    EXPECT_EQ(get(*zip, "a.txt"), "alpha");
    EXPECT_EQ(get(*zip, "b.txt"), "bravo");
}

// A source that is not ok serves nothing, though its directory keeps the
// records read before the damage.
TEST_P(ZipReadingsTest, ASourceThatIsNotOkServesNoMember)
{
    const ZipLayout z = buildZip({{"a.txt", "alpha", 0}, {"b.txt", "bravo"}, {"c.txt", "charlie"}});
    std::string damaged = z.bytes;
    damaged[z.directoryOffset + 2 * (46 + 5)] = 'X';  // the third record's signature
    Refusals refusals;
    auto zip = open(damaged);
    ASSERT_FALSE(zip->isOk());
    ASSERT_EQ(zip->getDirectory().size(), 2u);
    refusals.text.clear();
    EXPECT_EQ(get(*zip, "a.txt"), "<null>");
    EXPECT_EQ(get(*zip, "b.txt"), "<null>");
    EXPECT_EQ(refusals.text,
              "ZipFileSystem: a.txt: the archive's directory is damaged\n"
              "ZipFileSystem: b.txt: the archive's directory is damaged\n");
}

// Names that fold to one another: the member stored exactly as asked wins,
// in either order; a spelling that matches neither gets the later one.
TEST_P(ZipReadingsTest, AnExactStoredNameWinsOverAFoldedOne)
{
    const struct {
        const char* what;
        std::vector<ZipMember> members;
        std::vector<std::pair<const char*, const char*>> lookups;  // name, bytes
    } cases[] = {
        {"slash first",
         {{"dir/a.txt", "slash"}, {"dir\\a.txt", "backslash"}, {"other", "other"}},
         {{"dir/a.txt", "slash"}, {"dir\\a.txt", "backslash"}, {"DIR/A.TXT", "backslash"}, {"other", "other"}}},
        {"backslash first",
         {{"dir\\a.txt", "backslash"}, {"dir/a.txt", "slash"}},
         {{"dir/a.txt", "slash"}, {"dir\\a.txt", "backslash"}, {"Dir\\A.txt", "slash"}}},
        {"three spellings and one twice",
         {{"Tex/Oak.bmp", "capitals"}, {"tex/oak.bmp", "lower"}, {"tex\\oak.bmp", "back"}, {"Tex/Oak.bmp", "again"}},
         {{"Tex/Oak.bmp", "again"}, {"tex/oak.bmp", "lower"}, {"tex\\oak.bmp", "back"}, {"TEX/OAK.BMP", "again"}}},
    };
    for (const auto& c : cases) {
        auto zip = open(buildZip(c.members).bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        for (const auto& [name, bytes] : c.lookups)
            EXPECT_EQ(get(*zip, name), bytes) << c.what << ", " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ZipReadingsTest, ::testing::Values(Reader::file, Reader::streamed, Reader::memory), readerName);

}  // namespace

namespace {

// An archive past the size a file source holds in memory (16 MiB) is read
// from the file per lookup: members in archive order, in no order, and one
// larger than the thread's window, each checked by its CRC.
TEST(ZipLargeArchiveTest, MembersOfAnArchiveReadFromTheFileInAnyOrder)
{
    TempDir dir;
    std::vector<ZipMember> members;
    members.emplace_back("big.bin", patterned(17 << 20), 0);
    for (int i = 0; i < 60; ++i)
        members.emplace_back("small" + std::to_string(i), patterned(100 + 700 * i).substr(i), i % 2 ? 8 : 0);
    members.emplace_back("middle.bin", patterned(20000), 0);
    const std::string path = writeFile(dir / "large.zip", buildZip(members).bytes);
    testing::internal::CaptureStdout();
    ZipFileSystem zip(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(zip.isOk());
    auto get = [&](const std::string& name) {
        std::unique_ptr<DataBuffer> b(zip.getFile(name));
        return b ? std::string(reinterpret_cast<const char*>(b->getPtr()), static_cast<size_t>(b->getLength()))
                 : "<null>";
    };
    std::vector<size_t> order;
    for (size_t i = 1; i < members.size(); ++i)
        order.push_back(i);
    for (size_t i : order)
        EXPECT_EQ(get(members[i].name), members[i].data) << members[i].name << ", in archive order";
    for (size_t i = 0; i < order.size(); ++i)
        std::swap(order[i], order[(i * 37 + 11) % order.size()]);
    for (size_t i : order)
        EXPECT_EQ(get(members[i].name), members[i].data) << members[i].name << ", in no order";
    EXPECT_EQ(get("big.bin"), members[0].data);
}

}  // namespace
