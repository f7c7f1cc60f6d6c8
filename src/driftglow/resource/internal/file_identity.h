// Which file a path or descriptor names, and which version of it: what a
// source that indexed an archive compares before it trusts its index again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace driftglow {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    // The status change time, which no program can set: it moves also when
    // a rewrite puts the old modification time back (rsync, tar, touch -r).
    int64_t ctimeSeconds = 0;
    long ctimeNanoseconds = 0;
    // Names the file has: 0 once it was renamed over or removed, while an
    // open descriptor still reads it. Not part of the comparison (a change
    // of it moves the change time anyway).
    uint64_t links = 0;

    // From fstat / stat; false (identity unchanged) when the call fails.
    bool readFrom(int fd);
    bool readFrom(const std::string& path);
    // Of the entry `name` in the directory open as dirfd: one step of path
    // lookup, where a whole path costs one per component.
    bool readFrom(int dirfd, const char* name);

    bool sameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator==(const FileIdentity& o) const
    {
        return sameFile(o) && size == o.size && mtimeSeconds == o.mtimeSeconds &&
               mtimeNanoseconds == o.mtimeNanoseconds && ctimeSeconds == o.ctimeSeconds &&
               ctimeNanoseconds == o.ctimeNanoseconds;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }

    // True while the last change is too recent to tell versions apart: file
    // systems stamp times from a clock that moves in ticks of milliseconds
    // (seconds on some), so a rewrite of the same size within one tick
    // leaves the identity as it was. Until then a reader must also compare
    // content. now is the real-time clock's reading.
    bool mayChangeUnseen(int64_t nowSeconds, long nowNanoseconds) const;
    static constexpr int64_t settleSeconds = 2;
};

// The real-time clock as file systems read it.
void currentFileTime(int64_t& seconds, long& nanoseconds);

// The coarse monotonic clock, read without a system call, in nanoseconds.
int64_t monotonicNanoseconds();

// The check a source makes before it trusts what it read of a file it keeps
// open by name: whether the name still names the open file, unchanged since
// `listed` (its identity, taken at `listedAt` on the monotonic clock before
// the file was read). The open file's own status is asked every time; the
// name is looked up again at most once a millisecond (one step of path
// lookup costs more than a member's header read), and at once when the open
// file has lost its last name.
//
// unsettled: the same so far, but a rewrite of the same size could still
// leave the identity as it was. That lasts until the last change is
// settleSeconds old on the real-time clock, or the file has been watched
// that long: every change stamps the change time from a clock that was
// already past the one listed when the file was first read, so two seconds
// later no change can stamp the same time again, whatever that clock's
// offset (a modification time in the future settles like any other). A
// change made while it was unsettled may still have gone unseen: a source
// compares the content once when its file turns current.
class FileWatch {
public:
    explicit FileWatch(const std::string& path);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    enum class State { current, unsettled, changed };
    State check(int fd, const FileIdentity& listed, int64_t listedAt) const;
    // Whether the name names a file now: for a source that could not open it.
    bool nameExists() const;
    // When check last found the file current or unsettled.
    int64_t lastUnchanged() const { return unchangedAt.load(std::memory_order_relaxed); }

    static bool settled(const FileIdentity& now, int64_t listedAt, int64_t monotonicNow);

private:
    bool lookUp(FileIdentity& named) const;

    std::string path;
    std::string leaf;
    // The folder that holds the file, opened once; -1 without the right to
    // open it (the name is then looked up whole).
    int folder = -1;
    mutable std::atomic<int64_t> folderChecked{0};
    mutable std::atomic<int64_t> unchangedAt{0};
};

}  // namespace driftglow
