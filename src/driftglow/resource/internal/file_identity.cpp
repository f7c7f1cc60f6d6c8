#include <driftglow/resource/internal/file_identity.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace driftglow {

namespace {

void take(FileIdentity& id, const struct stat& st)
{
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeSeconds = st.st_mtim.tv_sec;
    id.mtimeNanoseconds = st.st_mtim.tv_nsec;
    id.ctimeSeconds = st.st_ctim.tv_sec;
    id.ctimeNanoseconds = st.st_ctim.tv_nsec;
    id.links = st.st_nlink;
}

}  // namespace

bool FileIdentity::readFrom(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    take(*this, st);
    return true;
}

bool FileIdentity::readFrom(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    take(*this, st);
    return true;
}

bool FileIdentity::readFrom(int dirfd, const char* name)
{
    struct stat st;
    if (::fstatat(dirfd, name, &st, 0) != 0)
        return false;
    take(*this, st);
    return true;
}

bool FileIdentity::mayChangeUnseen(int64_t nowSeconds, long nowNanoseconds) const
{
    // A modification time in the future (a clock set back, a file from
    // elsewhere) proves nothing either, so it counts as recent.
    const bool ctimeLater =
        ctimeSeconds > mtimeSeconds || (ctimeSeconds == mtimeSeconds && ctimeNanoseconds > mtimeNanoseconds);
    const int64_t lastSeconds = ctimeLater ? ctimeSeconds : mtimeSeconds;
    const long lastNanoseconds = ctimeLater ? ctimeNanoseconds : mtimeNanoseconds;
    const int64_t age = nowSeconds - lastSeconds;
    if (age != settleSeconds)
        return age < settleSeconds;
    return nowNanoseconds <= lastNanoseconds;
}

void currentFileTime(int64_t& seconds, long& nanoseconds)
{
    // File systems stamp times from the coarse clock, up to a tick behind
    // this one: an age may come out a tick too long, far inside the margin.
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    seconds = ts.tv_sec;
    nanoseconds = ts.tv_nsec;
}

int64_t monotonicNanoseconds()
{
    struct timespec coarse;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    return static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
}

FileWatch::FileWatch(const std::string& p) : path(p)
{
    const size_t slash = p.rfind('/');
    leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FileWatch::~FileWatch()
{
    if (folder >= 0)
        ::close(folder);
}

bool FileWatch::lookUp(FileIdentity& named) const
{
    return folder >= 0 ? named.readFrom(folder, leaf.c_str()) : named.readFrom(path);
}

bool FileWatch::nameExists() const
{
    FileIdentity named;
    return lookUp(named);
}

bool FileWatch::settled(const FileIdentity& now, int64_t listedAt, int64_t monotonicNow)
{
    // The coarse clock runs up to a tick behind: a margin of one more tick.
    constexpr int64_t tick = 10000000;
    if (monotonicNow - listedAt > FileIdentity::settleSeconds * 1000000000 + tick)
        return true;
    int64_t seconds;
    long nanoseconds;
    currentFileTime(seconds, nanoseconds);
    return !now.mayChangeUnseen(seconds, nanoseconds);
}

FileWatch::State FileWatch::check(int fd, const FileIdentity& listed, int64_t listedAt) const
{
    // The open file rewritten, cut or grown shows in its own status; a file
    // put under the name, in the folder's entry for it. Until the latter is
    // looked up again the open file still holds one whole version.
    FileIdentity now;
    if (!now.readFrom(fd) || now != listed)
        return State::changed;
    const int64_t at = monotonicNanoseconds();
    int64_t last = folderChecked.load(std::memory_order_relaxed);
    if (now.links == 0 ||
        (at - last >= 1000000 && folderChecked.compare_exchange_strong(last, at, std::memory_order_relaxed))) {
        FileIdentity named;
        if (!lookUp(named) || !named.sameFile(listed)) {
            folderChecked.store(0, std::memory_order_relaxed);  // and every later check sees it too
            return State::changed;
        }
    }
    unchangedAt.store(at, std::memory_order_relaxed);
    return settled(now, listedAt, at) ? State::current : State::unsettled;
}

}  // namespace driftglow
