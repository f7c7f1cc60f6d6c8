// Eight threads at once on the folder and ZIP sources (every ZIP method,
// and an archive rewritten while it is read), on lookups beside
// registrations, and on the block pool that buffers come from. Each read is
// compared with the bytes the member was written from. Run under
// ThreadSanitizer by `scripts/test.sh --tsan`; elsewhere they still check
// the bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/file_system.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/resource/zip_test_fixture.h"
#include "tests/support/archive_writers.h"
#include "tests/support/source_threads.h"

using namespace driftglow;
using namespace source_threads;

namespace {

TEST(SourceThreadsTest, FolderGivesEveryThreadItsBytes)
{
    TempDir dir;
    mkdir((dir / "level").c_str(), 0755);
    const std::vector<Member> expected = members();
    for (const Member& m : expected)
        writeFile(dir / m.name, m.bytes);
    Folder folder(dir.path());
    EXPECT_EQ(readConcurrently([&](const std::string& n) { return std::unique_ptr<DataBuffer>(folder.getFile(n)); },
                               expected),
              0);
}

// Every method in turn, so that each decoder runs on many threads at once.
std::vector<ZipMember> zipMembers(const std::vector<Member>& expected)
{
    static const uint16_t methods[] = {0, 8, 12, 14, 93, 95};
    std::vector<ZipMember> out;
    for (size_t i = 0; i < expected.size(); ++i)
        out.emplace_back(expected[i].name, expected[i].bytes, methods[i % 6]);
    return out;
}

// Held in memory, as a small archive is, and read per lookup, as a large
// one is.
TEST(SourceThreadsTest, ZipInAFileGivesEveryThreadItsBytes)
{
    TempDir dir;
    const std::vector<Member> expected = members();
    const std::string path = writeFile(dir / "level.zip", buildZip(zipMembers(expected)).bytes);
    for (const bool perLookup : {false, true}) {
        const zip_test::ReadPerLookup streamed(perLookup);
        testing::internal::CaptureStdout();
        ZipFileSystem zip(path);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(zip.isOk());
        EXPECT_EQ(readConcurrently([&](const std::string& n) { return std::unique_ptr<DataBuffer>(zip.getFile(n)); },
                                   expected),
                  0)
            << (perLookup ? "read per lookup" : "held");
    }
}

TEST(SourceThreadsTest, ZipInMemoryGivesEveryThreadItsBytes)
{
    const std::vector<Member> expected = members();
    const std::string block = buildZip(zipMembers(expected)).bytes;
    testing::internal::CaptureStdout();
    ZipFileSystem zip("level.zip", block.data(), block.size());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(zip.isOk());
    EXPECT_EQ(
        readConcurrently([&](const std::string& n) { return std::unique_ptr<DataBuffer>(zip.getFile(n)); }, expected),
        0);
}

// One thread replaces the archive over and over, in place and by rename,
// between two versions with the same names and sizes; the readers get one
// version's bytes whole, or null, at every lookup, and the last version
// once the writer is done.
TEST(SourceThreadsTest, ZipRewrittenWhileThreadsReadGivesWholeVersions)
{
    for (const bool perLookup : {false, true}) {
        SCOPED_TRACE(perLookup ? "read per lookup" : "held");
        const zip_test::ReadPerLookup streamed(perLookup);
        TempDir dir;
        std::vector<Member> first = members(), second = members();
        for (size_t i = 0; i < second.size(); ++i)
            second[i].bytes = memberBytes(second[i].bytes.size(), static_cast<int>(i) + 100);
        const std::string v1 = buildZip(zipMembers(first)).bytes, v2 = buildZip(zipMembers(second)).bytes;
        const std::string path = writeFile(dir / "level.zip", v1);
        testing::internal::CaptureStdout();
        ZipFileSystem zip(path);
        testing::internal::GetCapturedStdout();
        std::atomic<bool> done{false};
        std::atomic<int> wrong{0};
        std::thread writer([&] {
            for (int i = 0; i < 60; ++i) {
                const std::string& next = i % 2 ? v1 : v2;
                if (i % 3 == 0) {
                    writeFile(path + ".new", next);
                    std::rename((path + ".new").c_str(), path.c_str());
                } else {
                    writeFile(path, next);  // truncates, then writes
                }
            }
            done = true;
        });
        onThreads([&](int t) {
            while (!done)
                for (size_t k = 0; k < first.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % first.size();
                    const std::unique_ptr<DataBuffer> b(zip.getFile(first[i].name));
                    if (b && contentOf(*b) != first[i].bytes && contentOf(*b) != second[i].bytes)
                        wrong.fetch_add(1);
                }
        });
        writer.join();
        EXPECT_EQ(wrong.load(), 0);
        // Past the tick in which a miss may still be answered from an index of
        // a moment when the file was cut.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const Member& m : first) {
            const std::unique_ptr<DataBuffer> b(zip.getFile(m.name));
            EXPECT_TRUE(b && contentOf(*b) == m.bytes) << m.name;
        }
    }
}

// Lookups through openResourceFile while sources are still being added: a
// lookup sees the list before or after each registration, and every name
// that exists by then answers with its bytes.
TEST(SourceThreadsTest, LookupsRunBesideRegistrations)
{
    resetFileSourcesForTesting();
    TempDir dir;
    const std::vector<Member> expected = members();
    std::vector<std::string> archives;
    for (size_t i = 0; i < expected.size(); ++i)
        archives.push_back(buildZip({ZipMember(expected[i].name, expected[i].bytes)}).bytes);
    std::atomic<size_t> added{0};
    std::atomic<int> wrong{0};
    testing::internal::CaptureStdout();
    onThreads([&](int t) {
        if (t == 0) {
            for (size_t i = 0; i < archives.size(); ++i) {
                addZipSource("part" + std::to_string(i), archives[i].data(), archives[i].size());
                added.store(i + 1);
            }
            return;
        }
        for (int r = 0; r < rounds * 4; ++r)
            for (size_t i = 0; i < expected.size(); ++i) {
                const bool there = i < added.load();
                const std::unique_ptr<DataBuffer> b(openResourceFile(expected[i].name.c_str()));
                // A source added between the check and the lookup may answer too.
                if (b ? contentOf(*b) != expected[i].bytes : there)
                    wrong.fetch_add(1);
            }
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrong.load(), 0);
    resetFileSourcesForTesting();
}

// Counts the lookups inside it; its destructor tells when one still was.
class CountingSource : public FileSystem {
public:
    CountingSource(std::string member, std::string bytes, std::atomic<int>& deletedInUse)
        : member(std::move(member)), bytes(std::move(bytes)), deletedInUse(deletedInUse)
    {
    }
    ~CountingSource() override
    {
        if (inside.load() != 0)
            deletedInUse.fetch_add(1);
    }
    bool isOk() const override { return true; }
    DataBuffer* getFile(const std::string& name) override
    {
        inside.fetch_add(1);
        DataBuffer* b = nullptr;
        if (name == member) {
            void* block = std::malloc(bytes.size());
            std::memcpy(block, bytes.data(), bytes.size());
            b = new DataBuffer(block, static_cast<int>(bytes.size()));
        }
        // Stay a while, so that a removal has lookups to wait for.
        std::this_thread::yield();
        inside.fetch_sub(1);
        return b;
    }

private:
    const std::string member;
    const std::string bytes;
    std::atomic<int>& deletedInUse;
    std::atomic<int> inside{0};
};

// One thread adds sources and takes them out again (by pointer and by
// name) while seven look their members up: no source is deleted with a
// lookup inside it (ThreadSanitizer and AddressSanitizer would also see a
// read of a freed one), and every buffer found holds its member's bytes.
TEST(SourceThreadsTest, LookupsRunBesideRemovals)
{
    resetFileSourcesForTesting();
    const std::vector<Member> expected = members();
    std::atomic<int> deletedInUse{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::atomic<int> removed{0};
    onThreads([&](int t) {
        if (t == 0) {
            for (int r = 0; r < rounds * 2; ++r) {
                std::vector<CountingSource*> added;
                for (size_t i = 0; i < expected.size(); ++i) {
                    auto* source = new CountingSource(expected[i].name, expected[i].bytes, deletedInUse);
                    if (addFileSource(source, "part" + std::to_string(i)))
                        added.push_back(source);
                }
                for (size_t i = 0; i < added.size(); ++i)
                    if (i % 2 ? removeFileSource(added[i]) : removeFileSource("part" + std::to_string(i)))
                        removed.fetch_add(1);
            }
            done.store(true);
            return;
        }
        while (!done.load())
            for (const Member& m : expected) {
                const std::unique_ptr<DataBuffer> b(openResourceFile(m.name.c_str()));
                if (b && contentOf(*b) != m.bytes)
                    wrong.fetch_add(1);
            }
    });
    EXPECT_EQ(removed.load(), rounds * 2 * static_cast<int>(expected.size()));
    EXPECT_EQ(deletedInUse.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(openResourceFile(expected[0].name.c_str()), nullptr);
    resetFileSourcesForTesting();
}

// Blocks on both sides of the smallest kept size, released by the thread
// that took them and by another one, with trims in between: every byte a
// thread wrote is still there when it looks again.
TEST(BlockPoolThreadsTest, BlocksAroundTheThresholdStayTheirOwners)
{
    const std::vector<size_t> blockSizes = {threshold / 2, threshold - 16, threshold - 1, threshold,
                                            threshold + 1, threshold + 4096, 2 * threshold, 4 << 20};
    std::atomic<int> wrong{0};
    std::vector<std::atomic<void*>> handOver(threadCount / 2);
    for (auto& h : handOver)
        h.store(nullptr);
    onThreads([&](int t) {
        for (int r = 0; r < 40; ++r) {
            const size_t bytes = blockSizes[static_cast<size_t>(t + r) % blockSizes.size()];
            auto* p = static_cast<unsigned char*>(r % 3 ? block_pool::allocate(bytes) : block_pool::allocateZeroed(bytes));
            if (!p) {
                wrong.fetch_add(1);
                continue;
            }
            if (r % 3 == 0)
                for (size_t i = 0; i < bytes; i += 997)
                    if (p[i] != 0)
                        wrong.fetch_add(1);
            const unsigned char mark = static_cast<unsigned char>(t * 31 + r);
            std::memset(p, mark, bytes);
            std::this_thread::yield();
            for (size_t i = 0; i < bytes; i += 61)
                if (p[i] != mark)
                    wrong.fetch_add(1);
            if (p[bytes - 1] != mark)
                wrong.fetch_add(1);
            // Every other block is left for the neighbour that shares the
            // slot, which releases it in place of its own.
            if (r % 2)
                p = static_cast<unsigned char*>(handOver[static_cast<size_t>(t / 2)].exchange(p));
            block_pool::release(p);
            if (r % 13 == 0)
                block_pool::trim();
            if (block_pool::cachedBytes() > block_pool::maxCachedBytes)
                wrong.fetch_add(1);
        }
    });
    for (auto& h : handOver)
        block_pool::release(h.exchange(nullptr));
    EXPECT_EQ(wrong.load(), 0);
    block_pool::trim();
    EXPECT_EQ(block_pool::cachedBytes(), 0u);
}

}  // namespace
