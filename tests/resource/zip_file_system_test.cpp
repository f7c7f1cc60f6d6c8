/*
 * Checks how ZipFileSystem finds an archive's directory, looks names up, and refuses what is
 * damaged, split or misdescribed. Each ZipTest case builds an archive with buildZip, often patches
 * single bytes at offsets that ZipLayout reports, hands the bytes to open, and compares what get
 * returns with the member's content or "<null>". The suite runs once per Reader value, so the same
 * expectations hold for file, streamed and memory input. The last test goes through the
 * program-wide source list instead, which it must clear before and after itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/name_hash.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/resource/zip_test_fixture.h"
#include "tests/support/archive_writers.h"
#include "tests/support/refusals.h"

using namespace driftglow;
using namespace zip_test;

namespace {

TEST_P(ZipTest, StoredDeflatedAndEmptyMembersComeBackByteForByte)
{
    const std::string big = patterned(200000);
    std::string printed;
    // The third value of a member is its compression method: 0 stores the bytes, 8 deflates them.
    // Empty content is tried under both, because a deflated empty member still has a few bytes of
    // stream while a stored one has none.
    auto zip = open(buildZip({{"Textures/Oak.BMP", big, 8}, {"plain.txt", "stored bytes", 0}, {"empty", "", 8},
                              {"empty-stored", "", 0}})
                        .bytes,
                    &printed);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(printed, "Added zip source: " + path + "\n");
    ASSERT_EQ(zip->getDirectory().size(), 4u);
    // The directory holds the folded name, lower case with forward slashes, not the spelling
    // stored in the archive.
    EXPECT_EQ(zip->getDirectory()[0].name, "textures/oak.bmp");
    EXPECT_EQ(get(*zip, "textures/oak.bmp"), big);
    EXPECT_EQ(get(*zip, "plain.txt"), "stored bytes");
    EXPECT_EQ(get(*zip, "empty"), "");
    EXPECT_EQ(get(*zip, "empty-stored"), "");
    // An absent member must differ from an empty one: "<null>" means no buffer came back, while ""
    // is a buffer of length zero.
    EXPECT_EQ(get(*zip, "absent.txt"), "<null>");
}

TEST_P(ZipTest, NamesMatchWithoutCaseAndWithEitherSlash)
{
    auto zip = open(buildZip({{"textures/oak.bmp", "oak"}, {"Dir/MiXed.Txt", "mixed"}}).bytes);
    for (const char* name : {"Textures\\Oak.BMP", "TEXTURES/OAK.BMP", "textures/oak.bmp"})
        EXPECT_EQ(get(*zip, name), "oak") << name;
    EXPECT_EQ(get(*zip, "dir\\mixed.txt"), "mixed");
    EXPECT_EQ(get(*zip, "DIR/MIXED.TXT"), "mixed");
}

// Among records whose names fold to the one asked for, the last stored
// exactly as asked wins, else the last of them.
TEST_P(ZipTest, LaterRecordOfTheSameNameRules)
{
    // "A.txt" equals neither stored name, so the last record that folds to a.txt answers. "a.txt"
    // equals the first record exactly, and that beats the later record which matches by folding
    // alone.
    auto zip = open(buildZip({{"a.txt", "first"}, {"A.TXT", "second"}}).bytes);
    EXPECT_EQ(get(*zip, "A.txt"), "second");
    EXPECT_EQ(get(*zip, "A.TXT"), "second");
    EXPECT_EQ(get(*zip, "a.txt"), "first");
    // With two records spelled alike, the exact match is ambiguous too, and the later one answers
    // for either spelling.
    auto twice = open(buildZip({{"a.txt", "first"}, {"a.txt", "second"}}).bytes);
    EXPECT_EQ(get(*twice, "a.txt"), "second");
    EXPECT_EQ(get(*twice, "A.TXT"), "second");
}

TEST_P(ZipTest, ArchiveCommentsOfAnyLength)
{
    // The comment length is a 16-bit field, so 65535 is the longest comment. It puts the 22-byte
    // end record 65557 bytes before the end of the file, the furthest back a reader has to search;
    // length 0 puts it at the very end.
    for (size_t length : {0, 20, 23, 24, 100, 65535}) {
        auto zip = open(buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}}, std::string(length, 'c')).bytes);
        EXPECT_TRUE(zip->isOk()) << length;
        EXPECT_EQ(zip->getDirectory().size(), 2u) << length;
        EXPECT_EQ(get(*zip, "b.txt"), "beta") << length;
    }
}

TEST_P(ZipTest, ForgedEndRecordsInTheCommentArePassedOver)
{
    // Fakes that a comment may hold: one whose directory (at 0x7FFFFFF0)
    // lies past it, and one of zeros, an empty archive whose directory
    // trivially lies before it.
    const std::string far("PK\x05\x06\0\0\0\0\x09\0\x09\0\x10\0\0\0\xF0\xFF\xFF\x7F\x05\0", 22);
    // These 34 bytes are a 22-byte end record with comment length 0 and 12 more zeros, so the fake
    // stops short of the end of the file.
    const std::string zeros = "PK\x05\x06" + std::string(30, '\0');
    // The first fake claims 5 comment bytes but " after" is 6, so it misses the end of the file by
    // one byte. The real record comes earlier in the file and its comment reaches the end exactly.
    const struct {
        const char* what;
        std::string comment;
    } cases[] = {
        {"directory past the record", "before " + far + " after"},
        {"record of zeros", zeros},
        {"record of zeros, then more text", zeros + "tail"},
    };
    for (const auto& c : cases) {
        auto zip = open(buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}}, c.comment).bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        EXPECT_EQ(zip->getDirectory().size(), 2u) << c.what;
        EXPECT_EQ(get(*zip, "b.txt"), "beta") << c.what;
    }
}

// An end record of 22 bytes; offset and size place its directory.
std::string endRecord(uint16_t count, uint32_t size, uint32_t offset, uint16_t commentLength)
{
    // The fields follow in the order of the format, low byte first: an offset of 0x7FFFFFF0
    // becomes F0 FF FF 7F.
    std::string r = "PK\x05\x06";
    // Both 16-bit disk numbers are zero, as in an archive that is not split.
    r += std::string(4, '\0');
    // The count appears twice, as entries on this disk and as entries in total.
    for (uint16_t v : {count, count})
        r += std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    for (uint32_t v : {size, offset})
        for (int i = 0; i < 4; ++i)
            r += static_cast<char>(v >> (8 * i));
    // Just the length is written here; the caller appends as many comment bytes as it wants, so
    // the two can be made to disagree.
    r += std::string{static_cast<char>(commentLength & 0xFF), static_cast<char>(commentLength >> 8)};
    return r;
}

// A forgery at the end of the real record's comment, or followed by 5 or 6
// more bytes, with its own comment length reaching the end or not: the real
// record wins wherever the forgery points, because only its directory is
// really there.
TEST_P(ZipTest, RealEndRecordWinsOverForgeriesThatReachTheEnd)
{
    // This copy without a comment serves to measure the directory. The comment comes after the end
    // record, so the offsets also hold for the archives built below from the same members.
    const ZipLayout plain = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta", 0}});
    const uint32_t realOffset = static_cast<uint32_t>(plain.directoryOffset);
    // The directory runs right up to the end record, so the difference of the two offsets is its
    // size.
    const uint32_t realSize = static_cast<uint32_t>(plain.endRecordOffset - plain.directoryOffset);
    const struct {
        const char* what;
        uint16_t count;
        uint32_t size;
        uint32_t offset;
    } forgeries[] = {
        {"directory far past the file", 9, 16, 0x7FFFFFF0},
        {"directory at the first local header", 2, realSize, 0},
        {"the real directory, another count", 3, realSize, realOffset},
        {"the real directory, running on to the forgery", 2, realSize + 40, realOffset},
        {"an empty archive", 0, 0, 0},
    };
    // Five forgeries, three trailing lengths and two comment lengths make 30 archives. With
    // nothing trailing, both values of forgedReachesEnd write length 0, so those pairs are
    // identical.
    for (const auto& f : forgeries)
        for (size_t trailing : {0, 5, 6})
            for (bool forgedReachesEnd : {true, false}) {
                // With 5 bytes trailing, a length of 5 makes the forgery end exactly at the end of
                // the file, as a real record would, while 0 leaves 5 bytes unexplained.
                const std::string forged =
                    endRecord(f.count, f.size, f.offset, static_cast<uint16_t>(forgedReachesEnd ? trailing : 0));
                const std::string comment = "note " + forged + std::string(trailing, 't');
                auto zip = open(buildZip({{"a.txt", "alpha"}, {"b.txt", "beta", 0}}, comment).bytes);
                const std::string what = std::string(f.what) + ", " + std::to_string(trailing) + " bytes after" +
                                         (forgedReachesEnd ? ", reaching the end" : "");
                ASSERT_TRUE(zip->isOk()) << what;
                EXPECT_EQ(zip->getDirectory().size(), 2u) << what;
                EXPECT_EQ(get(*zip, "a.txt"), "alpha") << what;
                EXPECT_EQ(get(*zip, "b.txt"), "beta") << what;
            }
}

// Bytes in front of the archive whose offsets were left as they were (a
// stub joined with cat): the shift is found from the directory's place and
// applied to every offset, also through a ZIP64 end record.
TEST_P(ZipTest, PrefixedArchivesAreReadWithTheShiftApplied)
{
    const std::string data = patterned(20000);
    // One deflated, one stored and one ZIP64 member, so the shift is tested on the 64-bit values
    // as well as the plain fields.
    const std::vector<ZipMember> members = {{"first.bin", data}, {"second.txt", "second", 0},
                                            ZipMember("third", "third").withZip64()};
    const struct {
        const char* what;
        std::string prefix;
        ZipEnd end;
        std::string comment;
    } cases[] = {
        {"a 4096-byte stub", std::string(4096, '\x90'), ZipEnd::plain, ""},
        {"a text stub and a comment", "#!/bin/sh\nexec unzip \"$0\"\n", ZipEnd::plain, "archive comment"},
        {"one byte", "x", ZipEnd::plain, ""},
        {"a stub holding a local header signature", "PK\x03\x04 stub", ZipEnd::plain, ""},
        {"ZIP64 end records", std::string(777, '\0'), ZipEnd::zip64, ""},
    };
    for (const auto& c : cases) {
        // The archive is built before the prefix is put in front, so the offsets recorded in it
        // are too small by the length of the prefix.
        const ZipLayout z = buildZip(members, c.comment, c.end);
        auto zip = open(c.prefix + z.bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        const std::vector<ZipFileSystem::Entry> d = zip->getDirectory();
        ASSERT_EQ(d.size(), 3u) << c.what;
        // The directory reports positions in the whole file: behind the 4096-byte stub, the second
        // local header is at 4096 plus the offset buildZip gave it.
        EXPECT_EQ(d[1].localHeaderOffset, c.prefix.size() + z.localOffsets[1]) << c.what;
        EXPECT_EQ(get(*zip, "first.bin"), data) << c.what;
        EXPECT_EQ(get(*zip, "second.txt"), "second") << c.what;
        EXPECT_EQ(get(*zip, "third"), "third") << c.what;
    }
}

// Folding applies to the names in the archive as well as to the name asked for; otherwise a member
// stored with backslashes could not be found with forward slashes.
TEST_P(ZipTest, StoredBackslashesAreFoldedAsLookupsAre)
{
    auto zip = open(buildZip({{"Textures\\Oak.BMP", "oak"}, {"dir\\sub/mixed.txt", "mixed", 0}}).bytes);
    const std::vector<ZipFileSystem::Entry> d = zip->getDirectory();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, "textures/oak.bmp");
    EXPECT_EQ(d[1].name, "dir/sub/mixed.txt");
    for (const char* name : {"textures/oak.bmp", "Textures\\Oak.BMP", "TEXTURES/OAK.BMP"})
        EXPECT_EQ(get(*zip, name), "oak") << name;
    for (const char* name : {"dir/sub/mixed.txt", "DIR\\SUB\\MIXED.TXT"})
        EXPECT_EQ(get(*zip, name), "mixed") << name;
}

// A piece of a split archive names its disk in the end records; an archive
// whose member says it starts on another disk loses only that member.
TEST_P(ZipTest, SplitArchivesAreRefused)
{
    const ZipLayout plain = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const ZipLayout zip64 = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}}, {}, ZipEnd::zip64);
    // The ZIP64 end record written here takes 56 bytes and its locator follows directly.
    const size_t locator = zip64.zip64EndOffset + 56;
    // Disks are numbered from 0, so a locator that counts three disks in total implies a last disk
    // 2, which is the number its refusal names. The layouts are held by reference and must outlive
    // this array.
    const struct {
        const char* what;
        const ZipLayout& layout;
        size_t at;
        char value;
        const char* reason;
    } cases[] = {
        {"this disk 2", plain, plain.endRecordOffset + 4, 2, "end record names disk 2"},
        {"directory on disk 1", plain, plain.endRecordOffset + 6, 1, "end record names disk 1"},
        {"ZIP64 record, this disk 3", zip64, zip64.zip64EndOffset + 16, 3, "end record names disk 3"},
        {"ZIP64 record, directory on disk 1", zip64, zip64.zip64EndOffset + 20, 1, "end record names disk 1"},
        {"locator, three disks", zip64, locator + 16, 3, "end record names disk 2"},
    };
    for (const auto& c : cases) {
        // The patch goes into a copy, because several cases share one layout.
        std::string bytes = c.layout.bytes;
        bytes[c.at] = c.value;
        // The collector has to exist before open, since these archives are refused while being
        // opened, not on a later lookup.
        Refusals refusals;
        auto zip = open(bytes);
        EXPECT_FALSE(zip->isOk()) << c.what;
        EXPECT_TRUE(zip->getDirectory().empty()) << c.what;
        EXPECT_EQ(get(*zip, "a.txt"), "<null>") << c.what;
        EXPECT_NE(refusals.text.find(std::string("ZipFileSystem: ") + path + ": " + c.reason), std::string::npos)
            << c.what << ": " << refusals.text;
    }

    std::string member = plain.bytes;
    member[plain.directoryOffset + 34] = 1;  // the first record's disk number start
    Refusals refusals;
    auto zip = open(member);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(get(*zip, "a.txt"), "<null>");
    EXPECT_EQ(get(*zip, "b.txt"), "beta");
    // Comparing the whole text also proves that reading b.txt reported nothing.
    EXPECT_EQ(refusals.text, "ZipFileSystem: a.txt: member starts on another disk\n");
}

TEST_P(ZipTest, EndRecordWhoseCommentMissesTheEndIsTakenWhenNoneReachesIt)
{
    // The comment length says 50, 10 bytes follow: no candidate reaches the
    // end of the file, and the real record's directory lies before it.
    ZipLayout z = buildZip({{"a.txt", "alpha"}}, std::string(10, 'c'));
    // Offset 20 of the end record is the low byte of the comment length. The high byte is already
    // zero for a length of 10, so this one write makes it 50.
    z.bytes[z.endRecordOffset + 20] = 50;
    auto zip = open(z.bytes);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(get(*zip, "a.txt"), "alpha");
}

// The count and size fields act as hints: whatever they say, the three records present in the
// directory must be listed.
TEST_P(ZipTest, DirectoryCountAndSizeFieldsDoNotLimitTheRecords)
{
    const struct {
        const char* what;
        int count;  // -1: as written
        int64_t size;
    } cases[] = {
        {"count says 1", 1, -1},
        {"count says 0", 0, -1},
        {"size says 0", -1, 0},
        {"size says one record", -1, 46},
        {"size past the end of the file", -1, 0x7FFFFFFF},
        {"count and size say 0", 0, 0},
    };
    const ZipLayout z = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta", 0}, {"c.txt", "gamma"}});
    for (const auto& c : cases) {
        std::string bytes = z.bytes;
        // Offsets 8 and 10 are the low bytes of the two entry counts. The high bytes are zero with
        // three members, so setting these two is enough.
        if (c.count >= 0)
            bytes[z.endRecordOffset + 8] = bytes[z.endRecordOffset + 10] = static_cast<char>(c.count);
        // The directory size is a 32-bit field at offset 12, written low byte first; -1 leaves it
        // as buildZip wrote it.
        if (c.size >= 0)
            for (int i = 0; i < 4; ++i)
                bytes[z.endRecordOffset + 12 + i] = static_cast<char>(c.size >> (8 * i));
        auto zip = open(bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        ASSERT_EQ(zip->getDirectory().size(), 3u) << c.what;
        EXPECT_EQ(get(*zip, "a.txt"), "alpha") << c.what;
        EXPECT_EQ(get(*zip, "c.txt"), "gamma") << c.what;
    }
}

// A local header whose name folds to something other than the central record's name means the
// offset leads to the wrong data, so the lookup gives nothing. Case and slash direction may
// differ, as they may in a lookup.
TEST_P(ZipTest, LocalNameMustAgreeWithTheCentralOne)
{
    const struct {
        const char* what;
        std::string local;
        std::string expected;
    } cases[] = {
        {"the same", "dir/a.txt", "alpha"},
        {"other letter case", "DIR/A.TXT", "alpha"},
        {"backslash for slash", "dir\\a.txt", "alpha"},
        {"one byte differs", "dir/b.txt", "<null>"},
        {"longer", "dir/a.txt2", "<null>"},
        {"shorter", "dir/a.tx", "<null>"},
        {"empty", "", "<null>"},
    };
    for (const auto& c : cases) {
        // Member b follows the altered header, so finding it shows that a mismatch costs one
        // member and not the archive.
        auto zip = open(buildZip({ZipMember("dir/a.txt", "alpha").withLocalName(c.local), {"b", "beta"}}).bytes);
        EXPECT_EQ(get(*zip, "dir/a.txt"), c.expected) << c.what;
        EXPECT_EQ(get(*zip, "b"), "beta") << c.what;
    }
}

TEST_P(ZipTest, NameLengthLimitAndExtraFieldsAndComments)
{
    // A name of 1023 bytes is the longest accepted; 1024 makes the directory count as broken.
    const std::string name1023(1023, 'n');
    // The extra field and the file comment lie between the first central record and the second.
    // Finding next.txt shows that their lengths are counted when stepping to the next record.
    auto ok = open(buildZip({{name1023, "long", 0, "EXTRA-FIELD", "a file comment"}, {"next.txt", "next"}}).bytes);
    ASSERT_TRUE(ok->isOk());
    EXPECT_EQ(get(*ok, name1023), "long");
    EXPECT_EQ(get(*ok, "next.txt"), "next");

    auto broken = open(buildZip({{"first.txt", "1"}, {std::string(1024, 'n'), "too long"}}).bytes);
    EXPECT_FALSE(broken->isOk());
    EXPECT_EQ(broken->getDirectory().size(), 1u);  // entries before it stay
}

TEST_P(ZipTest, NotAZipGivesAnOkSourceWithoutEntries)
{
    // Data without an end record is an empty source, not an error. The two bytes of "PK" cover
    // input shorter than the 22 bytes of such a record.
    auto zip = open(std::string(5000, 'x'));
    EXPECT_TRUE(zip->isOk());
    EXPECT_TRUE(zip->getDirectory().empty());
    auto tiny = open("PK");
    EXPECT_TRUE(tiny->isOk());

    // A path that does not exist can be tried with the file reader alone. Unlike a file that is no
    // archive, it gives a source that is not ok, and no "Added zip source" line is printed.
    if (GetParam() == Reader::file) {
        testing::internal::CaptureStdout();
        ZipFileSystem missing(dir / "no-such.zip");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(missing.isOk());
    }
}

TEST_P(ZipTest, BrokenDirectoryRecords)
{
    ZipLayout z = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // Second central record's signature damaged.
    const size_t second = z.directoryOffset + 46 + 5;
    // A central record is 46 fixed bytes plus its name, here the 5 bytes of "a.txt", so the second
    // record starts 51 bytes into the directory. Damage there keeps the entry already read but
    // makes isOk false.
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

TEST_P(ZipTest, DamagedMemberDataGivesNull)
{
    const std::string data = patterned(50000);
    // The declared sizes 50001 and 49999 lie one byte to each side of the true 50000, so output
    // that is too short and output that is too long are both covered. For a stored member the two
    // sizes must be equal, and 6 against 7 is refused.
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
        {"other method", ZipMember("m", "stored bytes", 9)},
    };
    // The directory is intact in each case, so the archive opens and the fault shows when the
    // member is read.
    for (const auto& c : cases) {
        auto zip = open(buildZip({c.member}).bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        EXPECT_EQ(get(*zip, "m"), "<null>") << c.what;
    }
}

TEST_P(ZipTest, LocalHeaderMustBeThere)
{
    ZipLayout z = buildZip({{"a.txt", "alpha"}});
    std::string bad = z.bytes;
    // This overwrites the first byte of the local header's signature; the central record still
    // lists the member and points there.
    bad[z.localOffsets[0]] = 'Q';
    auto zip = open(bad);
    EXPECT_EQ(get(*zip, "a.txt"), "<null>");
}

TEST_P(ZipTest, Zip64SizesOffsetsAndEndRecords)
{
    const std::string data = patterned(70000);
    // The kind applies to the first two members. The third stays an ordinary record, so both sorts
    // are read from one directory.
    auto members = [&](Zip64 kind) {
        return std::vector<ZipMember>{ZipMember("deflated", data).withZip64(kind),
                                      ZipMember("stored", "stored bytes", 0).withZip64(kind), {"plain", "p"}};
    };
    // ZIP64 members and ZIP64 end records are independent of each other, so each is tried alone
    // and then both together.
    const struct {
        const char* what;
        Zip64 members;
        ZipEnd end;
        std::string comment;
    } cases[] = {
        {"ZIP64 members, plain end", Zip64::values, ZipEnd::plain, ""},
        {"plain members, ZIP64 end", Zip64::none, ZipEnd::zip64, ""},
        {"ZIP64 members and end", Zip64::values, ZipEnd::zip64, ""},
        {"ZIP64 end and a comment", Zip64::values, ZipEnd::zip64, "a comment of 40 bytes......................"},
    };
    for (const auto& c : cases) {
        auto zip = open(buildZip(members(c.members), c.comment, c.end).bytes);
        ASSERT_TRUE(zip->isOk()) << c.what;
        ASSERT_EQ(zip->getDirectory().size(), 3u) << c.what;
        EXPECT_EQ(get(*zip, "deflated"), data) << c.what;
        EXPECT_EQ(get(*zip, "stored"), "stored bytes") << c.what;
        EXPECT_EQ(get(*zip, "plain"), "p") << c.what;
    }

    // Markers with no ZIP64 values behind them: that member alone is refused.
    auto unbacked = open(buildZip({ZipMember("m", data).withZip64(Zip64::markersOnly), {"plain", "p"}}).bytes);
    ASSERT_TRUE(unbacked->isOk());
    EXPECT_EQ(get(*unbacked, "m"), "<null>");
    EXPECT_EQ(get(*unbacked, "plain"), "p");
}

TEST_P(ZipTest, DamagedZip64EndRecords)
{
    const ZipLayout z = buildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}}, {}, ZipEnd::zip64);
    const size_t locator = z.zip64EndOffset + 56;
    // Both 64-bit offsets are damaged in their highest byte, 7 bytes after the lowest: a 1 there
    // adds 2 to the power 56, far past the end of any archive built here.
    const struct {
        const char* what;
        size_t at;
        char value;
    } cases[] = {
        {"ZIP64 end record signature", z.zip64EndOffset + 1, 'X'},
        {"locator signature", locator + 1, 'X'},
        {"locator points past itself", locator + 8 + 7, '\x01'},
        {"directory offset past the ZIP64 end record", z.zip64EndOffset + 48 + 7, '\x01'},
    };
    for (const auto& c : cases) {
        std::string bytes = z.bytes;
        bytes[c.at] = c.value;
        auto zip = open(bytes);
        EXPECT_FALSE(zip->isOk()) << c.what;
    }
    // A directory size that is wrong is no more than a wrong hint, as in
    // the plain end record.
    std::string sized = z.bytes;
    // Offset 40 is the low byte of the 64-bit directory size.
    sized[z.zip64EndOffset + 40] = 1;
    auto zip = open(sized);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(get(*zip, "b.txt"), "beta");
}

TEST_P(ZipTest, MoreThan65535Members)
{
    // The count does not fit the 16-bit fields of the plain end record: 70000 would wrap to 4464.
    // The ZIP64 end record carries it in 64 bits.
    constexpr int count = 70000;
    std::vector<ZipMember> members;
    members.reserve(count);
    for (int i = 0; i < count; ++i)
        members.emplace_back("f" + std::to_string(i), std::to_string(i * 7), 0);
    auto zip = open(buildZip(members, {}, ZipEnd::zip64).bytes);
    ASSERT_TRUE(zip->isOk());
    ASSERT_EQ(zip->getDirectory().size(), size_t{count});
    // 65535 and 65536 lie on either side of the 16-bit limit. Content is seven times the index, so
    // member 65536 must read "458752" and a neighbour's data would show.
    for (int i : {0, 1, 65535, 65536, count - 1})
        EXPECT_EQ(get(*zip, "F" + std::to_string(i)), std::to_string(i * 7)) << i;
    EXPECT_EQ(get(*zip, "f70000"), "<null>");
}

// Names that all fall on one slot under a known key still each find their
// own member when that key is the one in use.
TEST_P(ZipTest, NamesThatCollideUnderTheKeyStillFindTheirMembers)
{
    const NameHashKey key{42, 4242};
    const NameHash hash(key);
    std::vector<ZipMember> members;
    // About one name in 1024 has 5 in the low ten bits of its hash, so the loop tries some 300000
    // names to gather 300. Methods alternate between deflate and stored.
    for (uint64_t i = 0; members.size() < 300; ++i) {
        const std::string name = "c/" + std::to_string(i);
        if ((hash(name) & 1023) == 5)
            members.emplace_back(name, "data of " + name, members.size() % 2 ? 0 : 8);
    }
    // The key is forced while the archive is opened and released straight after. The lookups below
    // must therefore keep using the key the archive was opened with, not the one in force when
    // they are made.
    setNameHashKeyForTesting(&key);
    auto zip = open(buildZip(members).bytes);
    setNameHashKeyForTesting(nullptr);
    ASSERT_EQ(zip->getDirectory().size(), members.size());
    // "c/12" is asked for as "C\12", so the name has to be folded before it is hashed or it would
    // miss its slot.
    for (const ZipMember& m : members)
        EXPECT_EQ(get(*zip, "C\\" + m.name.substr(2)), m.data);
    EXPECT_EQ(get(*zip, "c/absent"), "<null>");
}

// Cut and flipped copies of an archive whose names lie one bit apart: a
// lookup gives the member's own bytes or nothing, never another member's.
TEST_P(ZipTest, DamagedCopiesGiveTheRightBytesOrNone)
{
    std::vector<ZipMember> members;
    for (int i = 0; i < 8; ++i) {
        // Flipping the lowest bit of '0' (0x30) gives '1' (0x31), so one damaged bit can turn
        // m0.txt into m1.txt in a header.
        const std::string name = std::string("m") + static_cast<char>('0' + i) + ".txt";
        // Dropping the first i bytes shifts the pattern and the length differs too, from 40 bytes
        // for m0 to 2133 for m7, so one member's data cannot pass for another's.
        members.emplace_back(name, patterned(40 + 300 * i).substr(i), i % 2 ? 0 : 8);
    }
    members.push_back(ZipMember("m8.txt", patterned(900)).withZip64());
    const std::string archive = buildZip(members, "comment").bytes;
    // A fixed seed makes each run damage the same bytes, so the copy number in a failure message
    // is enough to repeat it.
    uint32_t seed = 2024;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // The file reader differs only in where the bytes come from: fewer copies.
    const int copies = GetParam() == Reader::memory ? 1500 : 100;
    for (int copy = 0; copy < copies; ++copy) {
        std::string bytes = archive;
        // Every tenth copy is cut at a random length, possibly to nothing; the others get one to
        // three flips. The bit to flip comes from the top three bits of the generator, a number
        // from 0 to 7.
        if (copy % 10 == 9) {
            bytes.resize(next() % bytes.size());
        } else {
            for (int flips = 1 + copy % 3; flips > 0; --flips)
                bytes[next() % bytes.size()] ^= static_cast<char>(1u << (next() >> 29));
        }
        auto zip = open(bytes);
        // Neither isOk nor the number of members found is checked, because damage may rightly cost
        // some or all of them. Content that does come back must be exact.
        for (const ZipMember& m : members) {
            const std::string got = get(*zip, m.name);
            if (got != "<null>") {
                EXPECT_EQ(got, m.data) << "copy " << copy << ", " << m.name;
            }
        }
    }
}

// Each ZipTest case runs three times, and readerName labels the runs so that a failure shows which
// reader it came from.
INSTANTIATE_TEST_SUITE_P(Readers, ZipTest, ::testing::Values(Reader::file, Reader::streamed, Reader::memory), readerName);

TEST(ZipMemorySource, RegistersAndAnswersLikeAFileSource)
{
    // Sources registered earlier in the process would otherwise take part in the lookup below.
    resetFileSourcesForTesting();
    // Static storage keeps the pointers given to addZipSource valid for as long as the sources
    // stay registered.
    static const std::string archive = buildZip({{"mem/only.txt", "from memory"}}).bytes;
    static const std::string notZip(300, 'x');
    testing::internal::CaptureStdout();
    EXPECT_TRUE(addZipSource("embedded.zip", archive.data(), archive.size()));
    // Bytes that are no archive still register, as a source without entries, and must not hide the
    // member in the source added before.
    EXPECT_TRUE(addZipSource("not-a-zip", notZip.data(), notZip.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Added zip source: embedded.zip\nAdded zip source: not-a-zip\n");
    std::unique_ptr<DataBuffer> b(openResourceFile("Mem\\Only.TXT"));
    ASSERT_TRUE(b && b->isOk());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getPtr()), static_cast<size_t>(b->getLength())),
              "from memory");

    // A broken directory is refused as from a file.
    static ZipLayout broken = buildZip({{"a", "1"}, {"b", "2"}});
    // 46 fixed bytes and the one-byte name "a" lead to the second record; one more byte reaches
    // the second letter of its signature.
    broken.bytes[broken.directoryOffset + 46 + 1 + 1] = 'X';  // the second record's signature
    testing::internal::CaptureStdout();
    // The result is kept so that the capture of standard output is closed before the expectation
    // runs.
    const bool added = addZipSource("broken.zip", broken.bytes.data(), broken.bytes.size());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(added);
    // Leaves the program-wide list empty, so that tests run later in the same process do not find
    // these archives.
    resetFileSourcesForTesting();
}

}  // namespace
