// A read-only file descriptor with positioned, complete reads: the archive
// sources read headers and members at offsets without a shared cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FileReader {
public:
    // Anything but a regular file (a FIFO, a device, a directory) stays closed.
    explicit FileReader(const std::string& name);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd >= 0; }
    // Size in bytes, or -1 when it cannot be had.
    int64_t size() const;
    // Reads up to n bytes at offset; returns how many arrived.
    size_t readAt(uint64_t offset, void* buffer, size_t n) const;

private:
    int fd = -1;
};
