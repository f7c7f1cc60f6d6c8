#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "resource/data_buffer.h"
#include "resource/zip_file_system.h"
#include "tests/support/archive_writers.h"

namespace {

std::string patterned(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>("driftglow"[i % 9] + (i / 97) % 5);
    return s;
}

class ZipTest : public ::testing::Test {
protected:
    // Writes the archive and opens it, keeping the constructor's line off the test output.
    std::unique_ptr<ZipFileSystem> open(const std::string& bytes, std::string* printed = nullptr)
    {
        writeFile(path, bytes);
        testing::internal::CaptureStdout();
        auto zip = std::make_unique<ZipFileSystem>(path);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return zip;
    }
    static std::string get(ZipFileSystem& zip, const std::string& name)
    {
        std::unique_ptr<DataBuffer> b(zip.getFile(name));
        if (!b)
            return "<null>";
        EXPECT_TRUE(b->isOk());
        return std::string(reinterpret_cast<const char*>(b->getPtr()), static_cast<size_t>(b->getLength()));
    }
    TempDir dir;
    std::string path = dir / "test.zip";
};

TEST_F(ZipTest, StoredDeflatedAndEmptyMembersComeBackByteForByte)
{
    const std::string big = patterned(200000);
    std::string printed;
    auto zip = open(buildZip({{"Textures/Oak.BMP", big, 8}, {"plain.txt", "stored bytes", 0}, {"empty", "", 8},
                              {"empty-stored", "", 0}})
                        .bytes,
                    &printed);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(printed, "Added zip source: " + path + "\n");
    ASSERT_EQ(zip->getDirectory().size(), 4u);
    EXPECT_EQ(zip->getDirectory()[0].name, "textures/oak.bmp");
    EXPECT_EQ(get(*zip, "textures/oak.bmp"), big);
    EXPECT_EQ(get(*zip, "plain.txt"), "stored bytes");
    EXPECT_EQ(get(*zip, "empty"), "");
    EXPECT_EQ(get(*zip, "empty-stored"), "");
    EXPECT_EQ(get(*zip, "absent.txt"), "<null>");
}

TEST_F(ZipTest, NamesMatchWithoutCaseAndWithEitherSlash)
{
    auto zip = open(buildZip({{"textures/oak.bmp", "oak"}, {"Dir/MiXed.Txt", "mixed"}}).bytes);
    for (const char* name : {"Textures\\Oak.BMP", "TEXTURES/OAK.BMP", "textures/oak.bmp"})
        EXPECT_EQ(get(*zip, name), "oak") << name;
    EXPECT_EQ(get(*zip, "dir\\mixed.txt"), "mixed");
    EXPECT_EQ(get(*zip, "DIR/MIXED.TXT"), "mixed");
}

TEST_F(ZipTest, LaterRecordOfTheSameNameRules)
{
    auto zip = open(buildZip({{"a.txt", "first"}, {"A.TXT", "second"}}).bytes);
    EXPECT_EQ(get(*zip, "a.txt"), "second");
}

TEST_F(ZipTest, ArchiveCommentsOfAnyLength)
{
    for (size_t length : {0, 20, 23, 24, 100, 65535}) {
        auto zip = open(buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}}, std::string(length, 'c')).bytes);
        EXPECT_TRUE(zip->isOk()) << length;
        EXPECT_EQ(zip->getDirectory().size(), 2u) << length;
        EXPECT_EQ(get(*zip, "b.txt"), "beta") << length;
    }
}

TEST_F(ZipTest, CommentHoldingAFakeEndRecordIsPassedOver)
{
    // The fake record claims a directory at offset 0x7FFFFFF0 with a comment
    // that does not reach the end of the file.
    std::string fake("PK\x05\x06\0\0\0\0\x09\0\x09\0\x10\0\0\0\xF0\xFF\xFF\x7F\x05\0", 22);
    auto zip = open(buildZip({{"a.txt", "alpha"}}, "before " + fake + " after").bytes);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(get(*zip, "a.txt"), "alpha");
}

TEST_F(ZipTest, NameLengthLimitAndExtraFieldsAndComments)
{
    const std::string name1023(1023, 'n');
    auto ok = open(buildZip({{name1023, "long", 0, "EXTRA-FIELD", "a file comment"}, {"next.txt", "next"}}).bytes);
    ASSERT_TRUE(ok->isOk());
    EXPECT_EQ(get(*ok, name1023), "long");
    EXPECT_EQ(get(*ok, "next.txt"), "next");

    auto broken = open(buildZip({{"first.txt", "1"}, {std::string(1024, 'n'), "too long"}}).bytes);
    EXPECT_FALSE(broken->isOk());
    EXPECT_EQ(broken->getDirectory().size(), 1u);  // entries before it stay
}

TEST_F(ZipTest, NotAZipGivesAnOkSourceWithoutEntries)
{
    auto zip = open(std::string(5000, 'x'));
    EXPECT_TRUE(zip->isOk());
    EXPECT_TRUE(zip->getDirectory().empty());
    auto tiny = open("PK");
    EXPECT_TRUE(tiny->isOk());

    std::string printed = "unchanged";
    testing::internal::CaptureStdout();
    ZipFileSystem missing(dir / "no-such.zip");
    printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(missing.isOk());
    EXPECT_EQ(printed, "");
}

TEST_F(ZipTest, BrokenDirectoryRecords)
{
    ZipLayout z = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // Second central record's signature damaged.
    const size_t second = z.directoryOffset + 46 + 5;
    std::string damaged = z.bytes;
    damaged[second] = 'X';
    auto zip = open(damaged);
    EXPECT_FALSE(zip->isOk());
    EXPECT_EQ(zip->getDirectory().size(), 1u);

    // Directory offset past the end record.
    std::string far = z.bytes;
    far[z.endRecordOffset + 16] = '\x7F';
    far[z.endRecordOffset + 19] = '\x00';
    auto unreachable = open(far);
    EXPECT_FALSE(unreachable->isOk());
}

TEST_F(ZipTest, DamagedMemberDataGivesNull)
{
    const std::string data = patterned(50000);
    const struct {
        const char* what;
        ZipMember member;
    } cases[] = {
        {"deflate stream cut short", ZipMember("m", data).withDataCut(100)},
        {"wrong CRC, deflated", ZipMember("m", data).withCrc(0x12345678u)},
        {"wrong CRC, stored", ZipMember("m", "stored", 0).withCrc(0x12345678u)},
        {"declared larger than inflated", ZipMember("m", data).withUncompressedSize(50001)},
        {"declared smaller than inflated", ZipMember("m", data).withUncompressedSize(49999)},
        {"stored sizes disagree", ZipMember("m", "stored", 0).withUncompressedSize(7)},
        {"compressed size past the archive", ZipMember("m", data).withCompressedSize(0x7FFFFFF0u)},
        {"ratio deflate cannot reach", ZipMember("m", "tiny").withUncompressedSize(0x7FFFFFF0u)},
        {"size zero claims content", ZipMember("m", "").withCompressedSize(0).withUncompressedSize(10)},
        {"other method", ZipMember("m", "bzip2ish", 12)},
    };
    for (const auto& c : cases) {
        auto zip = open(buildZip({c.member}).bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        EXPECT_EQ(get(*zip, "m"), "<null>") << c.what;
    }
}

TEST_F(ZipTest, LocalHeaderMustBeThere)
{
    ZipLayout z = buildZip({{"a.txt", "alpha"}});
    std::string bad = z.bytes;
    bad[z.localOffsets[0]] = 'Q';
    auto zip = open(bad);
    EXPECT_EQ(get(*zip, "a.txt"), "<null>");
}

}  // namespace
