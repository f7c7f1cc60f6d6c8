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

// Two seconds of watching settle a file whatever its times say: a change
// stamps its time from a clock that was already past the listed one when
// the file was first read.
TEST(FileWatchTest, SettlesTwoSecondsAfterListingWhateverTheTimes)
{
    int64_t s;
    long ns;
    currentFileTime(s, ns);
    const struct {
        const char* what;
        int64_t mtimeOffset;  // from now, in seconds
        bool settledAtOnce;
    } cases[] = {
        {"an hour in the future", 3600, false},
        {"just now", 0, false},
        {"a minute ago", -60, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = writeFile(dir / "f.zip", "bytes");
        setMtime(path, s + c.mtimeOffset, ns);
        FileIdentity id;
        ASSERT_TRUE(id.readFrom(path));
        // The change time is now, whatever the modification time says; a
        // file unpacked a while ago has both in the past.
        if (c.settledAtOnce) {
            id.ctimeSeconds = id.mtimeSeconds;
            id.ctimeNanoseconds = id.mtimeNanoseconds;
        }
        const int64_t now = monotonicNanoseconds();
        EXPECT_EQ(FileWatch::settled(id, now, now), c.settledAtOnce) << c.what;
        EXPECT_EQ(FileWatch::settled(id, now - 1000000000, now), c.settledAtOnce) << c.what << ", a second on";
        EXPECT_TRUE(FileWatch::settled(id, now - 3000000000LL, now)) << c.what << ", three seconds on";
    }
}

// The name is looked up at most once a millisecond, but at once when the
// open file has lost its last name; a change of the open file shows at once.
TEST(FileWatchTest, SeesChangesAndALostNameAtOnce)
{
    TempDir dir;
    const std::string path = dir / "a.zip";
    const auto listedState = [&](const FileWatch& watch, int fd, const FileIdentity& id) {
        const FileWatch::State s = watch.check(fd, id, monotonicNanoseconds());
        return s != FileWatch::State::changed;
    };
    {
        writeFile(path, "first");
        const FileWatch watch(path);
        const int fd = ::open(path.c_str(), O_RDONLY);
        FileIdentity id;
        ASSERT_TRUE(id.readFrom(fd));
        EXPECT_TRUE(listedState(watch, fd, id));
        ASSERT_EQ(::truncate(path.c_str(), 2), 0);
        EXPECT_EQ(watch.check(fd, id, monotonicNanoseconds()), FileWatch::State::changed) << "cut";
        ::close(fd);
    }
    // Removed within the millisecond after a check: seen by the next one.
    bool sameTick = false;
    for (int attempt = 0; attempt < 50 && !sameTick; ++attempt) {
        writeFile(path, "first");
        const FileWatch watch(path);
        const int fd = ::open(path.c_str(), O_RDONLY);
        FileIdentity id;
        ASSERT_TRUE(id.readFrom(fd));
        const int64_t before = monotonicNanoseconds();
        ASSERT_TRUE(listedState(watch, fd, id));
        ASSERT_EQ(::unlink(path.c_str()), 0);
        const FileWatch::State after = watch.check(fd, id, monotonicNanoseconds());
        sameTick = monotonicNanoseconds() - before < 1000000;
        if (sameTick) {
            EXPECT_EQ(after, FileWatch::State::changed);
        }
        ::close(fd);
    }
    EXPECT_TRUE(sameTick) << "no two checks fell within one millisecond";
    // Another file under the name while the old one keeps a name: seen once
    // the name is looked up again.
    writeFile(path, "first");
    const FileWatch watch(path);
    const int fd = ::open(path.c_str(), O_RDONLY);
    FileIdentity id;
    ASSERT_TRUE(id.readFrom(fd));
    ASSERT_EQ(::link(path.c_str(), (dir / "kept.zip").c_str()), 0);
    writeFile(path + ".new", "other");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ::usleep(10000);
    EXPECT_EQ(watch.check(fd, id, monotonicNanoseconds()), FileWatch::State::changed) << "renamed over";
    EXPECT_TRUE(watch.nameExists());
    ::close(fd);
}
