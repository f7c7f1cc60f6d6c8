// ZIP archives, from a file or from memory. The central directory is found
// and read by internal/zip_directory.h (end record judged by whether its
// directory is there, self-extracting stubs, ZIP64, split archives
// refused); stored names are folded as lookups are (lower case, '\' as
// '/') and indexed by a keyed hash, an exact stored name winning over a
// folded one. Members are stored or compressed with
// deflate, bzip2, LZMA, XZ or Zstandard (internal/zip_methods.h); encrypted
// members and other methods are refused. Sizes from the headers are checked
// against the archive before anything is allocated, the block is never
// larger than the declared size (at most 2 GiB, and at most what the data
// may expand to: zipExpansionAllowed), the local name must agree
// with the central one, and every member is checked by length and CRC-32.
// A file source keeps its archive open (an archive of at most 16 MiB read
// whole, with its directory, as one snapshot), checks before each lookup
// that the file is still the version indexed and indexes it again when
// not.
#include <driftglow/resource/zip_file_system.h>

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
#include <unordered_map>
#include <utility>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/resource/internal/crc32.h>
#include <driftglow/resource/internal/file_identity.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/resource/internal/name_index.h>
#include <driftglow/resource/internal/zip_directory.h>
#include <driftglow/resource/internal/zip_methods.h>
#include <driftglow/resource/resource_lookup.h>

namespace driftglow {

namespace {

constexpr uint32_t localSignature = 0x04034B50;
constexpr size_t localHeaderSize = 30;
constexpr uint16_t flagEncrypted = 0x0001;
constexpr uint16_t flagStrongEncryption = 0x0040;
// A stored member read from the file comes in pieces that stay in the
// cache until their CRC is taken.
constexpr size_t storedPiece = 256 * 1024;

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

// The local name agrees with the central one under the lookup's own rules
// (letter case, either slash): a damaged central name cannot lead a lookup
// to another member's data.
bool sameName(const char* local, std::string_view central)
{
    for (size_t i = 0; i < central.size(); ++i)
        if (foldZipName(local[i]) != central[i])
            return false;
    return true;
}

}  // namespace

// What a lookup and the read of a member need of its entry, in one cache
// line: in an archive of many members, a lookup then touches the index's
// slot and this line, where the entry itself (its name on the heap, its
// fields over two more lines) cost three more misses.
struct alignas(64) ZipHotEntry {
    static constexpr size_t inlineName = 26;
    uint64_t localHeaderOffset;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint32_t crc;
    uint16_t method;
    uint16_t flags;
    uint16_t extraLength;
    uint16_t nameLength;
    bool usable;
    bool otherDisk;
    char name[inlineName];  // folded; the entry's own name when longer
};
static_assert(sizeof(ZipHotEntry) == 64, "one cache line");

struct ZipFileSystem::Version {
    // Tells versions apart for the threads' read windows.
    const uint64_t serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
    static std::atomic<uint64_t> nextSerial;
    std::unique_ptr<FileReader> file;
    // The bytes of an archive in memory, or of a file source's archive of
    // at most 16 MiB (heldLimit), read whole as the version is made: its
    // directory and members then come from one snapshot, and a member in
    // no order costs no read of the file (the system call and the page
    // cache's misses cost more than the rest of a lookup).
    static std::atomic<int64_t> heldLimit;
    struct Release {
        void operator()(uint8_t* block) const { block_pool::release(block); }
    };
    std::unique_ptr<uint8_t, Release> held;
    std::unique_ptr<MemoryReader> memory;
    const ByteReader* reader = nullptr;  // the file (for its checks), or memory
    const ByteReader& bytes() const { return memory ? *memory : *reader; }
    bool opened = false;
    bool broken = false;
    FileIdentity identity;
    int64_t listedAt = 0;  // when the identity was taken (monotonic ns)
    ZipDirectory dir;
    const std::vector<Entry>& directory = dir.entries;
    std::vector<ZipHotEntry> hot;  // by position in directory
    NameIndex names;
    // Keys that several stored names fold to ("dir/a.txt", "dir\a.txt"),
    // by the position the index finds: every position of the key, in
    // archive order, with its stored name.
    std::unordered_map<size_t, std::vector<std::pair<size_t, std::string>>> twins;
    // Its status can tell it from any later version: settled when opened,
    // or its content compared once its file turned current.
    mutable std::atomic<bool> settled{true};
    // Replaced, or its source gone: threads drop their copies of it.
    mutable std::atomic<bool> retired{false};

    void readDirectory(const std::string& archiveName)
    {
        dir = readZipDirectory(bytes(), archiveName);
        broken = dir.broken;
        hot.resize(directory.size());
        for (size_t i = 0; i < directory.size(); ++i) {
            const Entry& e = directory[i];
            ZipHotEntry& h = hot[i];
            h.localHeaderOffset = e.localHeaderOffset;
            h.compressedSize = e.compressedSize;
            h.uncompressedSize = e.uncompressedSize;
            h.crc = e.header.crc32();
            h.method = e.header.method();
            h.flags = e.header.flags();
            h.extraLength = e.header.extraLength();
            h.nameLength = static_cast<uint16_t>(e.name.size());
            h.usable = e.usable;
            h.otherDisk = e.header.diskNumberStart() != 0;
            std::memcpy(h.name, e.name.data(), std::min(e.name.size(), ZipHotEntry::inlineName));
        }
        std::unordered_map<size_t, std::vector<size_t>> repeats;  // by the key's last position so far
        names.build(
            directory.size(), [this](size_t i) { return std::string_view(directory[i].name); },
            [&](size_t earlier, size_t later) {
                std::vector<size_t> group;
                const auto seen = repeats.find(earlier);
                if (seen == repeats.end()) {
                    group.push_back(earlier);
                } else {
                    group = std::move(seen->second);
                    repeats.erase(seen);
                }
                group.push_back(later);
                repeats.emplace(later, std::move(group));
            });
        auto storedName = [this](size_t i) -> const std::string& {
            const auto at = std::lower_bound(dir.storedNames.begin(), dir.storedNames.end(), i,
                                             [](const auto& s, size_t p) { return s.first < p; });
            return at != dir.storedNames.end() && at->first == i ? at->second : directory[i].name;
        };
        for (const auto& [last, group] : repeats) {
            std::vector<std::pair<size_t, std::string>> spelled;
            bool differ = false;
            for (size_t i : group) {
                spelled.emplace_back(i, storedName(i));
                differ = differ || spelled.back().second != spelled.front().second;
            }
            // The same name twice: the index's own answer, the last, stands.
            if (differ)
                twins.emplace(last, std::move(spelled));
        }
        dir.storedNames = {};
    }
    // Whether the directory's bytes are still the ones indexed; unknown
    // out of memory.
    enum class Content { same, changed, unknown };
    Content content() const;
    // The n bytes at offset: in place for an archive in memory, else from
    // the thread's window onto the file or, for large reads and direct
    // ones (from the file as it is now), from scratch. Null when they are
    // not all there (failed tells a read error). hint: how many bytes from
    // offset are likely wanted next (a member's local header and data),
    // fetched with them when the window moves far.
    const uint8_t* bytesAt(uint64_t offset, size_t n, std::unique_ptr<uint8_t[]>& scratch, bool& failed,
                           bool direct, size_t hint = 0) const;
    std::string_view nameAt(size_t i) const
    {
        const ZipHotEntry& h = hot[i];
        return h.nameLength <= ZipHotEntry::inlineName ? std::string_view(h.name, h.nameLength)
                                                       : std::string_view(directory[i].name);
    }
    // The entry for the folded key; among names that fold to it, the last
    // stored exactly as asked, else the last.
    const ZipHotEntry* find(std::string_view key, std::string_view asked) const
    {
        size_t at = names.find(key, [this](size_t i) { return nameAt(i); });
        if (at == NameIndex::npos)
            return nullptr;
        if (!twins.empty()) {
            const auto group = twins.find(at);
            if (group != twins.end())
                for (const auto& [i, stored] : group->second)
                    if (stored == asked)
                        at = i;
        }
        return &hot[at];
    }
    // The member of the entry that key (its folded name) found.
    // direct: from the file as it is now, not the thread's window.
    DataBuffer* read(const ZipHotEntry& entry, std::string_view key, Reason& why, bool direct = false) const;
};

std::atomic<uint64_t> ZipFileSystem::Version::nextSerial{1};
std::atomic<int64_t> ZipFileSystem::Version::heldLimit{int64_t{16} << 20};

void setZipHeldLimitForTesting(int64_t bytes)
{
    ZipFileSystem::Version::heldLimit.store(bytes < 0 ? int64_t{16} << 20 : bytes, std::memory_order_relaxed);
}

ZipFileSystem::Version::Content ZipFileSystem::Version::content() const
{
    const int64_t size = reader->size();
    if (size != identity.size)
        return Content::changed;
    const size_t tailSize = static_cast<size_t>(static_cast<uint64_t>(size) - dir.tailStart);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint64_t>(tailSize, dir.bytes)]);
    if (!bytes)
        return Content::unknown;
    const bool same = reader->readAt(dir.tailStart, bytes.get(), tailSize) == tailSize &&
                      crc32(0, bytes.get(), tailSize) == dir.tailCrc &&
                      reader->readAt(dir.start, bytes.get(), dir.bytes) == dir.bytes &&
                      crc32(0, bytes.get(), dir.bytes) == dir.crc;
    return same ? Content::same : Content::changed;
}

namespace {

// A thread's window onto the archive it read last: small reads that follow
// each other (members in archive order, the same member again) cost one
// read of the file per window. It belongs to one version, whose file was
// checked before the lookup, so its bytes are the file's.
struct ReadWindow {
    static constexpr size_t size = 32768;
    static constexpr size_t page = 4096;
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
                                               bool& failed, bool direct, size_t hint) const
{
    if (memory)
        return memory->view(offset, n);
    if (direct || n > ReadWindow::size / 2) {
        scratch.reset(new (std::nothrow) uint8_t[n]);
        return scratch && file->readAt(offset, scratch.get(), n, &failed) == n ? scratch.get() : nullptr;
    }
    ReadWindow& w = threadWindow();
    if (w.serial != serial || offset < w.start || offset - w.start > w.length || n > w.length - (offset - w.start)) {
        // A read just past the window's bytes (members in archive order),
        // or in an archive no larger than a window, fetches a whole window;
        // one elsewhere (members in no order) what the member likely needs,
        // up to a page: the copy of a whole window for every member would
        // cost more than the rest of the lookup.
        const bool follows = w.serial == serial && offset >= w.start && offset - w.start <= w.length + ReadWindow::size;
        const bool whole = identity.size <= static_cast<int64_t>(ReadWindow::size);
        const size_t want =
            follows || whole ? ReadWindow::size : std::max(n, std::min(hint, ReadWindow::page));
        w.serial = 0;
        w.start = offset;
        w.length = file->readAt(offset, w.bytes, want, &failed);
        w.serial = serial;
        if (n > w.length)
            return nullptr;
    }
    return w.bytes + (offset - w.start);
}

DataBuffer* ZipFileSystem::Version::read(const ZipHotEntry& entry, std::string_view key, Reason& why, bool direct) const
{
    const ByteReader& archive = bytes();
    if (!entry.usable) {
        why.set(entry.otherDisk ? "member starts on another disk" : "ZIP64 marker without its value");
        return nullptr;
    }
    if (entry.flags & (flagEncrypted | flagStrongEncryption)) {
        why.set("member is encrypted");
        return nullptr;
    }
    if (const char* refused = zipMethodRefusal(entry.method)) {
        why.set("member uses %s", refused);
        return nullptr;
    }
    const int64_t signedSize = archive.size();
    const size_t nameLength = entry.nameLength;
    std::unique_ptr<uint8_t[]> scratch;
    bool failed = false;
    // Local extra fields may be longer than the central ones (timestamps).
    const size_t likely = entry.compressedSize < ReadWindow::page
                              ? localHeaderSize + nameLength + entry.extraLength + 128 +
                                    static_cast<size_t>(entry.compressedSize)
                              : 0;
    const uint8_t* local = signedSize < 0 ? nullptr
                                          : bytesAt(entry.localHeaderOffset, localHeaderSize + nameLength, scratch,
                                                    failed, direct, likely);
    if (!local || readLe32(local) != localSignature) {
        why.set(failed ? "read error" : "local header missing");
        return nullptr;
    }
    if (readLe16(local + 26) != nameLength || !sameName(reinterpret_cast<const char*>(local + localHeaderSize), key)) {
        why.set("local name differs from the central one");
        return nullptr;
    }
    const uint64_t size = static_cast<uint64_t>(signedSize);
    uint64_t dataStart;
    const bool placed = checkedAdd(entry.localHeaderOffset, localHeaderSize + nameLength + readLe16(local + 28), dataStart);
    local = nullptr;  // the window may move on
    const uint64_t compressed = entry.compressedSize;
    const uint64_t uncompressed = entry.uncompressedSize;
    // Refuse sizes the archive cannot hold before allocating for them.
    if (!placed || dataStart > size || compressed > size - dataStart) {
        why.set("data runs past the end of the archive");
        return nullptr;
    }
    if (uncompressed > INT_MAX) {
        why.set("member larger than 2 GiB");
        return nullptr;
    }
    const uint16_t method = entry.method;
    if (method == 0 && compressed != uncompressed) {
        why.set("stored sizes disagree");
        return nullptr;
    }
    if (!zipExpansionAllowed(method, compressed, uncompressed)) {
        if (method == 8)
            why.set("declared size beyond what deflate can reach");
        else
            why.set("declared size over %u times the data plus 1 MiB (setZipExpansionRatio)", zipExpansionRatio());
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
    // The CRC is taken while the bytes are still in the cache: as they are
    // copied, or after each piece read.
    uint32_t crc = 0;
    if (length == 0 && inputSize == 0) {
        // An empty member, whatever the method says.
    } else if (method == 0 && !memory && (direct || inputSize > ReadWindow::size / 2)) {
        for (size_t done = 0; done < length;) {
            const size_t piece = std::min(length - done, storedPiece);
            if (archive.readAt(dataStart + done, block + done, piece, &failed) != piece) {
                ok = why.set(failed ? "read error" : "data cut short");
                break;
            }
            crc = crc32(crc, block + done, piece);
            done += piece;
        }
    } else if (const uint8_t* input = bytesAt(dataStart, inputSize, scratch, failed, direct)) {
        if (method == 0)
            crc = copyWithCrc32(block, input, length, 0);
        else if (const char* wrong = decodeZipMember(method, input, inputSize, block, length))
            ok = why.set("%s", wrong);
        else
            crc = crc32(0, block, length);
    } else {
        const bool noMemory = !memory && (direct || inputSize > ReadWindow::size / 2) && !scratch;
        ok = why.set(failed ? "read error" : noMemory ? "out of memory" : "data cut short");
    }
    if (ok && crc != entry.crc)
        ok = why.set("data CRC mismatch");
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    DataBuffer* buffer = new (std::nothrow) DataBuffer(block, static_cast<int>(length));
    if (!buffer) {
        std::free(block);
        why.set("out of memory");
    }
    return buffer;
}

namespace {

std::shared_ptr<ZipFileSystem::Version> openVersion(const std::string& archiveName)
{
    std::shared_ptr<ZipFileSystem::Version> v(new ZipFileSystem::Version);
    v->file = std::make_unique<FileReader>(archiveName);
    v->listedAt = monotonicNanoseconds();
    if (!v->file->isOpen() || !v->identity.readFrom(v->file->descriptor())) {
        v->broken = true;
        return v;
    }
    v->opened = true;
    v->reader = v->file.get();
    if (v->identity.size <= ZipFileSystem::Version::heldLimit.load(std::memory_order_relaxed)) {
        const size_t size = static_cast<size_t>(v->identity.size);
        // Filled in one sweep: huge pages where the kernel gives them, so
        // that members in no order do not miss the TLB at every lookup.
        v->held.reset(static_cast<uint8_t*>(block_pool::allocate(std::max<size_t>(size, 1), block_pool::Fill::Sweep)));
        bool failed = false;
        // Out of memory, or where the file cannot be read whole now (cut
        // meanwhile, a read error), it is read per lookup as a larger one.
        if (v->held && v->file->readAt(0, v->held.get(), size, &failed) == size && !failed)
            v->memory = std::make_unique<MemoryReader>(v->held.get(), size);
        else
            v->held.reset();
    }
    v->readDirectory(archiveName);
    v->settled.store(FileWatch::settled(v->identity, v->listedAt, v->listedAt));
    return v;
}

}  // namespace

// Out of memory, a constructor leaves a source without a version: not ok,
// and every lookup misses.
ZipFileSystem::ZipFileSystem(const std::string& name)
{
    try {
        archiveName = name;
        watch = std::make_unique<FileWatch>(name);
        version = openVersion(archiveName);
        liveSerial.store(version->serial, std::memory_order_release);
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
        liveSerial.store(version->serial, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        version = nullptr;
        postRefusal("ZipFileSystem", name, "out of memory");
        return;
    }
    postMessage(MessageKind::Info, "Added zip source: %s\n", archiveName.c_str());
}

namespace {

// How many versions were retired so far: a thread whose copies saw fewer
// drops those retired at its next lookup.
std::atomic<uint64_t> retirements{0};

void retire(const ZipFileSystem::Version& v)
{
    v.retired.store(true, std::memory_order_release);
    retirements.fetch_add(1, std::memory_order_acq_rel);
}

struct VersionCopies;
thread_local bool copiesAlive = false;  // trivial: still readable while the thread ends
// The thread's copies once made: a plain pointer, read with no guard.
thread_local VersionCopies* madeCopies = nullptr;

// Each thread's copies of the versions it looked up last, one per source:
// a lookup in an archive that has not changed then takes no lock, and
// touches no count shared with other threads on a miss. A copy keeps its
// version alive until the thread's first lookup (in any ZIP source) after
// the version was retired, or until the thread ends.
struct VersionCopies {
    VersionCopies() { copiesAlive = true; }
    ~VersionCopies()
    {
        copiesAlive = false;
        madeCopies = nullptr;
    }
    struct Copy {
        const ZipFileSystem* owner = nullptr;
        uint64_t serial = 0;
        std::shared_ptr<const ZipFileSystem::Version> version;
    };
    static constexpr size_t count = 8;
    Copy copies[count];
    size_t next = 0;  // the copy given to a source without one, in turn
    size_t last = 0;  // the copy used last
    uint64_t seen = 0;  // retirements when the copies were last swept
};

VersionCopies& versionCopies()
{
    thread_local VersionCopies copies;
    madeCopies = &copies;
    return copies;
}

}  // namespace

ZipFileSystem::~ZipFileSystem()
{
    if (version)
        retire(*version);
    if (copiesAlive)
        for (auto& c : versionCopies().copies)
            if (c.owner == this)
                c = VersionCopies::Copy();
}

inline const ZipFileSystem::Version* ZipFileSystem::latest() const
{
    // The source asked last first: one source looked up over and over.
    if (const VersionCopies* all = madeCopies) {
        const VersionCopies::Copy& c = all->copies[all->last];
        if (c.owner == this && c.serial == liveSerial.load(std::memory_order_acquire) &&
            all->seen == retirements.load(std::memory_order_acquire))
            return c.version.get();
    }
    return renewCopy();
}

const ZipFileSystem::Version* ZipFileSystem::renewCopy() const
{
    VersionCopies& all = versionCopies();
    const uint64_t retired = retirements.load(std::memory_order_acquire);
    if (all.seen != retired) {
        for (auto& c : all.copies)
            if (c.version && c.version->retired.load(std::memory_order_acquire))
                c = VersionCopies::Copy();
        all.seen = retired;
    }
    const uint64_t live = liveSerial.load(std::memory_order_acquire);
    VersionCopies::Copy* mine = nullptr;
    for (auto& c : all.copies)
        if (c.owner == this) {
            if (c.serial == live) {
                all.last = static_cast<size_t>(&c - all.copies);
                return c.version.get();
            }
            mine = &c;
            break;
        }
    if (!mine) {
        mine = &all.copies[all.next];
        all.next = (all.next + 1) % VersionCopies::count;
    }
    all.last = static_cast<size_t>(mine - all.copies);
    std::lock_guard<std::mutex> hold(versionLock);
    mine->owner = this;
    mine->version = version;
    mine->serial = version ? version->serial : 0;
    return mine->version.get();
}

std::shared_ptr<const ZipFileSystem::Version> ZipFileSystem::current() const
{
    latest();
    const VersionCopies& all = versionCopies();
    return all.copies[all.last].version;  // latest() left it there
}

bool ZipFileSystem::isOk() const
{
    const std::shared_ptr<const Version> v = current();
    return v && !v->broken;
}

std::vector<ZipFileSystem::Entry> ZipFileSystem::getDirectory() const
try {
    const std::shared_ptr<const Version> v = current();
    return v ? v->directory : std::vector<Entry>();
} catch (const std::bad_alloc&) {
    postRefusal("ZipFileSystem", archiveName, "out of memory for a copy of the directory");
    return std::vector<Entry>();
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
    liveSerial.store(fresh->serial, std::memory_order_release);
    retire(*seen);
    return fresh;
}

std::shared_ptr<const ZipFileSystem::Version> ZipFileSystem::checked(bool& unsettled)
{
    std::shared_ptr<const Version> v = current();
    unsettled = false;
    // A version indexed just after a write is unsettled from the start.
    const auto again = [&] {
        v = reindex(v);
        unsettled = v->opened && !v->settled.load(std::memory_order_acquire);
        return v;
    };
    if (!v->opened)
        return watch->nameExists() ? again() : v;
    switch (watch->check(v->file->descriptor(), v->identity, v->listedAt)) {
    case FileWatch::State::changed:
        return again();
    case FileWatch::State::unsettled:
        unsettled = true;
        return v;
    case FileWatch::State::current:
        break;
    }
    // A rewrite while it was unsettled may have left the status as it was:
    // the content is compared once, now that no later one can.
    if (!v->settled.load(std::memory_order_acquire)) {
        const Version::Content c = v->content();
        if (c == Version::Content::changed)
            return again();
        if (c == Version::Content::unknown) {
            unsettled = true;  // compared at a later lookup
            return v;
        }
        v->settled.store(true, std::memory_order_release);
    }
    return v;
}

DataBuffer* ZipFileSystem::getFile(const std::string& name)
try {
    // No member's name is longer, so the key fits a fixed buffer.
    if (name.size() > zipMaxNameLength || liveSerial.load(std::memory_order_relaxed) == 0)
        return nullptr;
    char folded[zipMaxNameLength];
    foldZipName(name.data(), name.size(), folded);
    const std::string_view key(folded, name.size());
    if (inMemory) {
        // Never replaced once made.
        const Version* v = version.get();
        const ZipHotEntry* entry = v->find(key, name);
        if (!entry)
            return nullptr;
        if (v->broken) {
            postRefusal("ZipFileSystem", name, "the archive's directory is damaged");
            return nullptr;
        }
        Reason why;
        DataBuffer* b = v->read(*entry, key, why);
        if (!b)
            postRefusal("ZipFileSystem", name, "%s", why.text);
        return b;
    }
    // A miss costs less than the file's status: it is answered from the
    // index when the status was read within the clock's tick (not from one
    // that a read error cut short).
    if (monotonicNanoseconds() - watch->lastUnchanged() < 1000000) {
        const Version* v = latest();
        const ZipHotEntry* entry = v->opened ? v->find(key, name) : nullptr;
        if (v->opened && !v->broken && !entry)
            return nullptr;
        // A held member's first bytes are fetched while the file's status
        // is read.
        if (entry && v->memory)
            if (const uint8_t* local = v->memory->view(entry->localHeaderOffset, 1))
                __builtin_prefetch(local);
    }
    // A thread's window is made by its first lookup, whichever path that
    // takes: its memory is the thread's for good, not a later lookup's.
    threadWindow();
    Reason why;
    // A read that fails where the file changed meanwhile is made again from
    // the new version; the member is refused only when the file is still
    // the one it was read from. While the status cannot tell, a member is
    // read from the file as it is now and checked by its CRC as always; the
    // directory's bytes are compared only where the index may be behind
    // (a miss, at most once a tick; a member refused).
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool unsettled = false;
        const std::shared_ptr<const Version> v = checked(unsettled);
        const ZipHotEntry* entry = v->opened ? v->find(key, name) : nullptr;
        if (!entry || v->broken) {
            if (unsettled && v->content() == Version::Content::changed) {
                reindex(v);
                continue;
            }
            if (entry)
                postRefusal("ZipFileSystem", name, "the archive's directory is damaged");
            return nullptr;
        }
        if (DataBuffer* b = v->read(*entry, key, why, unsettled))
            return b;
        bool stillUnsettled = false;
        if (checked(stillUnsettled) != v)
            continue;
        if ((unsettled || stillUnsettled) && v->content() == Version::Content::changed) {
            reindex(v);
            continue;
        }
        postRefusal("ZipFileSystem", name, "%s", why.text);
        return nullptr;
    }
    postRefusal("ZipFileSystem", name, "archive kept changing while the member was read");
    return nullptr;
} catch (const std::bad_alloc&) {
    postRefusal("ZipFileSystem", name, "out of memory");
    return nullptr;
}

// The constructors take out-of-memory themselves: nothrow covers the object.

bool addZipSource(const std::string& archiveName)
{
    return addFileSource(new (std::nothrow) ZipFileSystem(archiveName), archiveName);
}

bool addZipSource(const std::string& name, const void* data, size_t size)
{
    return addFileSource(new (std::nothrow) ZipFileSystem(name, data, size), name);
}

}  // namespace driftglow
