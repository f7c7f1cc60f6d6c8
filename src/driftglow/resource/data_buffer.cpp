#include <driftglow/resource/data_buffer.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/resource_lookup.h>

namespace driftglow {

DataBuffer::DataBuffer(const std::string& name)
{
    // Out of memory for the name, the buffer is not ok (a constructor has no
    // result but its state). FileReader opens without blocking and keeps
    // only regular files.
    try {
        fileName = normalizeSeparators(name);
    } catch (const std::bad_alloc&) {
        return;
    }
    readWhole(FileReader(fileName));
}

void DataBuffer::readWhole(const FileReader& file)
{
    // The length is a signed 32-bit int: refuse what it cannot hold.
    if (!file.isOpen() || file.size() > INT_MAX)
        return;
    const size_t size = static_cast<size_t>(file.size());
    // A pool block: its pages are already in memory from an earlier load, so
    // reading costs the copy out of the page cache and nothing more. Not a
    // mapping of the file: another process truncating it would turn the
    // next access into SIGBUS, where read() just stops early.
    data = static_cast<unsigned char*>(block_pool::allocate(size, block_pool::Fill::Sweep));
    pooled = true;
    if (!data)
        return;
    // A file that shrinks meanwhile gives what was there (the read stops
    // early); one that grows gives its first size bytes. Only bytes that
    // arrived count, whatever the reused block held before. A read error is
    // no end of the file: the buffer is not ok.
    bool failed = false;
    const size_t got = file.readAt(0, data, size, &failed);
    if (failed) {
        block_pool::release(data);
        data = nullptr;
        return;
    }
    length = static_cast<int>(got);
}

DataBuffer::DataBuffer(void* block, int size)
    : data(static_cast<unsigned char*>(block)), length(block && size > 0 ? size : 0)
{
}

DataBuffer::~DataBuffer()
{
    if (pooled)
        block_pool::release(data);
    else
        std::free(data);
}

std::unique_ptr<DataBuffer> DataBuffer::takeBytes()
{
    if (!bytesMayBeTaken || !data)
        return nullptr;
    std::unique_ptr<DataBuffer> taken(new (std::nothrow) DataBuffer);
    if (!taken)
        return nullptr;
    std::swap(taken->data, data);
    std::swap(taken->length, length);
    std::swap(taken->pooled, pooled);
    pos = 0;
    return taken;
}

int DataBuffer::getBytes(void* destination, int count)
{
    if (pos >= length)
        return -1;
    if (count <= 0)
        return 0;
    const int n = std::min(count, length - pos);
    std::memcpy(destination, data + pos, static_cast<size_t>(n));
    pos += n;
    return n;
}

bool DataBuffer::getString(std::string& out, int terminator)
{
    if (pos >= length)
        return false;
    const unsigned char* start = data + pos;
    const void* hit = std::memchr(start, terminator, static_cast<size_t>(length - pos));
    const int n = hit ? static_cast<int>(static_cast<const unsigned char*>(hit) - start) : length - pos;
    out.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(n));
    pos += n;
    if (pos < length)
        ++pos;
    if (terminator == '\r' && pos < length && data[pos] == '\n')
        ++pos;
    return true;
}

int DataBuffer::seekAbs(int offset)
{
    pos = std::clamp(offset, 0, length);
    return pos;
}

int DataBuffer::seekCur(int delta)
{
    const long long target = static_cast<long long>(pos) + delta;
    pos = static_cast<int>(std::clamp<long long>(target, 0, length));
    return pos;
}

}  // namespace driftglow
