// ZIP archives: the end record is searched in the last 65557 bytes (the
// longest comment plus the record), the central directory is read up to its
// end, and members are stored (method 0) or raw-deflated (method 8). Sizes
// from the headers are checked against the file before anything is
// allocated, and every member is checked by length and CRC-32.
#include "resource/zip_file_system.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "resource/data_buffer.h"
#include "resource/file_reader.h"
#include "resource/little_endian.h"
#include "resource/resource_lookup.h"

namespace {

constexpr uint32_t endSignature = 0x06054B50;
constexpr uint32_t centralSignature = 0x02014B50;
constexpr uint32_t localSignature = 0x04034B50;
constexpr size_t endRecordSize = 22;
constexpr size_t centralHeaderSize = 46;
constexpr size_t localHeaderSize = 30;
constexpr size_t maxCommentLength = 65535;
constexpr size_t maxNameLength = 1023;
// Deflate produces at most 258 bytes per two bits of input.
constexpr uint64_t maxDeflateRatio = 1032;
constexpr size_t inputChunk = 32768;


struct EndRecord {
    uint64_t position;
    uint32_t directoryOffset;
    uint32_t directoryEnd;  // where records stop: the directory's end, within the file
    uint16_t totalEntries;
};

// The end record nearest the end of the file that agrees with the file: its
// comment reaches the end exactly, or its directory lies before it. A
// comment may hold the signature bytes, so a disagreeing hit is passed over.
bool findEndRecord(const FileReader& file, uint64_t size, EndRecord& found)
{
    if (size < endRecordSize)
        return false;
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, maxCommentLength + endRecordSize));
    const uint64_t tailStart = size - tailSize;
    std::vector<uint8_t> tail(tailSize);
    if (file.readAt(tailStart, tail.data(), tailSize) != tailSize)
        return false;
    for (size_t i = tailSize - endRecordSize + 1; i-- > 0;) {
        const uint8_t* r = tail.data() + i;
        if (readLe32(r) != endSignature)
            continue;
        const uint64_t position = tailStart + i;
        const uint64_t directoryOffset = readLe32(r + 16);
        const uint64_t directorySize = readLe32(r + 12);
        const bool commentReachesEnd = position + endRecordSize + readLe16(r + 20) == size;
        const bool directoryInside = directoryOffset + directorySize <= position;
        if (!commentReachesEnd && !directoryInside)
            continue;
        found.position = position;
        found.directoryOffset = static_cast<uint32_t>(directoryOffset);
        found.directoryEnd = static_cast<uint32_t>(directoryInside ? directoryOffset + directorySize : position);
        found.totalEntries = readLe16(r + 10);
        return true;
    }
    return false;
}

}  // namespace

ZipFileSystem::ZipFileSystem(const std::string& name) : archiveName(name)
{
    const FileReader file(archiveName);
    if (!file.isOpen()) {
        broken = true;
        return;
    }
    readDirectory(file);
    std::printf("Added zip source: %s\n", archiveName.c_str());
}

void ZipFileSystem::readDirectory(const FileReader& file)
{
    const int64_t size = file.size();
    EndRecord end;
    if (size < 0 || !findEndRecord(file, static_cast<uint64_t>(size), end))
        return;
    if (end.directoryOffset > end.position) {
        broken = true;
        return;
    }
    // 0xFFFF entries means a ZIP64 count; the directory's end still bounds it.
    const bool counted = end.totalEntries != 0xFFFF;
    uint64_t at = end.directoryOffset;
    while (at + centralHeaderSize <= end.directoryEnd && (!counted || directory.size() < end.totalEntries)) {
        Entry entry;
        if (file.readAt(at, entry.header.bytes, centralHeaderSize) != centralHeaderSize)
            return;
        if (entry.header.signature() != centralSignature || entry.header.nameLength() > maxNameLength) {
            broken = true;
            return;
        }
        char name[maxNameLength];
        const size_t got = file.readAt(at + centralHeaderSize, name, entry.header.nameLength());
        entry.name.assign(name, got);
        for (char& c : entry.name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        at += centralHeaderSize + entry.header.nameLength() + entry.header.extraLength() + entry.header.commentLength();
        directory.push_back(std::move(entry));
    }
}

DataBuffer* ZipFileSystem::getFile(const std::string& name)
{
    std::string key = name;
    for (char& c : key)
        c = c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // A name recorded twice: the later record rules.
    for (auto it = directory.rbegin(); it != directory.rend(); ++it)
        if (it->name == key)
            return readEntry(it->header);
    return nullptr;
}

namespace {

bool inflateInto(const FileReader& file, uint64_t offset, uint32_t compressedSize, uint8_t* out,
                 uint32_t uncompressedSize)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    std::vector<uint8_t> input(std::min<size_t>(inputChunk, compressedSize));
    stream.next_out = out;
    stream.avail_out = uncompressedSize;
    int status = Z_OK;
    uint64_t left = compressedSize;
    while (left > 0 && status == Z_OK) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
        const size_t got = file.readAt(offset, input.data(), piece);
        if (got != piece)
            break;
        offset += piece;
        left -= piece;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(piece);
        status = inflate(&stream, Z_NO_FLUSH);
        // No room left while the stream goes on: more data than declared.
        if (status == Z_BUF_ERROR && stream.avail_out == 0)
            break;
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    const bool ok = status == Z_STREAM_END && stream.total_out == uncompressedSize;
    inflateEnd(&stream);
    return ok;
}

}  // namespace

DataBuffer* ZipFileSystem::readEntry(const ZipCentralHeader& header) const
{
    const FileReader file(archiveName);
    const int64_t size = file.size();
    uint8_t local[localHeaderSize];
    if (size < 0 || file.readAt(header.localHeaderOffset(), local, localHeaderSize) != localHeaderSize ||
        readLe32(local) != localSignature)
        return nullptr;
    const uint64_t dataStart = uint64_t{header.localHeaderOffset()} + localHeaderSize + readLe16(local + 26) + readLe16(local + 28);
    const uint32_t compressed = header.compressedSize();
    const uint32_t uncompressed = header.uncompressedSize();
    // Refuse sizes the archive cannot hold before allocating for them.
    if (dataStart + compressed > static_cast<uint64_t>(size) || uncompressed > INT_MAX)
        return nullptr;
    if (header.method() == 0) {
        if (compressed != uncompressed)
            return nullptr;
    } else if (header.method() == 8) {
        if (uncompressed > uint64_t{compressed} * maxDeflateRatio || (compressed == 0 && uncompressed != 0))
            return nullptr;
    } else {
        return nullptr;
    }

    uint8_t* block = static_cast<uint8_t*>(std::calloc(size_t{uncompressed} + 1, 1));
    if (!block)
        return nullptr;
    bool ok;
    if (header.method() == 0)
        ok = file.readAt(dataStart, block, compressed) == compressed;
    else
        ok = compressed == 0 || inflateInto(file, dataStart, compressed, block, uncompressed);
    if (ok)
        ok = crc32(0, block, uncompressed) == header.crc32();
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    return new DataBuffer(block, static_cast<int>(uncompressed));
}

bool addZipSource(const std::string& archiveName) { return addFileSource(new (std::nothrow) ZipFileSystem(archiveName)); }
