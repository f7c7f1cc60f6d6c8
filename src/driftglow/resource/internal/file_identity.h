// Which file a path or descriptor names, and which version of it: what a
// source that indexed an archive compares before it trusts its index again.
#pragma once

#include <sys/types.h>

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

}  // namespace driftglow
