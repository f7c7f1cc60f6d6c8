// An archive that changes while its source is open: every lookup answers
// from the archive as it is now, or gives null, never from a mix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/resource/zip_test_fixture.h"
#include "tests/support/archive_writers.h"
#include "tests/support/refusals.h"

using namespace driftglow;
using zip_test::patterned;

namespace {

std::string get(ZipFileSystem& zip, const std::string& name)
{
    std::unique_ptr<DataBuffer> b(zip.getFile(name));
    if (!b)
        return "<null>";
    return std::string(reinterpret_cast<const char*>(b->getPtr()), static_cast<size_t>(b->getLength()));
}

// The same names and sizes, other bytes: a rewrite that leaves the file's
// size as it was.
const std::string a1 = patterned(5000), b1 = "first b";
const std::string a2 = patterned(5001).substr(1), b2 = "other b";
const std::string a3 = patterned(80000), c3 = "new member";
const std::string v1 = buildZip({{"a", a1, 0}, {"b", b1, 0}}).bytes;
const std::string v2 = buildZip({{"a", a2, 0}, {"b", b2, 0}}).bytes;
const std::string v3 = buildZip({{"c", c3, 8}, {"a", a3, 8}}, "a comment").bytes;

void rewriteInPlace(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ::close(fd);
}

void append(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(ZipChangesTest, EveryLookupAnswersFromTheArchiveAsItIsNow)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
        std::string a, b, c;  // what each member gives afterwards
    } cases[] = {
        {"truncated to half", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), v1.size() / 2), 0); },
         "<null>", "<null>", "<null>"},
        {"truncated to nothing", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }, "<null>",
         "<null>", "<null>"},
        {"rewritten in place, same size", [](const std::string& p) { rewriteInPlace(p, v2); }, a2, b2, "<null>"},
        {"rewritten in place, other layout", [](const std::string& p) { rewriteInPlace(p, v3); }, a3, "<null>", c3},
        {"renamed over", [](const std::string& p) {
             writeFile(p + ".new", v3);
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         a3, "<null>", c3},
        {"bytes appended", [](const std::string& p) { append(p, "trailing bytes"); }, a1, b1, "<null>"},
        {"another archive appended", [](const std::string& p) { append(p, v3); }, a3, "<null>", c3},
    };
    for (const bool perLookup : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(perLookup ? "read per lookup" : "held");
            const zip_test::ReadPerLookup streamed(perLookup);
            TempDir dir;
            const std::string path = writeFile(dir / "level.zip", v1);
            testing::internal::CaptureStdout();
            ZipFileSystem zip(path);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(get(zip, "a"), a1) << c.what;
            c.change(path);
            testing::internal::CaptureStdout();
            EXPECT_EQ(get(zip, "a"), c.a) << c.what;
            EXPECT_EQ(get(zip, "b"), c.b) << c.what;
            EXPECT_EQ(get(zip, "c"), c.c) << c.what;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << ": indexed again without a word";
            EXPECT_TRUE(zip.isOk()) << c.what;

            // And back: the first version again, under the same source. Names
            // the last index lacks are looked for again a tick later.
            writeFile(path + ".old", v1);
            ASSERT_EQ(std::rename((path + ".old").c_str(), path.c_str()), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(get(zip, "a"), a1) << c.what << ", restored";
            EXPECT_EQ(get(zip, "b"), b1) << c.what << ", restored";
            EXPECT_EQ(zip.getDirectory().size(), 2u) << c.what << ", restored";
        }
}

// The archive moved away under another name (or still linked elsewhere)
// and a new one put under its name: the open file looks unchanged, and the
// name is looked up again within a tick of the coarse clock (4 ms here; the
// tests wait 10).
TEST(ZipChangesTest, NewFileUnderTheNameIsSeenWhileTheOldOneLivesOn)
{
    for (bool hardLink : {false, true}) {
        TempDir dir;
        const std::string path = writeFile(dir / "level.zip", v1);
        testing::internal::CaptureStdout();
        ZipFileSystem zip(path);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(get(zip, "b"), b1);
        // Linked first, then the name removed: the file lives on by its other
        // name, as it does when moved.
        if (hardLink) {
            ASSERT_EQ(::link(path.c_str(), (dir / "kept.zip").c_str()), 0);
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else {
            ASSERT_EQ(std::rename(path.c_str(), (dir / "kept.zip").c_str()), 0);
        }
        writeFile(path, v2);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(get(zip, "b"), b2) << (hardLink ? "hard link" : "moved away");
        EXPECT_EQ(get(zip, "a"), a2) << (hardLink ? "hard link" : "moved away");
    }
}

// A name the index lacks is answered from it within the tick in which the
// file was last found unchanged; then the file is checked again.
TEST(ZipChangesTest, NameAddedByAChangeIsFoundATickLater)
{
    TempDir dir;
    const std::string path = writeFile(dir / "level.zip", v1);
    testing::internal::CaptureStdout();
    ZipFileSystem zip(path);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(get(zip, "c"), "<null>");
    writeFile(path, v3);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(get(zip, "c"), c3);
    EXPECT_EQ(get(zip, "b"), "<null>") << "and one it lost is gone at once";
}

TEST(ZipChangesTest, RemovedArchiveGivesNothingAndSaysWhy)
{
    TempDir dir;
    const std::string path = writeFile(dir / "level.zip", v1);
    testing::internal::CaptureStdout();
    ZipFileSystem zip(path);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(get(zip, "b"), b1);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Refusals refusals;
    EXPECT_EQ(get(zip, "b"), "<null>");
    EXPECT_FALSE(zip.isOk());
    EXPECT_EQ(refusals.text, "ZipFileSystem: " + path + ": archive changed and cannot be opened again\n");
    writeFile(path, v2);
    EXPECT_EQ(get(zip, "b"), b2) << "back once it is there again";
}

}  // namespace
