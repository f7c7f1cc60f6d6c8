// ZIP archives. The end record is searched in the last 65557 bytes (the
// longest comment plus the record); a comment may hold the signature, so
// each candidate is judged by whether its central directory is really
// there: a central record at the stated offset, and the records running
// exactly up to the end record with the stated count. The nearest candidate
// that passes wins; failing that, one whose directory at least starts where
// it says. A ZIP64 locator right before the end record leads to the ZIP64
// end record. Where the stated offset holds no directory but the end
// record's position minus the directory's size does, something was put in
// front of the archive (a self-extracting stub) without moving its offsets:
// that shift is applied to every offset, as unzip, Python and Go do. An end
// record that names another disk is a piece of a split archive and refused
// whole.
//
// The directory is read in one piece, record by record while the signature
// matches; stored names are folded as lookups are (lower case, '\' as '/')
// and indexed by a keyed hash. Members are stored or compressed with
// deflate, bzip2, LZMA, XZ or Zstandard (internal/zip_methods.h); encrypted
// members and other methods are refused. Sizes from the headers are checked
// against the archive before anything is allocated, the block is never
// larger than the declared size (at most 2 GiB), the local name must agree
// with the central one, and every member is checked by length and CRC-32.
#include <driftglow/resource/zip_file_system.h>

#include <fcntl.h>
#include <libdeflate.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/file_identity.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/resource/internal/name_index.h>
#include <driftglow/resource/internal/zip_methods.h>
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
constexpr uint16_t flagEncrypted = 0x0001;
constexpr uint16_t flagStrongEncryption = 0x0040;

uint64_t readLe64(const uint8_t* p) { return readLe32(p) | uint64_t{readLe32(p + 4)} << 32; }

char foldKey(char c) { return c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Reason {
    char text[128] = "";
    bool set(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return false;
    }
};

// One end record found by its signature, with what its fields and the
// ZIP64 records behind it say.
struct EndRecord {
    uint64_t position = 0;
    uint64_t directoryOffset = 0;  // as stated
    uint64_t directorySize = 0;
    uint64_t entryCount = 0;
    uint64_t directoryBound = 0;  // records stop here: the (ZIP64) end record
    bool zip64 = false;           // the values come from a ZIP64 end record
    bool reachesEnd = false;      // its comment ends exactly at the end of the file
    uint32_t disk = 0;            // the first disk number that is not 0, if any
    // Where the directory really starts: stated offset plus shift.
    uint64_t shift = 0;
    int tier = 0;  // 0 signature only, 1 the directory starts where it says, 2 it is all there
};

uint32_t otherDisk(uint32_t a, uint32_t b) { return a ? a : b; }

bool centralAt(const ByteReader& archive, uint64_t offset, uint64_t bound)
{
    uint8_t sig[4];
    return offset <= bound && bound - offset >= centralHeaderSize && archive.readAt(offset, sig, 4) == 4 &&
           readLe32(sig) == centralSignature;
}

// The ZIP64 end record for the locator right before the end record: at the
// locator's offset, or (when something was put in front of the archive)
// right before the locator. False when the end record needs one (a marker
// in a field) and it is not there.
bool readZip64End(const ByteReader& archive, EndRecord& end, bool needed)
{
    uint8_t locator[zip64LocatorSize];
    uint8_t record[zip64EndSize];
    if (end.position < zip64LocatorSize ||
        archive.readAt(end.position - zip64LocatorSize, locator, zip64LocatorSize) != zip64LocatorSize ||
        readLe32(locator) != zip64LocatorSignature)
        return !needed;
    const uint64_t locatorOffset = end.position - zip64LocatorSize;
    if (locatorOffset < zip64EndSize)
        return !needed;
    const uint64_t stated = readLe64(locator + 8);
    uint64_t recordOffset = stated;
    auto recordAt = [&](uint64_t at) {
        return at <= locatorOffset - zip64EndSize && archive.readAt(at, record, zip64EndSize) == zip64EndSize &&
               readLe32(record) == zip64EndSignature;
    };
    if (!recordAt(recordOffset)) {
        recordOffset = locatorOffset - zip64EndSize;
        if (stated > recordOffset || !recordAt(recordOffset))
            return !needed;
    }
    end.zip64 = true;
    end.directoryBound = recordOffset;
    end.directoryOffset = readLe64(record + 48);
    end.directorySize = readLe64(record + 40);
    end.entryCount = readLe64(record + 32);
    const uint32_t totalDisks = readLe32(locator + 16);
    end.disk = otherDisk(end.disk, otherDisk(readLe32(record + 16), readLe32(record + 20)));
    end.disk = otherDisk(end.disk, otherDisk(readLe32(locator + 4), totalDisks > 1 ? totalDisks - 1 : 0));
    return true;
}

// Reads a candidate's fields and places its directory: tier 1 when a
// central record (or, for an empty archive, the end record itself) is
// where the record says, or where its position minus the directory's size
// says (a shift).
EndRecord judge(const ByteReader& archive, uint64_t fileSize, uint64_t position, const uint8_t* r)
{
    EndRecord end;
    end.position = position;
    end.directoryOffset = readLe32(r + 16);
    end.directorySize = readLe32(r + 12);
    end.entryCount = readLe16(r + 10);
    end.directoryBound = position;
    end.reachesEnd = position + endRecordSize + readLe16(r + 20) == fileSize;
    end.disk = otherDisk(readLe16(r + 4), readLe16(r + 6));
    const bool needed = readLe16(r + 10) == 0xFFFF || readLe32(r + 12) == marker32 || readLe32(r + 16) == marker32;
    if (!readZip64End(archive, end, needed))
        return end;
    const uint64_t bound = end.directoryBound;
    if (end.entryCount == 0 && end.directorySize == 0) {
        end.tier = end.directoryOffset == bound ? 1 : 0;
        return end;
    }
    if (centralAt(archive, end.directoryOffset, bound)) {
        end.tier = 1;
    } else if (end.directorySize <= bound && bound - end.directorySize > end.directoryOffset &&
               centralAt(archive, bound - end.directorySize, bound)) {
        end.shift = bound - end.directorySize - end.directoryOffset;
        end.tier = 1;
    }
    return end;
}

// The values behind the header's ZIP64 markers, in the extra field's fixed
// order: uncompressed size, compressed size, local-header offset, disk.
void applyZip64Extra(ZipFileSystem::Entry& entry, const uint8_t* extra, size_t length)
{
    const ZipCentralHeader& h = entry.header;
    entry.uncompressedSize = h.uncompressedSize();
    entry.compressedSize = h.compressedSize();
    entry.localHeaderOffset = h.localHeaderOffset();
    uint64_t disk = h.diskNumberStart();
    uint64_t* wanted[3];
    size_t count = 0;
    if (h.uncompressedSize() == marker32)
        wanted[count++] = &entry.uncompressedSize;
    if (h.compressedSize() == marker32)
        wanted[count++] = &entry.compressedSize;
    if (h.localHeaderOffset() == marker32)
        wanted[count++] = &entry.localHeaderOffset;
    const bool diskWanted = h.diskNumberStart() == 0xFFFF;
    bool found = count == 0 && !diskWanted;
    for (size_t at = 0; !found && at + 4 <= length;) {
        const uint16_t tag = readLe16(extra + at);
        const size_t size = readLe16(extra + at + 2);
        if (size > length - at - 4)
            break;
        if (tag == zip64ExtraTag) {
            if (size < count * 8 + (diskWanted ? 4 : 0))
                break;
            for (size_t i = 0; i < count; ++i)
                *wanted[i] = readLe64(extra + at + 4 + i * 8);
            if (diskWanted)
                disk = readLe32(extra + at + 4 + count * 8);
            found = true;
        }
        at += 4 + size;
    }
    entry.usable = found && disk == 0;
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
    uint64_t heldBytes() const { return held; }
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

struct Records {
    std::vector<ZipFileSystem::Entry> entries;
    bool damaged = false;   // a record with a wrong signature or a name too long
    bool complete = false;  // the records end exactly at the bound, as many as stated
    bool readFailed = false;  // a read error: the rest is there but could not be read
    uint64_t bytesRead = 0;
    uint32_t crc = 0;  // of the bytes read, for the check of a recent file
};

// The central records of a candidate, from where its directory really
// starts up to its bound.
Records readRecords(const ByteReader& archive, const EndRecord& end)
{
    Records out;
    const uint64_t start = end.directoryOffset + end.shift;
    if (start > end.directoryBound) {
        out.damaged = true;
        return out;
    }
    const uint64_t span = end.directoryBound - start;
    DirectoryBytes bytes(archive, start, span, std::min(end.directorySize, span));
    out.entries.reserve(static_cast<size_t>(std::min<uint64_t>(end.entryCount, span / centralHeaderSize)));
    uint64_t at = 0;
    // The index counts entries in 32 bits.
    while (at + centralHeaderSize <= span && out.entries.size() < UINT32_MAX - 1) {
        if (!bytes.ensure(at + centralHeaderSize))
            break;
        ZipFileSystem::Entry entry;
        std::memcpy(entry.header.bytes, bytes.at(at), centralHeaderSize);
        const ZipCentralHeader& h = entry.header;
        const uint64_t nameEnd = at + centralHeaderSize + h.nameLength();
        if (h.signature() != centralSignature || h.nameLength() > maxNameLength || nameEnd > span) {
            out.damaged = true;
            break;
        }
        // The extra field counts as far as it lies before the bound.
        const uint64_t extraEnd = std::min(span, nameEnd + h.extraLength());
        if (!bytes.ensure(extraEnd))
            break;
        entry.name.assign(reinterpret_cast<const char*>(bytes.at(at + centralHeaderSize)), h.nameLength());
        for (char& c : entry.name)
            c = foldKey(c);
        applyZip64Extra(entry, bytes.at(nameEnd), static_cast<size_t>(extraEnd - nameEnd));
        if (entry.localHeaderOffset > UINT64_MAX - end.shift)
            entry.usable = false;
        else
            entry.localHeaderOffset += end.shift;
        at = nameEnd + h.extraLength() + h.commentLength();
        out.entries.push_back(std::move(entry));
    }
    const uint64_t count = out.entries.size();
    out.complete = !out.damaged && at == span &&
                   (end.zip64 ? count == end.entryCount : (count & 0xFFFF) == end.entryCount);
    out.readFailed = bytes.failed;
    out.complete = out.complete && !out.readFailed;
    out.bytesRead = bytes.heldBytes();
    out.crc = libdeflate_crc32(0, bytes.at(0), static_cast<size_t>(out.bytesRead));
    return out;
}

// The local name agrees with the central one under the lookup's own rules
// (letter case, either slash): a damaged central name cannot lead a lookup
// to another member's data.
bool sameName(const char* local, const std::string& central)
{
    for (size_t i = 0; i < central.size(); ++i)
        if (foldKey(local[i]) != central[i])
            return false;
    return true;
}

}  // namespace

struct ZipFileSystem::Version {
    // Tells versions apart for the threads' read windows.
    const uint64_t serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
    static std::atomic<uint64_t> nextSerial;
    std::unique_ptr<FileReader> file;
    std::unique_ptr<MemoryReader> memory;
    const ByteReader* reader = nullptr;
    bool opened = false;
    bool broken = false;
    FileIdentity identity;
    std::vector<Entry> directory;
    NameIndex names;
    // What the content check of a file changed within a clock tick
    // compares: the bytes searched for the end record and the directory.
    uint64_t tailStart = 0;
    uint32_t tailCrc = 0;
    uint64_t directoryStart = 0;
    uint64_t directoryBytes = 0;
    uint32_t directoryCrc = 0;
    mutable std::atomic<bool> settled{true};

    void readDirectory(const std::string& archiveName);
    bool contentUnchanged() const;
    // The n bytes at offset: in place for an archive in memory, else from
    // the thread's window onto the file or, for large reads, from scratch.
    // Null when they are not all there (failed tells a read error).
    const uint8_t* bytesAt(uint64_t offset, size_t n, std::unique_ptr<uint8_t[]>& scratch, bool& failed) const;
    const Entry* find(std::string_view key) const
    {
        const size_t at = names.find(key, [this](size_t i) { return std::string_view(directory[i].name); });
        return at == NameIndex::npos ? nullptr : &directory[at];
    }
    DataBuffer* read(const Entry& entry, Reason& why) const;
};

std::atomic<uint64_t> ZipFileSystem::Version::nextSerial{1};

void ZipFileSystem::Version::readDirectory(const std::string& archiveName)
{
    const ByteReader& archive = *reader;
    const int64_t signedSize = archive.size();
    if (signedSize < static_cast<int64_t>(endRecordSize))
        return;
    const uint64_t size = static_cast<uint64_t>(signedSize);
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, maxCommentLength + endRecordSize));
    tailStart = size - tailSize;
    std::vector<uint8_t> tail(tailSize);
    bool failed = false;
    if (archive.readAt(tailStart, tail.data(), tailSize, &failed) != tailSize) {
        if (failed) {
            postRefusal("ZipFileSystem", archiveName, "read error in the end of the archive");
            broken = true;
        }
        return;
    }
    tailCrc = libdeflate_crc32(0, tail.data(), tailSize);

    std::vector<EndRecord> candidates;
    for (size_t i = tailSize - endRecordSize + 1; i-- > 0;)
        if (readLe32(tail.data() + i) == endSignature)
            candidates.push_back(judge(archive, size, tailStart + i, tail.data() + i));
    if (candidates.empty())
        return;

    // Nearest first, the first whose directory is all there wins. Walking
    // is bounded, so a comment full of forged records costs a few passes
    // over the archive at most.
    uint64_t budget = 2 * size + (uint64_t{1} << 20);
    const EndRecord* chosen = nullptr;
    Records records;
    for (EndRecord& c : candidates) {
        if (c.tier < 1 || c.directoryBound - c.directoryOffset - c.shift > budget)
            continue;
        Records walked = readRecords(archive, c);
        budget -= std::min(budget, walked.bytesRead + centralHeaderSize);
        if (walked.complete) {
            c.tier = 2;
            chosen = &c;
            records = std::move(walked);
            break;
        }
    }
    if (!chosen) {
        // Else the nearest of the best by what can be seen at once: a
        // directory that starts where it says, then a comment that reaches
        // the end of the file.
        chosen = &candidates.front();
        for (const EndRecord& c : candidates)
            if (std::make_pair(c.tier, c.reachesEnd) > std::make_pair(chosen->tier, chosen->reachesEnd))
                chosen = &c;
        records = readRecords(archive, *chosen);
    }
    if (chosen->disk != 0) {
        postRefusal("ZipFileSystem", archiveName, "end record names disk %u: a piece of a split archive",
                    chosen->disk);
        broken = true;
        return;
    }
    if (records.readFailed) {
        postRefusal("ZipFileSystem", archiveName, "read error in the central directory");
        broken = true;
        return;
    }
    if (records.damaged) {
        if (records.entries.empty() && chosen->directoryOffset + chosen->shift > chosen->directoryBound)
            postRefusal("ZipFileSystem", archiveName, "central directory offset past the end record");
        else
            postRefusal("ZipFileSystem", archiveName, "central directory record %zu damaged",
                        records.entries.size() + 1);
        broken = true;
    }
    directory = std::move(records.entries);
    directoryStart = chosen->directoryOffset + chosen->shift;
    directoryBytes = records.bytesRead;
    directoryCrc = records.crc;
    names.build(directory.size(), [this](size_t i) { return std::string_view(directory[i].name); });
}

bool ZipFileSystem::Version::contentUnchanged() const
{
    const int64_t size = reader->size();
    if (size != identity.size)
        return false;
    const size_t tailSize = static_cast<size_t>(static_cast<uint64_t>(size) - tailStart);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint64_t>(tailSize, directoryBytes)]);
    return bytes && reader->readAt(tailStart, bytes.get(), tailSize) == tailSize &&
           libdeflate_crc32(0, bytes.get(), tailSize) == tailCrc &&
           reader->readAt(directoryStart, bytes.get(), directoryBytes) == directoryBytes &&
           libdeflate_crc32(0, bytes.get(), directoryBytes) == directoryCrc;
}

namespace {

// A thread's window onto the archive it read last: small reads that follow
// each other (members in archive order, the same member again) cost one
// read of the file per window. It belongs to one version, whose file was
// checked before the lookup, so its bytes are the file's.
struct ReadWindow {
    static constexpr size_t size = 32768;
    uint64_t serial = 0;
    uint64_t start = 0;
    size_t length = 0;
    uint8_t bytes[size];
};

ReadWindow& threadWindow()
{
    thread_local std::unique_ptr<ReadWindow> window(new ReadWindow);
    return *window;
}

}  // namespace

const uint8_t* ZipFileSystem::Version::bytesAt(uint64_t offset, size_t n, std::unique_ptr<uint8_t[]>& scratch,
                                               bool& failed) const
{
    if (memory)
        return memory->view(offset, n);
    if (n > ReadWindow::size / 2) {
        scratch.reset(new (std::nothrow) uint8_t[n]);
        return scratch && file->readAt(offset, scratch.get(), n, &failed) == n ? scratch.get() : nullptr;
    }
    ReadWindow& w = threadWindow();
    if (w.serial != serial || offset < w.start || offset - w.start > w.length || n > w.length - (offset - w.start)) {
        w.serial = 0;
        w.start = offset;
        w.length = file->readAt(offset, w.bytes, ReadWindow::size, &failed);
        w.serial = serial;
        if (n > w.length)
            return nullptr;
    }
    return w.bytes + (offset - w.start);
}

DataBuffer* ZipFileSystem::Version::read(const Entry& entry, Reason& why) const
{
    const ByteReader& archive = *reader;
    const ZipCentralHeader& h = entry.header;
    if (!entry.usable) {
        why.set(h.diskNumberStart() ? "member starts on another disk" : "ZIP64 marker without its value");
        return nullptr;
    }
    if (h.flags() & (flagEncrypted | flagStrongEncryption)) {
        why.set("member is encrypted");
        return nullptr;
    }
    if (const char* refused = zipMethodRefusal(h.method())) {
        why.set("member uses %s", refused);
        return nullptr;
    }
    const int64_t signedSize = archive.size();
    const size_t nameLength = entry.name.size();
    std::unique_ptr<uint8_t[]> scratch;
    bool failed = false;
    const uint8_t* local =
        signedSize < 0 ? nullptr : bytesAt(entry.localHeaderOffset, localHeaderSize + nameLength, scratch, failed);
    if (!local || readLe32(local) != localSignature) {
        why.set(failed ? "read error" : "local header missing");
        return nullptr;
    }
    if (readLe16(local + 26) != nameLength ||
        !sameName(reinterpret_cast<const char*>(local + localHeaderSize), entry.name)) {
        why.set("local name differs from the central one");
        return nullptr;
    }
    const uint64_t size = static_cast<uint64_t>(signedSize);
    // The local header was read, so its offset lies within the archive and
    // the sum cannot overflow.
    const uint64_t dataStart = entry.localHeaderOffset + localHeaderSize + nameLength + readLe16(local + 28);
    local = nullptr;  // the window may move on
    const uint64_t compressed = entry.compressedSize;
    const uint64_t uncompressed = entry.uncompressedSize;
    // Refuse sizes the archive cannot hold before allocating for them.
    if (dataStart > size || compressed > size - dataStart) {
        why.set("data runs past the end of the archive");
        return nullptr;
    }
    if (uncompressed > INT_MAX) {
        why.set("member larger than 2 GiB");
        return nullptr;
    }
    const uint16_t method = h.method();
    if (method == 0 && compressed != uncompressed) {
        why.set("stored sizes disagree");
        return nullptr;
    }
    if (method == 8 && compressed < (uncompressed + maxDeflateRatio - 1) / maxDeflateRatio) {
        why.set("declared size beyond what deflate can reach");
        return nullptr;
    }

    // Every byte is written by the read or the decoder before the block is
    // handed out; the byte after the data ends text members as C strings.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(uncompressed) + 1));
    if (!block) {
        why.set("out of memory");
        return nullptr;
    }
    block[uncompressed] = 0;
    const size_t length = static_cast<size_t>(uncompressed);
    const size_t inputSize = static_cast<size_t>(compressed);
    bool ok = true;
    if (length == 0 && inputSize == 0) {
        // An empty member, whatever the method says.
    } else if (method == 0 && !memory && inputSize > ReadWindow::size / 2) {
        ok = archive.readAt(dataStart, block, length, &failed) == length ||
             why.set(failed ? "read error" : "data cut short");
    } else if (const uint8_t* input = bytesAt(dataStart, inputSize, scratch, failed)) {
        if (const char* wrong = decodeZipMember(method, input, inputSize, block, length))
            ok = why.set("%s", wrong);
    } else {
        const bool noMemory = !memory && inputSize > ReadWindow::size / 2 && !scratch;
        ok = why.set(failed ? "read error" : noMemory ? "out of memory" : "data cut short");
    }
    if (ok && libdeflate_crc32(0, block, length) != h.crc32())
        ok = why.set("data CRC mismatch");
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    DataBuffer* buffer = new (std::nothrow) DataBuffer(block, static_cast<int>(length));
    if (!buffer)
        std::free(block);
    return buffer;
}

namespace {

std::shared_ptr<ZipFileSystem::Version> openVersion(const std::string& archiveName)
{
    std::shared_ptr<ZipFileSystem::Version> v(new ZipFileSystem::Version);
    v->file = std::make_unique<FileReader>(archiveName);
    if (!v->file->isOpen() || !v->identity.readFrom(v->file->descriptor())) {
        v->broken = true;
        return v;
    }
    v->opened = true;
    v->reader = v->file.get();
    v->readDirectory(archiveName);
    int64_t s;
    long ns;
    currentFileTime(s, ns);
    v->settled.store(!v->identity.mayChangeUnseen(s, ns));
    return v;
}

}  // namespace

// Out of memory, a constructor leaves a source without a version: not ok,
// and every lookup misses.
ZipFileSystem::ZipFileSystem(const std::string& name)
{
    try {
        archiveName = name;
        const size_t slash = name.rfind('/');
        leaf = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        version = openVersion(archiveName);
    } catch (const std::bad_alloc&) {
        version = nullptr;
        postRefusal("ZipFileSystem", name, "out of memory");
        return;
    }
    if (version->opened)
        postMessage(MessageKind::Info, "Added zip source: %s\n", archiveName.c_str());
}

ZipFileSystem::ZipFileSystem(const std::string& name, const void* data, size_t size) : inMemory(true)
{
    try {
        archiveName = name;
        std::shared_ptr<Version> v(new Version);
        v->memory = std::make_unique<MemoryReader>(data, size);
        v->reader = v->memory.get();
        v->opened = true;
        v->readDirectory(archiveName);
        version = std::move(v);
    } catch (const std::bad_alloc&) {
        version = nullptr;
        postRefusal("ZipFileSystem", name, "out of memory");
        return;
    }
    postMessage(MessageKind::Info, "Added zip source: %s\n", archiveName.c_str());
}

ZipFileSystem::~ZipFileSystem()
{
    if (folder >= 0)
        ::close(folder);
}

std::shared_ptr<const ZipFileSystem::Version> ZipFileSystem::current() const
{
    std::lock_guard<std::mutex> hold(versionLock);
    return version;
}

bool ZipFileSystem::isOk() const
{
    const std::shared_ptr<const Version> v = current();
    return v && !v->broken;
}

std::vector<ZipFileSystem::Entry> ZipFileSystem::getDirectory() const
{
    const std::shared_ptr<const Version> v = current();
    return v ? v->directory : std::vector<Entry>();
}

std::shared_ptr<const ZipFileSystem::Version> ZipFileSystem::reindex(const std::shared_ptr<const Version>& seen)
{
    std::lock_guard<std::mutex> one(reindexLock);
    std::shared_ptr<const Version> now = current();
    if (now != seen)
        return now;
    std::shared_ptr<const Version> fresh = openVersion(archiveName);
    if (!fresh->opened)
        postRefusal("ZipFileSystem", archiveName, "archive changed and cannot be opened again");
    std::lock_guard<std::mutex> hold(versionLock);
    version = fresh;
    return fresh;
}

std::shared_ptr<const ZipFileSystem::Version> ZipFileSystem::checked()
{
    std::shared_ptr<const Version> v = current();
    FileIdentity named;
    // Without the folder (no right to open it), by the whole name.
    auto lookUpName = [&] { return folder >= 0 ? named.readFrom(folder, leaf.c_str()) : named.readFrom(archiveName); };
    if (!v->opened)
        return lookUpName() ? reindex(v) : v;
    // The open file rewritten, cut or grown shows in its own status; a file
    // put under the name, in the folder's entry for it.
    FileIdentity now;
    if (!now.readFrom(v->file->descriptor()) || now != v->identity)
        return reindex(v);
    struct timespec coarse;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    const int64_t at = static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
    int64_t last = folderChecked.load(std::memory_order_relaxed);
    if (now.links == 0 ||
        (at - last >= 1000000 && folderChecked.compare_exchange_strong(last, at, std::memory_order_relaxed))) {
        if (!lookUpName() || !named.sameFile(v->identity)) {
            folderChecked.store(0, std::memory_order_relaxed);
            return reindex(v);
        }
    }
    if (!v->settled.load(std::memory_order_acquire)) {
        if (!v->contentUnchanged())
            return reindex(v);
        int64_t s;
        long ns;
        currentFileTime(s, ns);
        if (!now.mayChangeUnseen(s, ns))
            v->settled.store(true, std::memory_order_release);
    }
    return v;
}

DataBuffer* ZipFileSystem::getFile(const std::string& name)
try {
    // No member's name is longer, so the key fits a fixed buffer.
    if (name.size() > maxNameLength || !current())
        return nullptr;
    char folded[maxNameLength];
    for (size_t i = 0; i < name.size(); ++i)
        folded[i] = foldKey(name[i]);
    const std::string_view key(folded, name.size());
    Reason why;
    if (inMemory) {
        const std::shared_ptr<const Version> v = current();
        const Entry* entry = v->find(key);
        if (!entry)
            return nullptr;
        DataBuffer* b = v->read(*entry, why);
        if (!b)
            postRefusal("ZipFileSystem", name, "%s", why.text);
        return b;
    }
    // A read that fails where the file changed meanwhile is made again from
    // the new version; the member is refused only when the file is still
    // the one it was read from.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::shared_ptr<const Version> v = checked();
        const Entry* entry = v->opened ? v->find(key) : nullptr;
        if (!entry)
            return nullptr;
        if (DataBuffer* b = v->read(*entry, why))
            return b;
        if (checked() == v) {
            postRefusal("ZipFileSystem", name, "%s", why.text);
            return nullptr;
        }
    }
    postRefusal("ZipFileSystem", name, "archive kept changing while the member was read");
    return nullptr;
} catch (const std::bad_alloc&) {
    postRefusal("ZipFileSystem", name, "out of memory");
    return nullptr;
}

// The constructors take out-of-memory themselves: nothrow covers the object.
bool addZipSource(const std::string& archiveName) { return addFileSource(new (std::nothrow) ZipFileSystem(archiveName)); }

bool addZipSource(const std::string& name, const void* data, size_t size)
{
    return addFileSource(new (std::nothrow) ZipFileSystem(name, data, size));
}

}  // namespace driftglow
