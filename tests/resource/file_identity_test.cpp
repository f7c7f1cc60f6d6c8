/*
 * Checks how a FileIdentity is read from a path or a descriptor, compared, and judged too recent
 * to rely on. Full equality includes the modification time, while sameFile ignores it and asks
 * only whether both refer to one file. The first test keeps a descriptor open throughout, so the
 * original file stays available after its path is replaced.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <driftglow/resource/internal/file_identity.h>
#include "tests/support/archive_writers.h"

using namespace driftglow;

namespace {

// Sets access and modification time alike. A failed ASSERT here leaves only this helper, and the
// calling test goes on.
void setMtime(const std::string& path, int64_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(FileIdentityTest, TellsAppendTouchAndRenameOverApart)
{
    TempDir dir;
    const std::string path = writeFile(dir / "a.zip", "first");
    setMtime(path, 1000000000, 123456789);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileIdentity byFd, byPath;
    ASSERT_TRUE(byFd.readFrom(fd));
    ASSERT_TRUE(byPath.readFrom(path));
    EXPECT_EQ(byFd, byPath);
    EXPECT_EQ(byFd.size, 5);
    EXPECT_EQ(byFd.mtimeSeconds, 1000000000);
    EXPECT_EQ(byFd.mtimeNanoseconds, 123456789);

    FileIdentity now;
    setMtime(path, 1000000000, 123456790);
    ASSERT_TRUE(now.readFrom(path));
    EXPECT_TRUE(now.sameFile(byFd));
    EXPECT_NE(now, byFd) << "a nanosecond apart";

    // The replacement has the same size and time as the file it displaces, so only the file's own
    // identity can differ.
    writeFile(path + ".new", "first");
    setMtime(path + ".new", 1000000000, 123456790);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_TRUE(now.readFrom(path));
    EXPECT_FALSE(now.sameFile(byFd));
    FileIdentity stillOpen;
    ASSERT_TRUE(stillOpen.readFrom(fd));
    EXPECT_TRUE(stillOpen.sameFile(byFd)) << "the descriptor keeps the file it opened";
    ::close(fd);

    // Starts as a copy of a valid identity so that a failed read can be seen to change nothing.
    FileIdentity gone = now;
    EXPECT_FALSE(gone.readFrom(dir / "missing.zip"));
    EXPECT_EQ(gone, now) << "a failed call leaves the identity as it was";
}

TEST(FileIdentityTest, RecentModificationTimesCannotBeTrusted)
{
    FileIdentity id;
    id.mtimeSeconds = 5000;
    id.mtimeNanoseconds = 500;
    // The window is two seconds, inclusive: a file time of 5000 s and 500 ns is in doubt up to
    // 5002 s and 500 ns, and settled one nanosecond later.
    EXPECT_TRUE(id.mayChangeUnseen(5000, 500));
    EXPECT_TRUE(id.mayChangeUnseen(5001, 0));
    EXPECT_TRUE(id.mayChangeUnseen(5002, 500));
    EXPECT_FALSE(id.mayChangeUnseen(5002, 501));
    EXPECT_FALSE(id.mayChangeUnseen(9000, 0));
    EXPECT_TRUE(id.mayChangeUnseen(4000, 0)) << "a time in the future";

    int64_t s;
    long ns;
    // The clock is read before the file is written; a file time later than the reading also counts
    // as changeable.
    currentFileTime(s, ns);
    TempDir dir;
    FileIdentity fresh;
    ASSERT_TRUE(fresh.readFrom(writeFile(dir / "f", "x")));
    EXPECT_TRUE(fresh.mayChangeUnseen(s, ns));
}
