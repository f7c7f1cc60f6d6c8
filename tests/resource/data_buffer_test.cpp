/*
 * Checks how file bytes reach a reader and what happens at the edges: files that cannot be opened,
 * a cursor pushed past either end, line splitting, handing the bytes on, and reads at offsets no
 * file can have. Buffers come either from real files in a temporary directory or from memory
 * through adopt(), which suits the tests that only move the cursor. A separate test fixes the byte
 * order of packed pixels.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/support/archive_writers.h"
#include "tests/support/special_files.h"

using namespace driftglow;

namespace {

// Makes a buffer over a malloc'd copy of the bytes. The block is not freed here or in the tests,
// and the caller owns the returned buffer. The length passed on leaves out the one spare byte, so
// that byte is not part of the data.
DataBuffer* adopt(const std::string& bytes)
{
    void* block = std::malloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return new DataBuffer(block, static_cast<int>(bytes.size()));
}

// A missing file and an empty one both have length 0 and count as empty; only isOk() tells them
// apart.
TEST(DataBufferTest, MissingEmptyAndDirectoryFiles)
{
    TempDir dir;
    DataBuffer missing(dir / "nothing.bin");
    EXPECT_FALSE(missing.isOk());
    EXPECT_EQ(missing.getLength(), 0);
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(missing.getByte(), -1);
    EXPECT_EQ(missing.getPtr(0), nullptr);

    DataBuffer empty(writeFile(dir / "empty.bin", ""));
    EXPECT_TRUE(empty.isOk());
    EXPECT_EQ(empty.getLength(), 0);
    EXPECT_TRUE(empty.isEmpty());

    DataBuffer directory(dir.path());
    EXPECT_FALSE(directory.isOk());
}

// Opened without waiting and judged by the descriptor: no reader blocks on
// a FIFO without a writer or reads a device for ever, and each ends up as a
// file that cannot be read.
TEST(DataBufferTest, SpecialFilesAreNeverRead)
{
    TempDir dir;
    for (const SpecialFileCase& c : specialFileCases()) {
        const std::string path = makeSpecialFile(c.kind, dir / c.name);
        DataBuffer direct(path);
        EXPECT_FALSE(direct.isOk()) << c.name;
        EXPECT_EQ(direct.getLength(), 0) << c.name;
        // The result is a buffer that is not ok rather than null, so callers have to check isOk()
        // as well as the pointer.
        std::unique_ptr<DataBuffer> looked(openResourceFile(path.c_str()));
        ASSERT_NE(looked, nullptr) << c.name;  // found on disk, so no source is asked
        EXPECT_FALSE(looked->isOk()) << c.name;
        const FileReader reader(path);
        EXPECT_FALSE(reader.isOpen()) << c.name;
        EXPECT_EQ(reader.size(), -1) << c.name;
        EXPECT_FALSE(ZipFileSystem(path).isOk()) << c.name;
        EXPECT_FALSE(RarFileSystem(path).isOk()) << c.name;
    }
    // A link to a regular file is a regular file.
    writeFile(dir / "real.bin", "bytes");
    std::filesystem::create_symlink(dir / "real.bin", dir / "link.bin");
    DataBuffer linked(dir / "link.bin");
    EXPECT_TRUE(linked.isOk());
    EXPECT_EQ(linked.getLength(), 5);
    EXPECT_TRUE(FileReader(dir / "link.bin").isOpen());
}

TEST(DataBufferTest, EitherSlashOpensTheFileAndIsRecordedAsForward)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    writeFile(dir / "sub/f.txt", "hello");
    // On Linux a backslash is an ordinary file name character, so this path opens only because the
    // buffer converts it.
    std::string backslashed = dir.path() + "\\sub\\f.txt";
    DataBuffer b(backslashed);
    ASSERT_TRUE(b.isOk());
    EXPECT_EQ(b.getLength(), 5);
    EXPECT_EQ(b.getFileName(), dir.path() + "/sub/f.txt");
}

TEST(DataBufferTest, CursorStaysWithinTheBytes)
{
    std::unique_ptr<DataBuffer> b(adopt("0123456789"));
    EXPECT_EQ(b->seekAbs(-5), 0);
    // Seeks return the position reached, clamped to 0 through the length: 20 in ten bytes gives
    // 10, the end, where nothing is left to read.
    EXPECT_EQ(b->seekAbs(20), 10);
    EXPECT_TRUE(b->isEmpty());
    EXPECT_EQ(b->seekAbs(0), 0);
    EXPECT_EQ(b->seekCur(-1), 0);
    EXPECT_EQ(b->seekCur(4), 4);
    // From position 4 this sum would not fit an int, so adding first and clamping afterwards would
    // overflow.
    EXPECT_EQ(b->seekCur(0x7FFFFFFF), 10);  // no overflow past the end
    EXPECT_EQ(b->seekAbs(3), 3);
    EXPECT_EQ(b->seekCur(-0x7FFFFFFF), 0);

    EXPECT_EQ(b->getByte(), '0');
    // getPtr() counts from the start of the data, not from the cursor, which stands at 1 after the
    // read above. Valid offsets are 0 to 9; the length itself already gives null.
    EXPECT_EQ(b->getPtr(9), b->getPtr(0) + 9);
    EXPECT_EQ(*b->getPtr(9), '9');
    EXPECT_EQ(b->getPtr(10), nullptr);
    EXPECT_EQ(b->getPtr(-1), nullptr);

    char out[16] = {};
    b->seekAbs(6);
    EXPECT_EQ(b->getBytes(out, 0), 0);
    EXPECT_EQ(b->getBytes(out, -3), 0);
    // From position 6 only four of the ten bytes asked for are left, so the read is short. The
    // next one finds nothing and returns -1, while a request for zero or fewer bytes returns 0.
    EXPECT_EQ(b->getBytes(out, 10), 4);
    EXPECT_STREQ(out, "6789");
    EXPECT_EQ(b->getBytes(out, 10), -1);
    EXPECT_EQ(b->getByte(), -1);
}

TEST(DataBufferTest, HighBytesReadUnsigned)
{
    // Read as a signed char, 0xFF would be -1 and look just like the end of the data.
    std::unique_ptr<DataBuffer> b(adopt("\xFF\x80"));
    EXPECT_EQ(b->getByte(), 255);
    EXPECT_EQ(b->getByte(), 128);
}

TEST(DataBufferTest, GetStringSplitsLines)
{
    std::unique_ptr<DataBuffer> crlf(adopt("ab\r\ncd"));
    std::string s = "untouched";
    // With 13 as the separator the line feed after it is skipped too: "ab" ends at position 2 and
    // the cursor lands on 4. The last piece needs no separator.
    ASSERT_TRUE(crlf->getString(s, 13));
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(crlf->getPos(), 4);
    ASSERT_TRUE(crlf->getString(s, 13));
    EXPECT_EQ(s, "cd");
    EXPECT_TRUE(crlf->isEmpty());
    s = "untouched";
    // At the end the call returns false and leaves the string as it was.
    EXPECT_FALSE(crlf->getString(s, 13));
    EXPECT_EQ(s, "untouched");

    std::unique_ptr<DataBuffer> lf(adopt("ab\r\n\nx"));
    ASSERT_TRUE(lf->getString(s, 10));
    // With 10 as the separator a carriage return before it stays in the line.
    EXPECT_EQ(s, "ab\r");
    ASSERT_TRUE(lf->getString(s, 10));
    // An empty line still returns true, so an empty string does not mean the end.
    EXPECT_EQ(s, "");
    ASSERT_TRUE(lf->getString(s, 10));
    EXPECT_EQ(s, "x");
}

TEST(DataBufferTest, FileOfTwoGibibytesIsRefused)
{
    // A sparse file: no disk is used, but its length does not fit the int.
    TempDir dir;
    const std::string big = dir / "big.bin";
    writeFile(big, "");
    // 2^31 is 2147483648, one more than the largest int.
    std::filesystem::resize_file(big, (uint64_t{1} << 31));
    DataBuffer b(big);
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.getLength(), 0);
}

TEST(DataBufferTest, BytesAreTakenOnlyWithPermission)
{
    TempDir dir;
    DataBuffer b(writeFile(dir / "f.bin", "abcdef"));
    b.seekAbs(2);
    // A refused take changes nothing: the length stays 6 and the cursor stays at 2, so the next
    // byte is 'c'.
    EXPECT_EQ(b.takeBytes(), nullptr);
    EXPECT_EQ(b.getLength(), 6);
    EXPECT_EQ(b.getByte(), 'c');
    b.allowTakingBytes();
    std::unique_ptr<DataBuffer> taken = b.takeBytes();
    ASSERT_NE(taken, nullptr);
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_EQ(b.getByte(), -1);
    EXPECT_EQ(taken->getLength(), 6);
    // The taken buffer starts at 0 although the source's cursor stood at 3.
    EXPECT_EQ(taken->getPos(), 0);
    EXPECT_EQ(taken->getByte(), 'a');
    EXPECT_EQ(b.takeBytes(), nullptr);  // nothing left to take
}

TEST(PixelPackerTest, ByteOrderInMemory)
{
    const auto bytes = [](uint32_t v) {
        // Copying the value out shows its bytes in memory order. On a little-endian machine
        // makeRgba(1, 2, 3, 4) is therefore 0x04030201, and makeArgb with the same arguments is
        // 0x04010203.
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        return std::vector<int>{b[0], b[1], b[2], b[3]};
    };
    EXPECT_EQ(bytes(makeRgba(1, 2, 3, 4)), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(bytes(makeRgb(1, 2, 3)), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(bytes(makeArgb(1, 2, 3, 4)), (std::vector<int>{3, 2, 1, 4}));
    EXPECT_EQ(makeRgba(255, 255, 255, 255), 0xFFFFFFFFu);
}

}  // namespace

// Offsets and lengths whose end lies past what a file can hold read nothing
// and leave the buffer alone, even where offset + n wraps around.
TEST(FileReaderTest, RangesPastAnyFilesEndReadNothing)
{
    TempDir dir;
    writeFile(dir / "f.bin", "0123456789abcdef");
    const FileReader reader(dir / "f.bin");
    ASSERT_TRUE(reader.isOpen());
    struct Case {
        uint64_t offset;
        size_t n;
    };
    // The ends pass INT64_MAX in different ways: INT64_MAX + 1 is just beyond it, UINT64_MAX + 1
    // wraps to 0, and the last offset is too large even for an empty read.
    const Case cases[] = {
        {0, SIZE_MAX},
        {1, size_t{1} << 63},
        {uint64_t{INT64_MAX}, 1},
        {UINT64_MAX, 1},
        {uint64_t{1} << 63, 0},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // Starts as true, so the check below proves that readAt() clears it: such a range counts
        // as nothing to read, not as an error.
        bool failed = true;
        EXPECT_EQ(reader.readAt(c.offset, buffer, c.n, &failed), 0u) << c.offset << " + " << c.n;
        EXPECT_FALSE(failed);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));
    }
    char buffer[16];
    // An ordinary range that crosses the end is cut short instead: 16 bytes in the file less
    // offset 10 leaves 6.
    EXPECT_EQ(reader.readAt(10, buffer, 16), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}
