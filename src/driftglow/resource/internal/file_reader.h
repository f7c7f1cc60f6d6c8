// Positioned, complete reads of an archive's bytes, from a file or from a
// block in memory: the archive sources read headers and members at offsets
// without a shared cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace driftglow {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Size in bytes, or -1 when it cannot be had.
    virtual int64_t size() const = 0;
    // Reads up to n bytes at offset; returns how many arrived, fewer than n
    // only where the data ends or a read fails. A failed read (an I/O error,
    // not the end of the file) sets *failed when it is given: the bytes are
    // then not all there, though the file has them.
    virtual size_t readAt(uint64_t offset, void* buffer, size_t n, bool* failed = nullptr) const = 0;
    // The n bytes at offset in place, when the reader holds them in memory;
    // null otherwise (then readAt copies them).
    virtual const uint8_t* view(uint64_t, size_t) const { return nullptr; }
};

// A read-only file descriptor.
class FileReader : public ByteReader {
public:
    // Anything but a regular file (a FIFO, a device, a directory) stays closed.
    explicit FileReader(const std::string& name);
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd >= 0; }
    // Why the open failed (errno), or 0 when it worked: a special file
    // opened and closed again counts as opened.
    int openError() const { return error; }
    int descriptor() const { return fd; }
    // The size when the file was opened.
    int64_t size() const override { return length; }
    // An interrupted read (EINTR) is retried; any other error fails it.
    size_t readAt(uint64_t offset, void* buffer, size_t n, bool* failed = nullptr) const override;

private:
    int fd = -1;
    int error = 0;
    int64_t length = -1;
};

// A block of bytes that the caller owns and keeps alive and unchanged for
// as long as the reader (and whatever reads through it) is in use.
class MemoryReader : public ByteReader {
public:
    MemoryReader(const void* data, size_t size) : data(static_cast<const uint8_t*>(data)), length(size) {}

    int64_t size() const override { return length <= INT64_MAX ? static_cast<int64_t>(length) : -1; }
    size_t readAt(uint64_t offset, void* buffer, size_t n, bool* failed = nullptr) const override;
    const uint8_t* view(uint64_t offset, size_t n) const override
    {
        return data && offset <= length && n <= length - offset ? data + offset : nullptr;
    }

private:
    const uint8_t* data;
    size_t length;
};

}  // namespace driftglow
