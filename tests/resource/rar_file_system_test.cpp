#include <gtest/gtest.h>

#include <memory>

#include "resource/data_buffer.h"
#include "resource/rar_extract.h"
#include "resource/rar_file_system.h"
#include "resource/resource_lookup.h"
#include "tests/support/archive_writers.h"

namespace {

struct Format {
    const char* name;
    std::string (*build)(const std::vector<RarMember>&);
};

class RarTest : public ::testing::TestWithParam<Format> {
protected:
    std::string archive(const std::vector<RarMember>& members)
    {
        return writeFile(dir / "test.rar", GetParam().build(members));
    }
    TempDir dir;
};

const std::vector<RarMember> three = {
    {"textures/oak.bmp", std::string(3000, 'o')},
    {"readme.txt", "hello from rar"},
    {"Caf\xC3\xA9.txt", "unicode name"},
};

TEST_P(RarTest, ListsMembersInArchiveOrderWithSizes)
{
    RarFileSystem rar(archive(three));
    ASSERT_TRUE(rar.isOk());
    ASSERT_EQ(rar.getDirectory().size(), 3u);
    EXPECT_EQ(rar.getDirectory()[0].name, "textures/oak.bmp");
    EXPECT_EQ(rar.getDirectory()[0].size, 3000u);
    EXPECT_EQ(rar.getDirectory()[1].name, "readme.txt");
    EXPECT_EQ(rar.getDirectory()[1].size, 14u);
    EXPECT_EQ(rar.getDirectory()[2].name, "Caf\xC3\xA9.txt");
}

TEST_P(RarTest, ExtractsByteForByteAndMissesCleanly)
{
    RarFileSystem rar(archive(three));
    for (const RarMember& m : three) {
        std::unique_ptr<DataBuffer> b(rar.getFile(m.name));
        ASSERT_NE(b, nullptr) << m.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getPtr(0)), static_cast<size_t>(b->getLength())), m.data);
    }
    std::unique_ptr<DataBuffer> slashed(rar.getFile("textures\\oak.bmp"));
    EXPECT_NE(slashed, nullptr);
    EXPECT_EQ(rar.getFile("README.TXT"), nullptr);  // letter case must match
    EXPECT_EQ(rar.getFile("absent.txt"), nullptr);

    unsigned char* block = reinterpret_cast<unsigned char*>(1);
    unsigned long size = 99;
    EXPECT_EQ(rarExtractEntry(&block, &size, "absent.txt", (dir / "test.rar").c_str(), ""), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_P(RarTest, DamagedHeaderIsRefused)
{
    std::string bytes = GetParam().build(three);
    bytes[bytes.size() / 2 < 40 ? 30 : 25] ^= 0x5A;  // inside the first file header
    RarFileSystem rar(writeFile(dir / "damaged.rar", bytes));
    EXPECT_FALSE(rar.isOk());
}

INSTANTIATE_TEST_SUITE_P(Formats, RarTest, ::testing::Values(Format{"rar4", buildRar4}, Format{"rar5", [](const std::vector<RarMember>& m) { return buildRar5(m); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RarSourceTest, NotARarArchiveOrMissingIsNotOk)
{
    TempDir dir;
    RarFileSystem text(writeFile(dir / "notes.txt", "just some text, not an archive\n"));
    EXPECT_FALSE(text.isOk());
    RarFileSystem missing(dir / "missing.rar");
    EXPECT_FALSE(missing.isOk());
    RarEntryRecord* list = reinterpret_cast<RarEntryRecord*>(1);
    EXPECT_EQ(rarListEntries((dir / "notes.txt").c_str(), &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(addRarSource(dir / "notes.txt"));
}

TEST(RarSourceTest, RegisteredArchiveServesLookups)
{
    TempDir dir;
    resetFileSourcesForTesting();
    ASSERT_TRUE(addRarSource(writeFile(dir / "pack.rar", buildRar5(three))));
    std::unique_ptr<DataBuffer> b(openResourceFile("readme.txt"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getLength(), 14);
    resetFileSourcesForTesting();
}

}  // namespace
