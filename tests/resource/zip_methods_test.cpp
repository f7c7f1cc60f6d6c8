#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <libdeflate.h>

#include <driftglow/resource/zip_file_system.h>
#include "tests/resource/zip_test_fixture.h"
#include "tests/support/archive_writers.h"
#include "tests/support/refusals.h"

using namespace driftglow;
using namespace zip_test;

namespace {

class ZipMethodsTest : public ZipTest {};

const struct Method {
    const char* name;
    uint16_t id;
} methods[] = {{"deflate", 8}, {"bzip2", 12}, {"LZMA", 14}, {"Zstandard", 93}, {"XZ", 95}};

// Each method as the real encoder writes it, for data of every kind: the
// bytes come back exactly.
TEST_P(ZipMethodsTest, EveryMethodGivesTheBytesBack)
{
    const std::string big = patterned(300000);
    std::string noise(5000, '\0');
    uint32_t seed = 99;
    for (char& c : noise)
        c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (const Method& m : methods) {
        std::vector<ZipMember> members = {{"big", big, m.id}, {"noise", noise, m.id}, {"one", "x", m.id},
                                          {"empty", "", m.id}};
        if (m.id == 14)
            members.push_back(ZipMember("no-marker", big, 14).withoutEndMarker());
        if (m.id == 93)
            members.push_back(ZipMember("two-frames", big, 93).inTwoFrames());
        auto zip = open(buildZip(members).bytes);
        ASSERT_TRUE(zip->isOk()) << m.name;
        EXPECT_EQ(get(*zip, "big"), big) << m.name;
        EXPECT_EQ(get(*zip, "noise"), noise) << m.name;
        EXPECT_EQ(get(*zip, "one"), "x") << m.name;
        EXPECT_EQ(get(*zip, "empty"), "") << m.name;
        if (m.id == 14) {
            EXPECT_EQ(get(*zip, "no-marker"), big);
        }
        if (m.id == 93) {
            EXPECT_EQ(get(*zip, "two-frames"), big);
        }
    }
}

// The general-purpose bit 1 says whether LZMA's end marker is there; the
// stream is read right either way, whatever the bit says.
TEST_P(ZipMethodsTest, LzmaEndMarkerIsTakenWithOrWithoutTheFlag)
{
    const std::string data = patterned(7000);
    auto zip = open(buildZip({ZipMember("marker, no flag", data, 14).withFlags(0),
                              ZipMember("no marker, flag", data, 14).withoutEndMarker().withFlags(2)})
                        .bytes);
    EXPECT_EQ(get(*zip, "marker, no flag"), data);
    EXPECT_EQ(get(*zip, "no marker, flag"), data);
}

// A member that lies about itself is refused whatever its method, with the
// reason: CRC, sizes either way, data cut short or damaged.
TEST_P(ZipMethodsTest, DamagedMembersOfEveryMethodAreRefusedWithAReason)
{
    const std::string data = patterned(60000);
    for (const Method& m : methods) {
        const std::string stream = zipMemberData(ZipMember("m", data, m.id));
        const uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
        std::string flipped = stream;
        flipped[flipped.size() / 2] ^= 0x10;
        const struct {
            const char* what;
            ZipMember member;
            const char* reason;  // empty: any reason
        } cases[] = {
            {"wrong CRC", ZipMember("m", data, m.id).withCrc(0x12345678u), "data CRC mismatch"},
            {"declared one byte more", ZipMember("m", data, m.id).withUncompressedSize(60001), ""},
            {"declared one byte less", ZipMember("m", data, m.id).withUncompressedSize(59999), ""},
            {"cut short", ZipMember("m", data, m.id).withDataCut(stream.size() / 3), ""},
            {"a flipped bit", ZipMember("m", flipped, m.id).asRawData().withCrc(crc).withUncompressedSize(60000), ""},
            {"declared 2 GiB", ZipMember("m", data, m.id).withUncompressedSize(0x80000000u), "member larger than 2 GiB"},
            {"nothing but claims", ZipMember("m", "", m.id).asRawData().withUncompressedSize(10), ""},
        };
        for (const auto& c : cases) {
            Refusals refusals;
            auto zip = open(buildZip({c.member, {"next", "next"}}).bytes);
            ASSERT_TRUE(zip->isOk()) << m.name << ", " << c.what;
            EXPECT_EQ(get(*zip, "m"), "<null>") << m.name << ", " << c.what;
            EXPECT_EQ(get(*zip, "next"), "next") << m.name << ", " << c.what;
            const std::string prefix = "ZipFileSystem: m: ";
            ASSERT_EQ(refusals.text.compare(0, prefix.size(), prefix), 0) << m.name << ", " << c.what;
            if (*c.reason) {
                EXPECT_EQ(refusals.text, prefix + c.reason + "\n") << m.name << ", " << c.what;
            }
        }
    }
}

TEST_P(ZipMethodsTest, OtherMethodsAndEncryptedMembersAreRefusedByName)
{
    const struct {
        const char* what;
        ZipMember member;
        const char* reason;
    } cases[] = {
        {"Deflate64", ZipMember("m", "x", 9), "member uses method 9 (Deflate64)"},
        {"PPMd", ZipMember("m", "x", 98), "member uses method 98 (PPMd)"},
        {"AES", ZipMember("m", "x", 99), "member uses method 99 (AES encryption)"},
        {"unknown", ZipMember("m", "x", 77), "member uses an unknown method"},
        {"encrypted", ZipMember("m", "x", 0).withFlags(1), "member is encrypted"},
        {"strongly encrypted", ZipMember("m", "x", 8).withFlags(0x41), "member is encrypted"},
    };
    for (const auto& c : cases) {
        Refusals refusals;
        auto zip = open(buildZip({c.member}).bytes);
        EXPECT_EQ(get(*zip, "m"), "<null>") << c.what;
        EXPECT_EQ(refusals.text, std::string("ZipFileSystem: m: ") + c.reason + "\n") << c.what;
    }
}

// Headers that ask the decoders for more memory than the member can use:
// LZMA's dictionary is cut to the member's size (the member still reads,
// though no allocation is seen from here), and the XZ decoder's memory is
// capped, so a small member asking for 4 GiB is refused.
TEST_P(ZipMethodsTest, DictionarySizesInHeadersDoNotDecideTheMemoryUsed)
{
    const std::string data = patterned(3000);
    std::string lzma = zipMemberData(ZipMember("m", data, 14));
    for (int i = 5; i < 9; ++i)
        lzma[i] = '\xFF';  // dictionary 4 GiB - 1

    // The LZMA2 dictionary byte of the XZ block header (filter 0x21 with one
    // property byte), set to 40 (4 GiB - 1), with the header's CRC-32 fixed.
    std::string xz = zipMemberData(ZipMember("m", data, 95));
    const size_t block = 12;
    const size_t blockSize = (static_cast<uint8_t>(xz[block]) + 1) * 4;
    const size_t filter = xz.find("\x21\x01", block);
    ASSERT_LT(filter, block + blockSize);
    xz[filter + 2] = 40;
    const uint32_t crc = libdeflate_crc32(0, xz.data() + block, blockSize - 4);
    for (int i = 0; i < 4; ++i)
        xz[block + blockSize - 4 + i] = static_cast<char>(crc >> (8 * i));

    const uint32_t dataCrc = libdeflate_crc32(0, data.data(), data.size());
    Refusals refusals;
    auto zip = open(buildZip({ZipMember("lzma", lzma, 14).asRawData().withCrc(dataCrc).withUncompressedSize(3000),
                              ZipMember("xz", xz, 95).asRawData().withCrc(dataCrc).withUncompressedSize(3000)})
                        .bytes);
    EXPECT_EQ(get(*zip, "lzma"), data);
    EXPECT_EQ(get(*zip, "xz"), "<null>");
    EXPECT_EQ(refusals.text, "ZipFileSystem: xz: decoder would need more memory than allowed\n");
}

// Members that peers read though they are more than one stream: XZ
// streams one after the other (with stream padding or without), and a
// Zstandard frame followed by other bytes within the member's data.
TEST_P(ZipMethodsTest, ConcatenatedXzStreamsAndBytesAfterAZstandardFrameAreRead)
{
    const std::string first = patterned(40000);
    const std::string second = patterned(7000) + "end";
    const std::string whole = first + second;
    const uint32_t crc = libdeflate_crc32(0, whole.data(), whole.size());
    const std::string xz1 = zipMemberData(ZipMember("m", first, 95));
    const std::string xz2 = zipMemberData(ZipMember("m", second, 95));
    const std::string zstd = zipMemberData(ZipMember("m", whole, 93));
    auto member = [&](const char* name, const std::string& data, uint16_t method) {
        return ZipMember(name, data, method).asRawData().withCrc(crc).withUncompressedSize(
            static_cast<uint32_t>(whole.size()));
    };
    auto zip = open(buildZip({member("xz, two streams", xz1 + xz2, 95),
                              member("xz, two streams and padding", xz1 + std::string(8, '\0') + xz2, 95),
                              member("zstd and bytes after", zstd + "not a frame at all", 93),
                              member("zstd and a frame after", zstd + zstd, 93),
                              member("xz, damaged second stream", xz1 + xz2.substr(0, xz2.size() - 9) + "XXXXXXXXX", 95),
                              member("zstd, bytes in place of the second frame", zipMemberData(ZipMember("m", first, 93)) + "junk", 93)})
                        .bytes);
    ASSERT_TRUE(zip->isOk());
    EXPECT_EQ(get(*zip, "xz, two streams"), whole);
    EXPECT_EQ(get(*zip, "xz, two streams and padding"), whole);
    EXPECT_EQ(get(*zip, "zstd and bytes after"), whole);
    EXPECT_EQ(get(*zip, "zstd and a frame after"), whole);
    Refusals refusals;
    EXPECT_EQ(get(*zip, "xz, damaged second stream"), "<null>");
    EXPECT_EQ(get(*zip, "zstd, bytes in place of the second frame"), "<null>");
    EXPECT_EQ(refusals.text,
              "ZipFileSystem: xz, damaged second stream: LZMA data damaged or not of the declared size\n"
              "ZipFileSystem: zstd, bytes in place of the second frame: Zstandard data damaged or not of the "
              "declared size\n");
}

struct ExpansionRatio {
    explicit ExpansionRatio(uint32_t ratio) { setZipExpansionRatio(ratio); }
    ~ExpansionRatio() { setZipExpansionRatio(defaultZipExpansionRatio); }
};

// A member may declare at most 1032 times its data plus 1 MiB unless the
// program raises the ratio; the check comes before the block and the
// decoder (a size that a decoder would refuse only after filling the block
// gets the expansion reason). Deflate is held to 1032:1 whatever the
// setting.
TEST_P(ZipMethodsTest, ExpansionPastTheRatioIsRefusedUntilTheProgramRaisesIt)
{
    ASSERT_EQ(zipExpansionRatio(), defaultZipExpansionRatio);
    const std::string zeros(4 << 20, '\0');
    const uint32_t crc = libdeflate_crc32(0, zeros.data(), zeros.size());
    for (const Method& m : methods) {
        const std::string stream = zipMemberData(ZipMember("m", zeros, m.id));
        const bool deflate = m.id == 8;
        const uint64_t reach = stream.size() * 1032 + (deflate ? 0 : 1 << 20);
        // The claim one byte past what the stream may reach, on one byte.
        const uint64_t claim = std::min<uint64_t>(reach + 1, 0x7FFFFFFF);
        std::vector<ZipMember> members = {
            {"zeros", zeros, m.id},
            ZipMember("claim", stream, m.id).asRawData().withCrc(crc).withUncompressedSize(static_cast<uint32_t>(claim)),
        };
        const std::string archive = buildZip(members).bytes;
        const std::string refusal = deflate ? "declared size beyond what deflate can reach"
                                            : "declared size over 1032 times the data plus 1 MiB (setZipExpansionRatio)";
        {
            Refusals refusals;
            auto zip = open(archive);
            EXPECT_EQ(get(*zip, "zeros"), deflate ? zeros : "<null>") << m.name << ", " << stream.size() << " bytes";
            EXPECT_EQ(get(*zip, "claim"), "<null>") << m.name;
            EXPECT_EQ(refusals.text, (deflate ? "" : "ZipFileSystem: zeros: " + refusal + "\n") +
                                         "ZipFileSystem: claim: " + refusal + "\n")
                << m.name;
        }
        ExpansionRatio raised(100000);
        Refusals refusals;
        auto zip = open(archive);
        EXPECT_EQ(get(*zip, "zeros"), zeros) << m.name;
        EXPECT_EQ(get(*zip, "claim"), "<null>") << m.name;
        EXPECT_EQ(refusals.text.find(refusal) == std::string::npos, !deflate) << m.name << ": " << refusals.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ZipMethodsTest, ::testing::Values(Reader::file, Reader::streamed, Reader::memory), readerName);

}  // namespace
