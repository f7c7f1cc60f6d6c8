#include <driftglow/resource/internal/file_identity.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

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

}  // namespace driftglow
