// The central directory of a ZIP archive. The end record is searched in
// the last 65557 bytes (the longest comment plus the record); a comment may
// hold the signature, so each candidate is judged by whether its central
// directory is really there: a central record at the stated offset, and
// the records running exactly up to the end record with the stated count.
// The nearest candidate that passes wins; failing that, the nearest whose
// directory at least starts where it says, then one whose comment reaches
// the end of the file. A ZIP64 locator right before the end record leads
// to the ZIP64 end record. Where the end record's position minus the
// directory's size holds a directory other than the one at the stated
// offset, something was put in front of the archive (a self-extracting
// stub) without moving its offsets: that shift is applied to every offset,
// as unzip, Python, bsdtar and Go do. That reading comes first even when
// the stated offset holds records too (a stub may carry a directory of its
// own); the stated one is taken only when the shifted one is not whole. An end record that names another disk is a piece of a split archive
// and refused whole. The records are read in one piece, one by one while
// the signature matches; the count and size fields only judge candidates.
#include <driftglow/resource/internal/zip_directory.h>

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/internal/little_endian.h>

namespace driftglow {

namespace {

constexpr uint32_t endSignature = 0x06054B50;
constexpr uint32_t zip64EndSignature = 0x06064B50;
constexpr uint32_t zip64LocatorSignature = 0x07064B50;
constexpr uint32_t centralSignature = 0x02014B50;
constexpr size_t endRecordSize = 22;
constexpr size_t zip64EndSize = 56;
constexpr size_t zip64LocatorSize = 20;
constexpr size_t centralHeaderSize = 46;
constexpr size_t maxCommentLength = 65535;
constexpr uint16_t zip64ExtraTag = 0x0001;
constexpr uint32_t marker32 = 0xFFFFFFFF;
constexpr size_t firstDirectoryRead = 65536;

uint64_t readLe64(const uint8_t* p) { return readLe32(p) | uint64_t{readLe32(p + 4)} << 32; }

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
// where the end record's position minus the directory's size says, or
// where its offset says. Where both hold one (a stub in front that carries
// a directory of its own at the stated offset), both readings are added,
// the one the position implies first: the offsets of a prefixed archive
// point into the stub, its records do not.
void judge(const ByteReader& archive, uint64_t fileSize, uint64_t position, const uint8_t* r,
           std::vector<EndRecord>& out)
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
    if (!readZip64End(archive, end, needed)) {
        out.push_back(end);
        return;
    }
    const uint64_t bound = end.directoryBound;
    if (end.entryCount == 0 && end.directorySize == 0) {
        end.tier = end.directoryOffset == bound ? 1 : 0;
        out.push_back(end);
        return;
    }
    const bool stated = centralAt(archive, end.directoryOffset, bound);
    uint64_t implied;
    if (checkedSub(bound, end.directorySize, implied) && implied > end.directoryOffset &&
        centralAt(archive, implied, bound)) {
        EndRecord shifted = end;
        shifted.shift = implied - end.directoryOffset;
        shifted.tier = 1;
        out.push_back(shifted);
    }
    end.tier = stated ? 1 : 0;
    if (stated || out.empty() || out.back().position != position)
        out.push_back(end);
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
    std::vector<std::pair<size_t, std::string>> storedNames;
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
        if (h.signature() != centralSignature || h.nameLength() > zipMaxNameLength || nameEnd > span) {
            out.damaged = true;
            break;
        }
        // The extra field counts as far as it lies before the bound.
        const uint64_t extraEnd = std::min(span, nameEnd + h.extraLength());
        if (!bytes.ensure(extraEnd))
            break;
        entry.name.assign(reinterpret_cast<const char*>(bytes.at(at + centralHeaderSize)), h.nameLength());
        const char* stored = reinterpret_cast<const char*>(bytes.at(at + centralHeaderSize));
        bool folds = false;
        for (char& c : entry.name)
            folds = (c = foldZipName(c)) != *stored++ || folds;
        if (folds)
            out.storedNames.emplace_back(out.entries.size(), std::string(stored - h.nameLength(), h.nameLength()));
        applyZip64Extra(entry, bytes.at(nameEnd), static_cast<size_t>(extraEnd - nameEnd));
        if (!checkedAdd(entry.localHeaderOffset, end.shift, entry.localHeaderOffset))
            entry.usable = false;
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

}  // namespace

ZipDirectory readZipDirectory(const ByteReader& archive, const std::string& archiveName)
{
    ZipDirectory out;
    const int64_t signedSize = archive.size();
    if (signedSize < static_cast<int64_t>(endRecordSize))
        return out;
    const uint64_t size = static_cast<uint64_t>(signedSize);
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, maxCommentLength + endRecordSize));
    out.tailStart = size - tailSize;
    std::vector<uint8_t> tail(tailSize);
    bool failed = false;
    if (archive.readAt(out.tailStart, tail.data(), tailSize, &failed) != tailSize) {
        if (failed) {
            postRefusal("ZipFileSystem", archiveName, "read error in the end of the archive");
            out.broken = true;
        }
        return out;
    }
    out.tailCrc = libdeflate_crc32(0, tail.data(), tailSize);

    std::vector<EndRecord> candidates;
    for (size_t i = tailSize - endRecordSize + 1; i-- > 0;)
        if (readLe32(tail.data() + i) == endSignature)
            judge(archive, size, out.tailStart + i, tail.data() + i, candidates);
    if (candidates.empty())
        return out;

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
        out.broken = true;
        return out;
    }
    if (records.readFailed) {
        postRefusal("ZipFileSystem", archiveName, "read error in the central directory");
        out.broken = true;
        return out;
    }
    if (records.damaged) {
        if (records.entries.empty() && chosen->directoryOffset + chosen->shift > chosen->directoryBound)
            postRefusal("ZipFileSystem", archiveName, "central directory offset past the end record");
        else
            postRefusal("ZipFileSystem", archiveName, "central directory record %zu damaged",
                        records.entries.size() + 1);
        out.broken = true;
    }
    out.entries = std::move(records.entries);
    out.storedNames = std::move(records.storedNames);
    out.start = chosen->directoryOffset + chosen->shift;
    out.bytes = records.bytesRead;
    out.crc = records.crc;
    return out;
}

}  // namespace driftglow
