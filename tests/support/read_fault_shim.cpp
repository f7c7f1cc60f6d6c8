// Read faults that the kernel gives only on bad hardware or at a signal's
// whim, on demand, for a process started with this library in LD_PRELOAD.
// It stands over read, pread and pread64 and acts only on descriptors whose
// path contains DRIFTGLOW_READ_FAULT_FILE. DRIFTGLOW_READ_FAULT picks the
// fault, DRIFTGLOW_READ_FAULT_AT a byte offset:
//   eintr  the first call whose range covers the offset fails with EINTR,
//          reading nothing (once for each setting of the variables);
//   eio    a call covering the offset returns the bytes before it, and any
//          call starting at it fails with EIO (a bad sector stays bad);
//   short  every call returns at most DRIFTGLOW_READ_FAULT_AT bytes.
// The variables are read at every call, so a test may change them between
// reads; a changed setting starts afresh.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

enum class Fault { None, Eintr, Eio, Short };

struct Setting {
    Fault fault = Fault::None;
    unsigned long long at = 0;
};

char lastSetting[1024];
bool eintrSpent = false;

// What applies to fd now; None for other files.
Setting current(int fd)
{
    const char* fault = std::getenv("DRIFTGLOW_READ_FAULT");
    const char* file = std::getenv("DRIFTGLOW_READ_FAULT_FILE");
    const char* at = std::getenv("DRIFTGLOW_READ_FAULT_AT");
    Setting s;
    if (!fault || !file || !*file)
        return s;
    char path[4096];
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return s;
    path[n] = 0;
    if (!std::strstr(path, file))
        return s;
    char setting[sizeof lastSetting];
    std::snprintf(setting, sizeof setting, "%s|%s|%s", fault, file, at ? at : "");
    if (std::strcmp(setting, lastSetting) != 0) {
        std::strcpy(lastSetting, setting);
        eintrSpent = false;
    }
    s.at = at ? std::strtoull(at, nullptr, 10) : 0;
    if (std::strcmp(fault, "eintr") == 0)
        s.fault = Fault::Eintr;
    else if (std::strcmp(fault, "eio") == 0)
        s.fault = Fault::Eio;
    else if (std::strcmp(fault, "short") == 0 && s.at > 0)
        s.fault = Fault::Short;
    return s;
}

// The count to pass on for a read of n bytes at offset, or -1 with errno set.
ssize_t shape(const Setting& s, unsigned long long offset, size_t& n)
{
    switch (s.fault) {
    case Fault::None:
        break;
    case Fault::Eintr:
        if (!eintrSpent && offset <= s.at && s.at < offset + n) {
            eintrSpent = true;
            errno = EINTR;
            return -1;
        }
        break;
    case Fault::Eio:
        if (offset == s.at) {
            errno = EIO;
            return -1;
        }
        if (offset < s.at && s.at < offset + n)
            n = static_cast<size_t>(s.at - offset);
        break;
    case Fault::Short:
        if (n > s.at)
            n = static_cast<size_t>(s.at);
        break;
    }
    return 0;
}

}  // namespace

extern "C" {

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset)
{
    static const auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread64"));
    if (shape(current(fd), static_cast<unsigned long long>(offset), n) < 0)
        return -1;
    return real(fd, buffer, n, offset);
}

ssize_t pread(int fd, void* buffer, size_t n, off_t offset)
{
    static const auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    if (shape(current(fd), static_cast<unsigned long long>(offset), n) < 0)
        return -1;
    return real(fd, buffer, n, offset);
}

ssize_t read(int fd, void* buffer, size_t n)
{
    static const auto real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    const Setting s = current(fd);
    if (s.fault != Fault::None) {
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        if (offset >= 0 && shape(s, static_cast<unsigned long long>(offset), n) < 0)
            return -1;
    }
    return real(fd, buffer, n);
}

}  // extern "C"
