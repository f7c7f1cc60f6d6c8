// RAR archives written by the real RAR tools (libarchive's own test files:
// compressed, PPMd, solid, stored, encrypted, links, Windows-written and
// damaged ones), decoded into the build tree by CMake. Every member must
// read as bsdtar (libarchive's tool) extracts it where bsdtar extracts it
// cleanly, and be null where bsdtar fails.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/rar_file_system.h>
#include "tests/support/run_process.h"

using namespace driftglow;

namespace {

const std::string fixtureDir = DRIFTGLOW_RAR_FIXTURE_DIR;

std::vector<std::string> archives()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(fixtureDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rar") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string contentOf(DataBuffer* b)
{
    return std::string(reinterpret_cast<const char*>(b->getPtr(0)), static_cast<size_t>(b->getLength()));
}

TEST(RarRealArchivesTest, EveryMemberReadsAsBsdtarGivesIt)
{
    if (fixtureDir.empty() || archives().empty())
        GTEST_SKIP() << "skipped: no folder of libarchive's RAR test files (../shared/fixtures/libarchive-rar, "
                        "or -DDRIFTGLOW_RAR_FIXTURES=DIR)";
    size_t compared = 0, refusedByBoth = 0;
    for (const std::string& name : archives()) {
        SCOPED_TRACE(name);
        const std::string path = fixtureDir + "/" + name;
        RarFileSystem rar(path);
        // bsdtar's listing, with each member's type from the long one (the
        // same order), and each name our listing adds.
        const ProcessResult listing = runProcess({"/usr/bin/bsdtar", "-tf", path}, {"LC_ALL=C.UTF-8"});
        const ProcessResult longListing = runProcess({"/usr/bin/bsdtar", "-tvf", path}, {"LC_ALL=C.UTF-8"});
        std::vector<std::string> names;
        std::set<std::string> regular;
        std::istringstream lines(listing.out), longLines(longListing.out);
        for (std::string line, longLine; std::getline(lines, line) && std::getline(longLines, longLine);) {
            names.push_back(line);
            if (!longLine.empty() && longLine[0] == '-')
                regular.insert(line);
        }
        for (const RarEntry& e : rar.getDirectory())
            if (std::find(names.begin(), names.end(), e.name) == names.end())
                names.push_back(e.name);
        for (const std::string& member : names) {
            SCOPED_TRACE(member);
            const ProcessResult x = runProcess({"/usr/bin/bsdtar", "-xOf", path, member}, {"LC_ALL=C.UTF-8"});
            std::unique_ptr<DataBuffer> ours(rar.isOk() ? rar.getFile(member) : nullptr);
            // Links, folders and members of no known type are no files to serve.
            if (x.status != 0 || !x.err.empty() || !regular.count(member)) {
                EXPECT_EQ(ours, nullptr) << "bsdtar: " << x.err;
                ++refusedByBoth;
                continue;
            }
            ASSERT_NE(ours, nullptr) << "bsdtar extracts " << x.out.size() << " bytes";
            EXPECT_EQ(contentOf(ours.get()), x.out);
            ++compared;
        }
    }
    std::printf("%zu members equal to bsdtar's, %zu refused by both\n", compared, refusedByBoth);
    EXPECT_GT(compared, 20u);  // the folder's compressed, solid and stored members did get compared
}

}  // namespace
