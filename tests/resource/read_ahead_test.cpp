#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/read_ahead.h>
#include "tests/support/archive_writers.h"

using namespace driftglow;

namespace {

// Read system calls of this process so far (pread included), and the bytes
// they returned.
struct IoCount {
    long calls = 0;
    long bytes = 0;
};

IoCount ioCount()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    IoCount c;
    while (io >> key >> value) {
        if (key == "syscr:")
            c.calls = value;
        if (key == "rchar:")
            c.bytes = value;
    }
    return c;
}

// What the reads between two counts did, less what counting costs.
class IoMeter {
public:
    IoMeter()
    {
        const IoCount a = ioCount();
        const IoCount b = ioCount();
        cost = {b.calls - a.calls, b.bytes - a.bytes};
        start = ioCount();
    }
    IoCount used() const
    {
        const IoCount now = ioCount();
        return {now.calls - start.calls - cost.calls, now.bytes - start.bytes - cost.bytes};
    }

private:
    IoCount cost, start;
};

struct Piece {
    uint64_t offset;
    size_t size;
};

}  // namespace

// Pieces with short gaps between them, as a member's bytes and the next
// header: in file order a span serves many; in no order, or too large, each
// is one read of its own, as without the buffer. The bytes are the file's
// either way.
TEST(ReadAheadTest, PiecesInFileOrderShareReadsAndOthersCostWhatTheyDid)
{
    TempDir dir;
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 251);
    const std::string path = writeFile(dir / "pieces.bin", bytes);
    const FileReader file(path);
    ASSERT_TRUE(file.isOpen());

    const auto pieces = [&](size_t size, size_t gap) {
        std::vector<Piece> out;
        for (uint64_t at = 0; at + size <= bytes.size(); at += size + gap)
            out.push_back({at, size});
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Piece> order;
        long maxReads;  // system reads for the whole order
        // Pieces read as they are, no byte more than asked, but for the
        // spans filled where this many happen to follow one another.
        long followingPieces;  // -1: pieces in order, spans that overlap
    };
    std::vector<Piece> shuffled = pieces(1000, 40);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<Piece> backwards = pieces(1000, 40);
    std::reverse(backwards.begin(), backwards.end());
    const std::vector<Case> cases = {
        {"in order, small", pieces(1000, 40), static_cast<long>(bytes.size() / ReadAhead::kSpan) + 4, -1},
        {"in order, no gaps", pieces(300, 0), static_cast<long>(bytes.size() / ReadAhead::kSpan) + 4, -1},
        {"shuffled", shuffled, static_cast<long>(shuffled.size()), 1},
        {"backwards", backwards, static_cast<long>(backwards.size()), 0},
        {"in order, larger than half a span", pieces(ReadAhead::kSpan / 2 + 1, 40),
         static_cast<long>(pieces(ReadAhead::kSpan / 2 + 1, 40).size()), 0},
        {"in order, gaps too wide to follow", pieces(1000, ReadAhead::kSpan / 4),
         static_cast<long>(pieces(1000, ReadAhead::kSpan / 4).size()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAhead ahead;
        std::string got;
        long asked = 0;
        const IoMeter meter;
        for (const Piece& p : c.order) {
            asked += static_cast<long>(p.size);
            got.assign(p.size, '\0');
            bool failed = true;
            ASSERT_EQ(ahead.readAt(file, bytes.size(), p.offset, &got[0], p.size, &failed), p.size);
            EXPECT_FALSE(failed);
            ASSERT_EQ(got, bytes.substr(p.offset, p.size)) << p.offset;
        }
        const IoCount used = meter.used();
        EXPECT_LE(used.calls, c.maxReads);
        // In order, the spans overlap by less than a piece each.
        EXPECT_LE(used.bytes, c.followingPieces < 0 ? static_cast<long>(bytes.size()) + c.maxReads * 1000
                                                    : asked + c.followingPieces * static_cast<long>(ReadAhead::kSpan));
    }
}

// Bytes past the end given (the file as listed, grown since) are read as the
// file has them, never served from the buffer.
TEST(ReadAheadTest, ReadsPastTheListedEndGoToTheFile)
{
    TempDir dir;
    const std::string bytes(10000, 'x');
    const std::string path = writeFile(dir / "grown.bin", bytes);
    const FileReader file(path);
    ReadAhead ahead;
    char piece[100];
    ASSERT_EQ(ahead.readAt(file, 5000, 0, piece, 100, nullptr), 100u);
    ASSERT_EQ(ahead.readAt(file, 5000, 120, piece, 100, nullptr), 100u);  // fills the buffer up to 5000
    const IoMeter meter;
    EXPECT_EQ(ahead.readAt(file, 5000, 4950, piece, 100, nullptr), 100u);
    EXPECT_EQ(meter.used().calls, 1);
    EXPECT_EQ(std::string(piece, 100), bytes.substr(4950, 100));
}
