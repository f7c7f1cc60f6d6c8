/*
 * Checks how openResourceFile finds a name: on disk first, then in the registered sources in the
 * order they were added, until one returns a buffer. The registry and the hook are shared by the
 * whole process, so the fixture resets both around each test and runs it inside a temporary
 * working directory, where relative names resolve. Fake sources write questions and deletions to
 * one log, which shows who was asked, in what order, and when a source was deleted. The last test
 * covers the path helpers alone and needs no fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/support/archive_writers.h"

using namespace driftglow;

namespace {

std::string contents(DataBuffer* b)
{
    std::unique_ptr<DataBuffer> owned(b);
    if (!b || !b->isOk())
        return "<none>";
    return std::string(reinterpret_cast<const char*>(b->getPtr(0)), static_cast<size_t>(b->getLength()));
}

// Records which names it was asked for.
class SpySource : public FileSystem {
public:
    // The log is held by reference because the registry deletes the spy, and the test reads the
    // entries afterwards.
    explicit SpySource(std::vector<std::string>& log, bool ok = true) : log(log), ok(ok) {}
    ~SpySource() override { log.push_back("destroyed"); }
    bool isOk() const override { return ok; }
    DataBuffer* getFile(const std::string& name) override
    {
        log.push_back(name);
        // Null means "not here", so the lookup goes on to the next source.
        return nullptr;
    }

private:
    std::vector<std::string>& log;
    bool ok;
};

// At namespace scope so that the hook's lambda can count without capturing anything.
int hookCalls = 0;

class ResourceLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetFileSourcesForTesting();
        hookCalls = 0;
        setResourceLookupHook([] { ++hookCalls; });
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override
    {
        // The working directory belongs to the process, so it is put back before dir is destroyed
        // and before another test runs.
        std::filesystem::current_path(previous);
        setResourceLookupHook(nullptr);
        // Deletes the sources still registered. Their destructors write to log, so this has to
        // happen while the fixture's members are alive.
        resetFileSourcesForTesting();
    }
    TempDir dir;
    std::filesystem::path previous;
    std::vector<std::string> log;  // outlives the spies the registry holds
};

TEST_F(ResourceLookupTest, DiskFirstThenSourcesInOrder)
{
    EXPECT_EQ(openResourceFile("missing.txt"), nullptr);
    writeFile("here.txt", "disk");
    EXPECT_EQ(contents(openResourceFile("here.txt")), "disk");

    ASSERT_TRUE(addFileSource(new SpySource(log)));
    EXPECT_EQ(contents(openResourceFile("here.txt")), "disk");
    EXPECT_TRUE(log.empty());  // found on disk: no source asked
    EXPECT_EQ(openResourceFile("Sub\\Other.TXT"), nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"Sub\\Other.TXT"});  // passed on exactly as written

    // A directory exists on disk: a buffer that is not ok, and no source asked.
    std::filesystem::create_directory("folder");
    // Drops the earlier question, so that the empty log below speaks for the folder lookup alone.
    log.clear();
    std::unique_ptr<DataBuffer> d(openResourceFile("folder"));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isOk());
    EXPECT_TRUE(log.empty());
    // One call per lookup, whatever the outcome: missing.txt, here.txt twice, Sub\Other.TXT and
    // folder.
    EXPECT_EQ(hookCalls, 5);
}

TEST_F(ResourceLookupTest, BackslashedNameOpensOnDisk)
{
    std::filesystem::create_directory("tex");
    writeFile("tex/a.bmp", "bmp");
    // The disk lookup accepts a backslash as a separator, although sources receive the name
    // unconverted.
    EXPECT_EQ(contents(openResourceFile("tex\\a.bmp")), "bmp");
}

TEST_F(ResourceLookupTest, SourceThatIsNotOkIsDestroyed)
{
    // A refused source is deleted inside the call, so the caller must not touch the pointer after
    // false.
    EXPECT_FALSE(addFileSource(new SpySource(log, false)));
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
    EXPECT_FALSE(addFileSource(nullptr));
    log.clear();
    EXPECT_EQ(openResourceFile("x"), nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(ResourceLookupTest, FirstZipRegisteredAnswersAndDiskHidesArchives)
{
    writeFile("one.zip", buildZip({{"shared.txt", "from one"}, {"here.txt", "zipped"}}).bytes);
    writeFile("two.zip", buildZip({{"shared.txt", "from two"}, {"only2.txt", "two only"}}).bytes);
    writeFile("here.txt", "disk");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(addZipSource("one.zip"));
    ASSERT_TRUE(addZipSource("two.zip"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Added zip source: one.zip\nAdded zip source: two.zip\n");
    EXPECT_EQ(contents(openResourceFile("shared.txt")), "from one");
    // one.zip lacks this name, so the question moves on to two.zip.
    EXPECT_EQ(contents(openResourceFile("only2.txt")), "two only");
    EXPECT_EQ(contents(openResourceFile("here.txt")), "disk");
}

TEST_F(ResourceLookupTest, FolderAnswersEveryName)
{
    std::filesystem::create_directory("data");
    writeFile("data/in-folder.txt", "folder");
    writeFile("late.zip", buildZip({{"only-zip.txt", "zip"}}).bytes);
    ASSERT_TRUE(addFolderSource("data"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(addZipSource("late.zip"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents(openResourceFile("in-folder.txt")), "folder");
    // The folder source returns a not-ok buffer for a file it lacks, not null. That ends the
    // search, so late.zip is never asked although it holds the name; a folder therefore belongs
    // after the archives.
    std::unique_ptr<DataBuffer> b(openResourceFile("only-zip.txt"));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isOk());
}

// Answers one name with its own bytes, and logs each question.
class NamedSource : public SpySource {
public:
    NamedSource(std::vector<std::string>& log, std::string tag) : SpySource(log), tag(std::move(tag)) {}
    DataBuffer* getFile(const std::string& name) override
    {
        // Called only for its log entry, such as "a:x"; the null it returns is dropped.
        SpySource::getFile(tag + ":" + name);
        void* block = std::malloc(tag.size());
        std::memcpy(block, tag.data(), tag.size());
        // The content is the tag whatever name was asked, so the bytes tell which source answered.
        return new DataBuffer(block, static_cast<int>(tag.size()));
    }

private:
    std::string tag;
};

// Taken out by pointer or by the name it was registered under, a source is
// deleted and never asked again; the others keep their order.
TEST_F(ResourceLookupTest, RemovedSourcesAreDeletedAndNoLongerAsked)
{
    auto* a = new NamedSource(log, "a");
    auto* b = new NamedSource(log, "b");
    ASSERT_TRUE(addFileSource(a, "first"));
    ASSERT_TRUE(addFileSource(b));
    ASSERT_TRUE(addFileSource(new NamedSource(log, "c"), "third"));
    EXPECT_EQ(contents(openResourceFile("x")), "a");

    EXPECT_TRUE(removeFileSource(a));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(log, (std::vector<std::string>{"a:x", "destroyed"}));
    EXPECT_FALSE(removeFileSource(a));  // no longer registered: nothing deleted
    EXPECT_FALSE(removeFileSource("first"));
    // The cast selects the overload that takes a pointer, not the one that takes a name.
    EXPECT_FALSE(removeFileSource(static_cast<FileSystem*>(nullptr)));
    EXPECT_FALSE(removeFileSource(""));  // b has no name: only its pointer finds it
    log.clear();
    EXPECT_EQ(contents(openResourceFile("x")), "b");
    EXPECT_TRUE(removeFileSource(b));
    EXPECT_EQ(contents(openResourceFile("x")), "c");
    EXPECT_TRUE(removeFileSource("third"));
    EXPECT_EQ(openResourceFile("x"), nullptr);
    // The final lookup adds no entry, since no source is left to ask.
    EXPECT_EQ(log, (std::vector<std::string>{"b:x", "destroyed", "c:x", "destroyed"}));
}

// The add...Source helpers register under the name they were given.
TEST_F(ResourceLookupTest, FolderAndArchivesAddedByNameAreRemovedByName)
{
    std::filesystem::create_directory("data");
    writeFile("data/a.txt", "folder");
    writeFile("one.zip", buildZip({{"a.txt", "zip one"}, {"b.txt", "b one"}}).bytes);
    writeFile("two.rar", buildRar5({{"a.txt", "rar two"}, {"b.txt", "b two"}}));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(addZipSource("one.zip"));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(addRarSource("two.rar"));
    // Registered last because it answers every name. Removing the sources from the front then
    // uncovers the next copy of a.txt: zip, rar, folder.
    ASSERT_TRUE(addFolderSource("data"));
    EXPECT_EQ(contents(openResourceFile("a.txt")), "zip one");
    EXPECT_TRUE(removeFileSource("one.zip"));
    EXPECT_EQ(contents(openResourceFile("a.txt")), "rar two");
    EXPECT_EQ(contents(openResourceFile("b.txt")), "b two");
    EXPECT_TRUE(removeFileSource("two.rar"));
    EXPECT_EQ(contents(openResourceFile("a.txt")), "folder");
    EXPECT_FALSE(removeFileSource("two.rar"));
    EXPECT_TRUE(removeFileSource("data"));
    EXPECT_EQ(openResourceFile("a.txt"), nullptr);
}

TEST(PathTest, BuildAndSplitNames)
{
    const struct {
        const char* path;
        const char* name;
        const char* joined;
    } joins[] = {
        {"data", "a/b.bmp", "data/a/b.bmp"},
        {"data", "a\\b.bmp", "data/a/b.bmp"},
        {"data/", "x", "data/x"},
        {"data\\", "x", "data/x"},
        {"C:", "x", "C:x"},
        {"", "a\\b.bmp", "a\\b.bmp"},  // an empty path leaves the name alone
    };
    for (const auto& j : joins)
        EXPECT_EQ(buildFileName(j.path, j.name), j.joined) << j.path << " + " << j.name;

    // Splits after the last separator of either kind and keeps that separator in the path.
    EXPECT_EQ(getFilePath("dir/sub\\file.txt"), "dir/sub\\");
    EXPECT_EQ(getFilePath("file.txt"), "");
    // A drive colon ends the path part just as a slash does.
    EXPECT_EQ(getFileName("c:file.txt"), "file.txt");
    EXPECT_EQ(getFileName("file.txt"), "file.txt");
    EXPECT_EQ(getFileName("dir/"), "");
    // The name is cut at its first dot, not its last, so .profile leaves nothing.
    EXPECT_EQ(getFileNameWithoutExtension("dir/archive.tar.gz"), "archive");
    EXPECT_EQ(getFileNameWithoutExtension("dir/.profile"), "");
    EXPECT_EQ(getFileNameWithoutExtension("noext"), "noext");
    // A directory counts as existing too.
    EXPECT_TRUE(fileExists("/"));
    EXPECT_FALSE(fileExists("/no/such/driftglow/file"));
    EXPECT_FALSE(fileExists(nullptr));
}

}  // namespace
