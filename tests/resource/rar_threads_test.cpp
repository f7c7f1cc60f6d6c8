// Eight threads at once on RAR sources: stored archives written here (RAR 4,
// RAR 5, RAR 5 marked solid) and archives written by real RAR versions,
// compressed and solid, whose bytes are checked against libarchive's own
// read of them on one thread. Run under ThreadSanitizer by
// `scripts/test.sh --tsan`; elsewhere they still check the bytes.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/rar_file_system.h>
#include "tests/support/archive_writers.h"
#include "tests/support/source_threads.h"

using namespace driftglow;
using namespace source_threads;

namespace {

// One case of the stored-archive test. The plain function pointer lets one test body run with
// different archive writers, and `name` becomes the last part of the test's name.
struct StoredRar {
    const char* name;
    std::string (*build)(const std::vector<RarMember>&);
};

// Default arguments are not part of a function pointer's type, so `buildRar5`, which takes a
// second argument for solid archives, cannot fill `StoredRar::build` directly. These two wrappers
// fix that argument; `buildRar4` fits as it is.
std::string rar5Plain(const std::vector<RarMember>& m) { return buildRar5(m); }
std::string rar5Solid(const std::vector<RarMember>& m) { return buildRar5(m, true); }

class StoredRarThreadsTest : public ::testing::TestWithParam<StoredRar> {};

TEST_P(StoredRarThreadsTest, GivesEveryThreadItsBytes)
{
    TempDir dir;
    const std::vector<Member> expected = members();
    std::vector<RarMember> rarMembers;
    for (const Member& m : expected)
        rarMembers.emplace_back(m.name, m.bytes);
    // The archive holds the same names and bytes as `expected`, so the list that built it is also
    // what the threads' reads are checked against.
    RarFileSystem rar(writeFile(dir / "level.rar", GetParam().build(rarMembers)));
    ASSERT_TRUE(rar.isOk());
    // `getFile` hands over a raw pointer, and wrapping it at once frees each buffer whichever
    // thread asked for it.
    EXPECT_EQ(
        readConcurrently([&](const std::string& n) { return std::unique_ptr<DataBuffer>(rar.getFile(n)); }, expected),
        0);
}

INSTANTIATE_TEST_SUITE_P(Formats, StoredRarThreadsTest,
                         ::testing::Values(StoredRar{"rar4", buildRar4}, StoredRar{"rar5", rar5Plain},
                                           StoredRar{"rar5solid", rar5Solid}),
                         [](const auto& info) { return std::string(info.param.name); });

// libarchive's own read of every regular member, on one thread.
std::vector<Member> libarchiveMembers(const std::string& path)
{
    // The list stays empty when the archive cannot be opened, which the caller turns into a
    // failure instead of comparing nothing.
    std::vector<Member> out;
    archive* a = archive_read_new();
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            // Folders, links and entries without a UTF-8 name are passed over, since they give no
            // name and bytes to compare.
            if (archive_entry_filetype(e) != AE_IFREG || !archive_entry_pathname_utf8(e))
                continue;
            // The name is copied here because the entry's own string does not last past the next
            // header.
            Member m{archive_entry_pathname_utf8(e), {}};
            char chunk[8192];
            la_ssize_t n = 0;
            // A 20000-byte member arrives as at most 8192 bytes a call. Zero ends the data and a
            // negative value is an error, so both leave the loop.
            while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0)
                m.bytes.append(chunk, static_cast<size_t>(n));
            // Only a member read to its end is kept. An empty one gives 0 on the first call and is
            // kept with no bytes; one that broke off is dropped, so partial data never becomes the
            // expected result.
            if (n == 0)
                out.push_back(m);
        }
    }
    archive_read_free(a);
    return out;
}

// Archives written by real RAR versions, compressed and solid, from the
// folder the build was given (decoded from libarchive's test files).
class RealRarThreadsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RealRarThreadsTest, GivesEveryThreadLibarchivesBytes)
{
    const std::string folder = DRIFTGLOW_RAR_FIXTURE_DIR;
    if (folder.empty())
        GTEST_SKIP() << "no folder of real RAR archives given to the build (DRIFTGLOW_RAR_FIXTURES): skipped";
    const std::string path = folder + "/" + GetParam();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        GTEST_SKIP() << path << " is not there: skipped";
    // This runs to its end before any reader thread starts, so the reference bytes come from one
    // thread only.
    const std::vector<Member> expected = libarchiveMembers(path);
    ASSERT_FALSE(expected.empty()) << "libarchive reads no member of " << path;
    RarFileSystem rar(path);
    ASSERT_TRUE(rar.isOk());
    EXPECT_EQ(
        readConcurrently([&](const std::string& n) { return std::unique_ptr<DataBuffer>(rar.getFile(n)); }, expected),
        0);
}

INSTANTIATE_TEST_SUITE_P(Archives, RealRarThreadsTest,
                         ::testing::Values("test_read_format_rar_compress_normal.rar",
                                           "test_read_format_rar_compress_best.rar",
                                           "test_read_format_rar5_compressed.rar",
                                           "test_read_format_rar5_multiple_files.rar",
                                           "test_read_format_rar5_solid.rar",
                                           "test_read_format_rar5_multiple_files_solid.rar"),
                         [](const auto& info) {
                             // GoogleTest allows no dots in a parameter's name, so the common
                             // prefix and the four characters of ".rar" are cut:
                             // "test_read_format_rar5_solid.rar" gives "rar5_solid".
                             std::string n = info.param;
                             n = n.substr(std::strlen("test_read_format_"));
                             n = n.substr(0, n.size() - 4);
                             return n;
                         });

}  // namespace
