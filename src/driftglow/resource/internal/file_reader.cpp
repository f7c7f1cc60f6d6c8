#include <driftglow/resource/internal/file_reader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <driftglow/core/internal/checked_math.h>

namespace driftglow {

// Opened without blocking (a FIFO would wait for a writer) and kept only when
// the descriptor itself is a regular file.
FileReader::FileReader(const std::string& name) : fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
{
    if (fd < 0)
        error = errno;
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0)
        length = st.st_size;
}

FileReader::~FileReader()
{
    if (fd >= 0)
        ::close(fd);
}

// A signal delivered during the read (EINTR) says nothing about the file:
// try again. Any other error (EIO from a bad sector) must not pass for the
// end of the file, or a decoder takes the bytes before it for the whole.
size_t FileReader::readAt(uint64_t offset, void* buffer, size_t n, bool* failed) const
{
    if (failed)
        *failed = false;
    size_t got = 0;
    int64_t end;
    if (!checkedAdd(offset, n, end))
        return 0;  // past any file's end
    while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<char*>(buffer) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && failed)
            *failed = true;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t MemoryReader::readAt(uint64_t offset, void* buffer, size_t n, bool* failed) const
{
    if (failed)
        *failed = false;
    if (!data || offset >= length)
        return 0;
    const size_t got = std::min<uint64_t>(n, length - offset);
    std::memcpy(buffer, data + offset, got);
    return got;
}

}  // namespace driftglow
