// A whole file's bytes in memory with a read cursor that never leaves them,
// and the pixel packers the image decoders use. Reads past the end answer
// -1 or null, never bytes outside the block.
//
// Threads: buffers share nothing, so different buffers may be made, read
// and deleted on different threads at once. One buffer has one cursor:
// it is used by one thread at a time (hand it over, do not share it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace driftglow {

class FileReader;

class DataBuffer {
public:
    // Reads the whole file. Backslashes in the name become forward slashes
    // (the separator here), so either kind opens the same file. A file that
    // cannot be opened, measured or allocated, or of 2 GiB or more, gives a
    // buffer that is not ok, and so does a read error (an interrupted read
    // is retried); a file that ends early keeps the bytes that arrived.
    explicit DataBuffer(const std::string& fileName);
    // Adopts a block from malloc/calloc (released with free); pos 0.
    DataBuffer(void* block, int size);
    ~DataBuffer();
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    bool isOk() const { return data != nullptr; }
    bool isEmpty() const { return pos >= length; }
    int getLength() const { return length; }
    int getPos() const { return pos; }
    const std::string& getFileName() const { return fileName; }

    // The byte at the cursor (0..255) and advance, or -1 at the end.
    int getByte() { return pos < length ? data[pos++] : -1; }
    // Copies min(count, bytes left) and advances; -1 at the end, 0 for count <= 0.
    int getBytes(void* destination, int count);
    // data + offset for 0 <= offset < length, else null; the cursor stays.
    unsigned char* getPtr(int offset) const
    {
        return offset >= 0 && offset < length ? data + offset : nullptr;
    }
    // data + pos, unchecked: consult isEmpty() or the length first.
    unsigned char* getPtr() const { return data + pos; }
    // The bytes up to the terminator (not included) or the end; the
    // terminator is skipped, and with CR as terminator a following LF too.
    // False, with out untouched, at the end.
    bool getString(std::string& out, int terminator);

    // Cursor moves, clamped to 0..length; both return the new position.
    int seekAbs(int offset);
    int seekCur(int delta);

    // Bytes left after the cursor.
    int remaining() const { return length - pos; }

    // Lets a decoder take the bytes (takeBytes) instead of copying them out:
    // for an owner that only deletes the buffer after the decode, as the
    // loader registry does. Buffers start without this permission.
    void allowTakingBytes() { bytesMayBeTaken = true; }
    // With the permission: a new buffer that owns these bytes (cursor 0,
    // no name), this one left not ok and empty. Without, or out of memory:
    // null, no change.
    std::unique_ptr<DataBuffer> takeBytes();

private:
    // The disk lookup reads the file it has opened already.
    friend DataBuffer* openResourceFile(const char* name);
    DataBuffer() = default;
    void readWhole(const FileReader& file);

    unsigned char* data = nullptr;
    int length = 0;
    int pos = 0;
    std::string fileName;
    bool pooled = false;  // a block_pool block (read from disk), else malloc's
    bool bytesMayBeTaken = false;
};

// a in the lowest byte: in little-endian memory the bytes lie in argument order.
inline uint32_t makeRgba(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a + (b << 8) + (c << 16) + (d << 24);
}
// c in the lowest byte, top byte 0.
inline uint32_t makeRgb(uint32_t a, uint32_t b, uint32_t c) { return (a << 16) | (b << 8) | c; }
// As makeRgb with d in the top byte.
inline uint32_t makeArgb(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 16) | (b << 8) | c | (d << 24);
}

}  // namespace driftglow
