// The fixture of the ZIP source's tests: every case runs on the archive as
// a file (held in memory, as a small archive is), as a file read per lookup
// (as a large archive is) and as a block in memory.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/zip_directory.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/support/archive_writers.h"

namespace zip_test {

using namespace driftglow;

inline std::string patterned(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>("driftglow"[i % 9] + (i / 97) % 5);
    return s;
}

enum class Reader { file, streamed, memory };

// While it lives, file sources opened (and indexed again) read their
// archive per lookup, as they do an archive past 16 MiB.
struct ReadPerLookup {
    explicit ReadPerLookup(bool on = true) { setZipHeldLimitForTesting(on ? 0 : -1); }
    ~ReadPerLookup() { setZipHeldLimitForTesting(-1); }
    ReadPerLookup(const ReadPerLookup&) = delete;
    ReadPerLookup& operator=(const ReadPerLookup&) = delete;
};

// Every case runs on the archive as a file, held or read per lookup, and as
// a block in memory.
class ZipTest : public ::testing::TestWithParam<Reader> {
protected:
    // Opens the archive from a file or from memory, keeping the
    // constructor's line off the test output.
    std::unique_ptr<ZipFileSystem> open(const std::string& bytes, std::string* printed = nullptr)
    {
        testing::internal::CaptureStdout();
        std::unique_ptr<ZipFileSystem> zip;
        // A file of its own: a source still open keeps its archive as it was.
        path = dir / ("test" + std::to_string(++opened) + ".zip");
        if (GetParam() != Reader::memory) {
            writeFile(path, bytes);
            const ReadPerLookup streamed(GetParam() == Reader::streamed);
            zip = std::make_unique<ZipFileSystem>(path);
        } else {
            // Its own copy, so that nothing else can reach the bytes it reads.
            const std::string& block = held.emplace_back(bytes);
            zip = std::make_unique<ZipFileSystem>(path, block.data(), block.size());
        }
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
    std::string path;  // of the archive last opened
    int opened = 0;
    std::deque<std::string> held;
};

inline std::string readerName(const ::testing::TestParamInfo<Reader>& i)
{
    return i.param == Reader::file ? "file" : i.param == Reader::streamed ? "streamed" : "memory";
}

}  // namespace zip_test
