// Read errors and interrupted reads, through the read fault shim (this
// binary runs with tests/support/read_fault_shim in LD_PRELOAD): an
// interrupted read is retried, any other error fails the read instead of
// passing for the end of the file, and short reads still give every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/zip_directory.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"

using namespace driftglow;

namespace {

// Sets the shim's variables for the files whose path contains `file`, and
// clears them again on destruction.
class ReadFault {
public:
    ReadFault(const char* fault, const std::string& file, unsigned long long at)
    {
        setenv("DRIFTGLOW_READ_FAULT", fault, 1);
        setenv("DRIFTGLOW_READ_FAULT_FILE", file.c_str(), 1);
        setenv("DRIFTGLOW_READ_FAULT_AT", std::to_string(at).c_str(), 1);
    }
    ~ReadFault()
    {
        unsetenv("DRIFTGLOW_READ_FAULT");
        unsetenv("DRIFTGLOW_READ_FAULT_FILE");
        unsetenv("DRIFTGLOW_READ_FAULT_AT");
    }
    ReadFault(const ReadFault&) = delete;
    ReadFault& operator=(const ReadFault&) = delete;
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

class ReadFaultsTest : public ::testing::Test {
protected:
    // Without the shim every case below would pass for the wrong reason.
    void SetUp() override
    {
        const std::string probe = writeFile(dir / "probe.bin", "0123456789");
        const ReadFault eio("eio", "probe.bin", 0);
        const int fd = ::open(probe.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char c;
        errno = 0;
        const ssize_t r = ::pread(fd, &c, 1, 0);
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(r, -1) << "the read fault shim is not loaded (LD_PRELOAD)";
        ASSERT_EQ(error, EIO);
        // Pooled blocks would hide nothing here, but start each case alike.
        block_pool::trim();
    }

    TempDir dir;
};

struct FaultCase {
    const char* name;
    const char* fault;
    unsigned long long at;
    bool ok;  // false: the read must fail, not come back short
};

TEST_F(ReadFaultsTest, DataBufferRetriesInterruptsAndFailsOnErrors)
{
    // Large enough for a pool block, so reads go straight into it.
    const std::string bytes = pattern(600000);
    const std::string path = writeFile(dir / "whole.bin", bytes);
    const FaultCase cases[] = {
        {"interrupted at the start", "eintr", 0, true},
        {"interrupted in the middle", "eintr", 300000, true},
        {"seven bytes per read", "short", 7, true},
        {"error at the first byte", "eio", 0, false},
        {"error after a page", "eio", 4096, false},
        {"error at the last byte", "eio", bytes.size() - 1, false},
    };
    for (const FaultCase& c : cases) {
        const ReadFault fault(c.fault, "whole.bin", c.at);
        DataBuffer buffer(path);
        EXPECT_EQ(buffer.isOk(), c.ok) << c.name;
        if (c.ok) {
            ASSERT_EQ(buffer.getLength(), static_cast<int>(bytes.size())) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.getPtr(0)), bytes.size()), bytes) << c.name;
        } else {
            EXPECT_EQ(buffer.getLength(), 0) << c.name;
        }
    }
}

TEST_F(ReadFaultsTest, FileReaderSaysWhichReadsFailed)
{
    const std::string bytes = pattern(10000);
    const std::string path = writeFile(dir / "reader.bin", bytes);
    const FileReader file(path);
    ASSERT_TRUE(file.isOpen());
    std::vector<char> out(bytes.size() + 100);
    bool failed = true;
    {
        const ReadFault fault("eintr", "reader.bin", 5000);
        EXPECT_EQ(file.readAt(0, out.data(), bytes.size(), &failed), bytes.size());
        EXPECT_FALSE(failed);
    }
    {
        const ReadFault fault("eio", "reader.bin", 5000);
        EXPECT_EQ(file.readAt(0, out.data(), bytes.size(), &failed), 5000u);
        EXPECT_TRUE(failed);
        EXPECT_EQ(std::string(out.data(), 5000), bytes.substr(0, 5000));
    }
    // The end of the file is no failure.
    EXPECT_EQ(file.readAt(9000, out.data(), 2000, &failed), 1000u);
    EXPECT_FALSE(failed);
}

// What the issue saw: a JPEG that decoded to a full-size, half-grey texture
// and a DDS whose seven levels came back as one, both reported as success.
TEST_F(ReadFaultsTest, ImagesAreNeverDecodedFromPartOfTheirFile)
{
    const std::string jpeg = encodeJpeg(testPattern(256, 256, 3), true);
    DdsFields dds = fourCCFields("DXT1", 64, 64, 7);
    dds.data = countingBytes(2048 + 512 + 128 + 32 + 8 + 8 + 8, 1);
    const std::string ddsBytes = ddsFile(dds);
    const std::string jpegPath = writeFile(dir / "image.jpg", jpeg);
    const std::string ddsPath = writeFile(dir / "image.dds", ddsBytes);

    std::unique_ptr<Texture> cleanJpeg(loadTextureImage(jpegPath.c_str()));
    std::unique_ptr<Texture> cleanDds(loadTextureImage(ddsPath.c_str()));
    ASSERT_TRUE(cleanJpeg && cleanDds);
    ASSERT_EQ(cleanDds->getNumLevels(), 7);
    const size_t jpegBytes = textureByteSize(256, 256, 3);
    const std::string jpegPixels(reinterpret_cast<const char*>(cleanJpeg->getData()), jpegBytes);

    for (const char* name : {"image.jpg", "image.dds"}) {
        const std::string path = dir / name;
        const size_t size = std::string(name) == "image.jpg" ? jpeg.size() : ddsBytes.size();
        for (const size_t at : {size_t{0}, size / 2, size - 1}) {
            const ReadFault eio("eio", name, at);
            std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
            EXPECT_EQ(t, nullptr) << name << " with an error at " << at;
        }
        const ReadFault eintr("eintr", name, size / 2);
        std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
        ASSERT_NE(t, nullptr) << name << " interrupted";
        if (t->isCompressed())
            EXPECT_EQ(t->getNumLevels(), 7);
        else
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), jpegBytes), jpegPixels);
    }
}

TEST_F(ReadFaultsTest, ArchiveMembersAreReadWholeOrNotAtAll)
{
    const std::string first = pattern(70000);
    const std::string second = pattern(3000).substr(1000);
    const ZipLayout zip = buildZip({ZipMember("a.bin", first, 0), ZipMember("b.bin", second, 8)});
    const std::string zipPath = writeFile(dir / "members.zip", zip.bytes);
    const std::string rarPath = writeFile(dir / "members.rar", buildRar5({RarMember("a.bin", first),
                                                                             RarMember("b.bin", second)}));
    const std::string rar4Path = writeFile(dir / "members4.rar", buildRar4({RarMember("a.bin", first),
                                                                               RarMember("b.bin", second)}));
    // A ZIP this small is otherwise read whole as it is opened, before any
    // fault: its members are to come from the file at each lookup.
    setZipHeldLimitForTesting(0);
    ZipFileSystem zipSource(zipPath);
    setZipHeldLimitForTesting(-1);
    RarFileSystem rarSource(rarPath);
    RarFileSystem rar4Source(rar4Path);
    ASSERT_TRUE(zipSource.isOk() && rarSource.isOk() && rar4Source.isOk());

    struct Source {
        const char* name;
        FileSystem& source;
        std::string file;
        size_t size;
    };
    const Source sources[] = {
        {"ZIP", zipSource, "members.zip", zip.bytes.size()},
        {"RAR5", rarSource, "members.rar", 0},
        {"RAR4", rar4Source, "members4.rar", 0},
    };
    for (const Source& s : sources) {
        // Within the first member's data, whatever the archive's layout.
        const unsigned long long inFirst = 20000;
        {
            const ReadFault eio("eio", s.file, inFirst);
            std::unique_ptr<DataBuffer> a(s.source.getFile("a.bin"));
            EXPECT_EQ(a, nullptr) << s.name << " with an error in the member";
        }
        {
            const ReadFault eintr("eintr", s.file, inFirst);
            std::unique_ptr<DataBuffer> a(s.source.getFile("a.bin"));
            ASSERT_NE(a, nullptr) << s.name << " interrupted";
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->getPtr(0)), a->getLength()), first) << s.name;
        }
        {
            const ReadFault slow("short", s.file, 5);
            std::unique_ptr<DataBuffer> b(s.source.getFile("b.bin"));
            ASSERT_NE(b, nullptr) << s.name << " in short reads";
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getPtr(0)), b->getLength()), second) << s.name;
        }
    }

    // An error in the directory leaves the ZIP source not ok.
    const ReadFault eio("eio", "members.zip", zip.directoryOffset + 10);
    EXPECT_FALSE(ZipFileSystem(zipPath).isOk());
}

// Within the two seconds in which its status cannot tell a rewrite of the
// same size, a ZIP lookup that finds its member reads that member only, from
// the file itself, and checks it by its CRC: the directory, unreadable here,
// is not read again. A modification time in the future makes no difference,
// and a miss, for which the index may be behind, still compares it.
TEST_F(ReadFaultsTest, UnsettledHitsReadTheirMemberOnly)
{
    const std::string first = pattern(3000);
    const std::string second = pattern(500).substr(7);
    const ZipLayout zip = buildZip({ZipMember("a.bin", first, 0), ZipMember("b.bin", second, 8)});
    for (const int64_t ahead : {0, 3600}) {
        const std::string path = writeFile(dir / "fresh.zip", zip.bytes);
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += ahead;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ZipFileSystem source(path);
        ASSERT_TRUE(source.isOk());
        const ReadFault eio("eio", "fresh.zip", zip.directoryOffset + 10);
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<DataBuffer> a(source.getFile("a.bin"));
            std::unique_ptr<DataBuffer> b(source.getFile("b.bin"));
            ASSERT_NE(a, nullptr) << ahead << " round " << round;
            ASSERT_NE(b, nullptr) << ahead << " round " << round;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->getPtr(0)), a->getLength()), first);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getPtr(0)), b->getLength()), second);
        }
        EXPECT_TRUE(source.isOk()) << ahead;
        ::usleep(10000);  // past the tick in which a miss is answered from the index
        EXPECT_EQ(source.getFile("c.bin"), nullptr);
        EXPECT_FALSE(source.isOk()) << ahead << ": the miss compared the directory and could not read it";
    }
}

// A read error among the headers is no end of the archive: the RAR source is
// not ok, rather than listing the members before it.
TEST_F(ReadFaultsTest, ArchiveHeadersCutByAnErrorAreNoShorterArchive)
{
    std::vector<RarMember> members;
    for (int i = 0; i < 40; ++i)
        members.emplace_back("m" + std::to_string(i) + ".bin", pattern(20000 + i));
    for (const int version : {5, 4}) {
        const std::string bytes = version == 5 ? buildRar5(members) : buildRar4(members);
        const std::string path = writeFile(dir / "many.rar", bytes);
        ASSERT_EQ(RarFileSystem(path).getDirectory().size(), members.size()) << version;
        // Inside the 30th member's data: the walk reads the later headers
        // past it.
        const unsigned long long at = bytes.find(members[30].data) + 100;
        {
            const ReadFault eintr("eintr", "many.rar", at);
            EXPECT_EQ(RarFileSystem(path).getDirectory().size(), members.size());
        }
        const ReadFault eio("eio", "many.rar", at);
        RarFileSystem rar(path);
        EXPECT_FALSE(rar.isOk()) << version;
        EXPECT_EQ(rar.getDirectory().size(), 0u) << version;
    }
}

}  // namespace
