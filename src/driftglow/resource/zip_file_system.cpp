// ZIP archives: the end record is searched in the last 65557 bytes (the
// longest comment plus the record), preferring one whose comment reaches the
// end of the file; a ZIP64 locator right before it leads to the ZIP64 end
// record. The central directory is read in one piece, bounded by the end
// record, record by record while the signature matches; its count and size
// fields serve only as a hint. Members are stored (method 0) or
// raw-deflated (method 8, inflated whole by libdeflate). Sizes from the
// headers are checked against the archive before anything is allocated, the
// local name must agree with the central one, and every member is checked
// by length and CRC-32.
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/core/messages.h>

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/resource/internal/name_index.h>
#include <driftglow/resource/resource_lookup.h>

namespace driftglow {

namespace {

constexpr uint32_t endSignature = 0x06054B50;
constexpr uint32_t zip64EndSignature = 0x06064B50;
constexpr uint32_t zip64LocatorSignature = 0x07064B50;
constexpr uint32_t centralSignature = 0x02014B50;
constexpr uint32_t localSignature = 0x04034B50;
constexpr size_t endRecordSize = 22;
constexpr size_t zip64EndSize = 56;
constexpr size_t zip64LocatorSize = 20;
constexpr size_t centralHeaderSize = 46;
constexpr size_t localHeaderSize = 30;
constexpr size_t maxCommentLength = 65535;
constexpr size_t maxNameLength = 1023;
constexpr uint16_t zip64ExtraTag = 0x0001;
constexpr uint32_t marker32 = 0xFFFFFFFF;
// Deflate produces at most 258 bytes per two bits of input.
constexpr uint64_t maxDeflateRatio = 1032;
constexpr size_t firstDirectoryRead = 65536;

uint64_t readLe64(const uint8_t* p) { return readLe32(p) | uint64_t{readLe32(p + 4)} << 32; }

char foldName(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char foldKey(char c) { return c == '\\' ? '/' : foldName(c); }

struct EndRecord {
    uint64_t position;
    uint64_t directoryOffset;
    uint64_t directorySize;  // hints for the first read
    uint64_t entryCount;
    uint64_t directoryBound;  // records stop here: the (ZIP64) end record
    bool zip64Needed;  // a 32-bit field holds the marker of a ZIP64 value
};

// Of the candidate end records, the one nearest the end whose comment
// reaches the end exactly; failing that, the nearest whose directory lies
// before it. A comment may hold the signature bytes, and a forged record in
// it is passed over when the real one is there.
bool findEndRecord(const ByteReader& archive, uint64_t size, EndRecord& found, bool& failed)
{
    if (size < endRecordSize)
        return false;
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, maxCommentLength + endRecordSize));
    const uint64_t tailStart = size - tailSize;
    std::vector<uint8_t> tail(tailSize);
    if (archive.readAt(tailStart, tail.data(), tailSize, &failed) != tailSize)
        return false;
    const uint8_t* fallback = nullptr;
    const uint8_t* chosen = nullptr;
    for (size_t i = tailSize - endRecordSize + 1; i-- > 0 && !chosen;) {
        const uint8_t* r = tail.data() + i;
        if (readLe32(r) != endSignature)
            continue;
        const uint64_t position = tailStart + i;
        if (position + endRecordSize + readLe16(r + 20) == size)
            chosen = r;
        else if (!fallback && uint64_t{readLe32(r + 16)} + readLe32(r + 12) <= position)
            fallback = r;
    }
    if (!chosen)
        chosen = fallback;
    if (!chosen)
        return false;
    found.position = tailStart + static_cast<size_t>(chosen - tail.data());
    found.directoryOffset = readLe32(chosen + 16);
    found.directorySize = readLe32(chosen + 12);
    found.directoryBound = found.position;
    found.entryCount = readLe16(chosen + 10);
    found.zip64Needed = readLe16(chosen + 10) == 0xFFFF || readLe32(chosen + 12) == marker32 ||
                        readLe32(chosen + 16) == marker32;
    return true;
}

// A ZIP64 locator right before the end record points at the ZIP64 end
// record, which then bounds the directory and supplies the values whose
// 32-bit fields hold the marker. False when the archive needs one and it is
// not there.
bool readZip64End(const ByteReader& archive, EndRecord& end)
{
    uint8_t locator[zip64LocatorSize];
    uint8_t record[zip64EndSize];
    if (end.position < zip64LocatorSize ||
        archive.readAt(end.position - zip64LocatorSize, locator, zip64LocatorSize) != zip64LocatorSize ||
        readLe32(locator) != zip64LocatorSignature)
        return !end.zip64Needed;
    const uint64_t recordOffset = readLe64(locator + 8);
    const uint64_t locatorOffset = end.position - zip64LocatorSize;
    if (recordOffset > locatorOffset || locatorOffset - recordOffset < zip64EndSize ||
        archive.readAt(recordOffset, record, zip64EndSize) != zip64EndSize || readLe32(record) != zip64EndSignature)
        return !end.zip64Needed;
    end.directoryBound = recordOffset;
    if (end.directoryOffset == marker32)
        end.directoryOffset = readLe64(record + 48);
    if (end.directorySize == marker32)
        end.directorySize = readLe64(record + 40);
    if (end.entryCount == 0xFFFF)
        end.entryCount = readLe64(record + 32);
    return true;
}

// The values behind the header's ZIP64 markers, in the extra field's fixed
// order: uncompressed size, compressed size, local-header offset.
void applyZip64Extra(ZipFileSystem::Entry& entry, const uint8_t* extra, size_t length)
{
    const ZipCentralHeader& h = entry.header;
    entry.uncompressedSize = h.uncompressedSize();
    entry.compressedSize = h.compressedSize();
    entry.localHeaderOffset = h.localHeaderOffset();
    uint64_t* wanted[3];
    size_t count = 0;
    if (h.uncompressedSize() == marker32)
        wanted[count++] = &entry.uncompressedSize;
    if (h.compressedSize() == marker32)
        wanted[count++] = &entry.compressedSize;
    if (h.localHeaderOffset() == marker32)
        wanted[count++] = &entry.localHeaderOffset;
    if (count == 0)
        return;
    for (size_t at = 0; at + 4 <= length;) {
        const uint16_t tag = readLe16(extra + at);
        const size_t size = readLe16(extra + at + 2);
        if (size > length - at - 4)
            break;
        if (tag == zip64ExtraTag) {
            if (size < count * 8)
                break;
            for (size_t i = 0; i < count; ++i)
                *wanted[i] = readLe64(extra + at + 4 + i * 8);
            return;
        }
        at += 4 + size;
    }
    entry.usable = false;
}

// The directory's bytes from its start up to the bound, read in one piece
// when the end record's size field is right and in growing pieces when not.
class DirectoryBytes {
public:
    DirectoryBytes(const ByteReader& archive, uint64_t offset, uint64_t span, uint64_t hint)
        : archive(archive), offset(offset), span(span), hint(hint >= centralHeaderSize ? hint : firstDirectoryRead)
    {
    }
    // Makes the first n bytes available (n <= span); false on a short read.
    bool ensure(uint64_t n)
    {
        if (n <= held)
            return true;
        const uint64_t want = std::min(span, std::max({n, held * 2, hint}));
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(want)]);
        if (!grown)
            return false;
        if (held)
            std::memcpy(grown.get(), bytes.get(), static_cast<size_t>(held));
        bool readFailed = false;
        const size_t got =
            archive.readAt(offset + held, grown.get() + held, static_cast<size_t>(want - held), &readFailed);
        failed = failed || readFailed;
        bytes = std::move(grown);
        held += got;
        return n <= held;
    }
    const uint8_t* at(uint64_t i) const { return bytes.get() + i; }
    uint64_t size() const { return span; }
    // A read error, as opposed to a directory that ends early.
    bool failed = false;

private:
    const ByteReader& archive;
    uint64_t offset;
    uint64_t span;
    uint64_t hint;
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t held = 0;
};

}  // namespace

ZipFileSystem::ZipFileSystem(const std::string& name) : archiveName(name)
{
    const FileReader file(archiveName);
    if (!file.isOpen()) {
        broken = true;
        return;
    }
    readDirectory(file);
    postMessage(MessageKind::Info, "Added zip source: %s\n", archiveName.c_str());
}

ZipFileSystem::ZipFileSystem(const std::string& name, const void* data, size_t size)
    : archiveName(name), memory(std::make_unique<MemoryReader>(data, size))
{
    readDirectory(*memory);
    postMessage(MessageKind::Info, "Added zip source: %s\n", archiveName.c_str());
}

ZipFileSystem::~ZipFileSystem() = default;

void ZipFileSystem::readDirectory(const ByteReader& archive)
{
    const int64_t size = archive.size();
    EndRecord end;
    bool failed = false;
    if (size < 0 || !findEndRecord(archive, static_cast<uint64_t>(size), end, failed)) {
        broken = failed;
        return;
    }
    if (!readZip64End(archive, end) || end.directoryOffset > end.directoryBound) {
        broken = true;
        return;
    }
    const uint64_t span = end.directoryBound - end.directoryOffset;
    DirectoryBytes bytes(archive, end.directoryOffset, span, std::min(end.directorySize, span));
    directory.reserve(static_cast<size_t>(std::min<uint64_t>(end.entryCount, span / centralHeaderSize)));
    uint64_t at = 0;
    // The index counts entries in 32 bits.
    while (at + centralHeaderSize <= span && directory.size() < UINT32_MAX - 1) {
        if (!bytes.ensure(at + centralHeaderSize))
            break;
        Entry entry;
        std::memcpy(entry.header.bytes, bytes.at(at), centralHeaderSize);
        const ZipCentralHeader& h = entry.header;
        const uint64_t nameEnd = at + centralHeaderSize + h.nameLength();
        if (h.signature() != centralSignature || h.nameLength() > maxNameLength || nameEnd > span) {
            broken = true;
            break;
        }
        // The extra field counts as far as it lies before the bound.
        const uint64_t extraEnd = std::min(span, nameEnd + h.extraLength());
        if (!bytes.ensure(extraEnd))
            break;
        entry.name.assign(reinterpret_cast<const char*>(bytes.at(at + centralHeaderSize)), h.nameLength());
        for (char& c : entry.name)
            c = foldName(c);
        applyZip64Extra(entry, bytes.at(nameEnd), static_cast<size_t>(extraEnd - nameEnd));
        at = nameEnd + h.extraLength() + h.commentLength();
        directory.push_back(std::move(entry));
    }
    if (bytes.failed) {
        // Not a shorter directory: the rest is there but could not be read.
        broken = true;
        directory.clear();
        return;
    }
    buildIndex();
}

void ZipFileSystem::buildIndex()
{
    index = std::make_unique<NameIndex>();
    index->build(directory.size(), [this](size_t i) { return std::string_view(directory[i].name); });
}

const ZipFileSystem::Entry* ZipFileSystem::find(std::string_view key) const
{
    if (!index)
        return nullptr;
    const size_t at = index->find(key, [this](size_t i) { return std::string_view(directory[i].name); });
    return at == NameIndex::npos ? nullptr : &directory[at];
}

DataBuffer* ZipFileSystem::getFile(const std::string& name)
{
    // No member's name is longer, so the key fits a fixed buffer.
    if (name.size() > maxNameLength)
        return nullptr;
    char key[maxNameLength];
    for (size_t i = 0; i < name.size(); ++i)
        key[i] = foldKey(name[i]);
    const Entry* entry = find(std::string_view(key, name.size()));
    if (!entry)
        return nullptr;
    if (memory)
        return readEntry(*memory, *entry);
    const FileReader file(archiveName);
    return readEntry(file, *entry);
}

namespace {

// The whole deflate stream in one call, which must fill the block exactly:
// a stream that ends early, runs on past the declared size or is damaged
// gives false. Bytes after the stream's end are not looked at.
bool inflateInto(const ByteReader& archive, uint64_t offset, uint64_t compressedSize, uint8_t* out,
                 uint32_t uncompressedSize)
{
    const size_t inputSize = static_cast<size_t>(compressedSize);
    const uint8_t* input = archive.view(offset, inputSize);
    std::unique_ptr<uint8_t[]> copy;
    if (!input) {
        copy.reset(new (std::nothrow) uint8_t[inputSize]);
        if (!copy || archive.readAt(offset, copy.get(), inputSize) != inputSize)
            return false;
        input = copy.get();
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d)
        return false;
    const libdeflate_result result = libdeflate_deflate_decompress(d, input, inputSize, out, uncompressedSize, nullptr);
    libdeflate_free_decompressor(d);
    return result == LIBDEFLATE_SUCCESS;
}

// The local name agrees with the central one under the lookup's own rules
// (letter case, either slash): a damaged central name cannot lead a lookup
// to another member's data.
bool sameName(const char* local, const std::string& central)
{
    for (size_t i = 0; i < central.size(); ++i)
        if (foldKey(local[i]) != foldKey(central[i]))
            return false;
    return true;
}

}  // namespace

DataBuffer* ZipFileSystem::readEntry(const ByteReader& archive, const Entry& entry) const
{
    const int64_t signedSize = archive.size();
    uint8_t local[localHeaderSize + maxNameLength];
    const size_t nameLength = entry.name.size();
    if (!entry.usable || signedSize < 0 ||
        archive.readAt(entry.localHeaderOffset, local, localHeaderSize + nameLength) != localHeaderSize + nameLength ||
        readLe32(local) != localSignature || readLe16(local + 26) != nameLength ||
        !sameName(reinterpret_cast<const char*>(local + localHeaderSize), entry.name))
        return nullptr;
    const uint64_t size = static_cast<uint64_t>(signedSize);
    // The local header was read, so its offset lies within the archive and
    // the sum cannot overflow.
    const uint64_t dataStart = entry.localHeaderOffset + localHeaderSize + nameLength + readLe16(local + 28);
    const uint64_t compressed = entry.compressedSize;
    const uint64_t uncompressed = entry.uncompressedSize;
    // Refuse sizes the archive cannot hold before allocating for them.
    if (dataStart > size || compressed > size - dataStart || uncompressed > INT_MAX)
        return nullptr;
    const uint16_t method = entry.header.method();
    if (method == 0) {
        if (compressed != uncompressed)
            return nullptr;
    } else if (method == 8) {
        if (compressed < (uncompressed + maxDeflateRatio - 1) / maxDeflateRatio)
            return nullptr;
    } else {
        return nullptr;
    }

    // Every byte is written by the read or the inflate before the block is
    // handed out; the byte after the data ends text members as C strings.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(uncompressed) + 1));
    if (!block)
        return nullptr;
    block[uncompressed] = 0;
    const uint32_t length = static_cast<uint32_t>(uncompressed);
    bool ok;
    if (method == 0)
        ok = archive.readAt(dataStart, block, length) == length;
    else
        ok = compressed == 0 ? length == 0 : inflateInto(archive, dataStart, compressed, block, length);
    if (ok)
        ok = libdeflate_crc32(0, block, length) == entry.header.crc32();
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    return new DataBuffer(block, static_cast<int>(length));
}

bool addZipSource(const std::string& archiveName) { return addFileSource(new (std::nothrow) ZipFileSystem(archiveName)); }

bool addZipSource(const std::string& name, const void* data, size_t size)
{
    return addFileSource(new (std::nothrow) ZipFileSystem(name, data, size));
}

}  // namespace driftglow
