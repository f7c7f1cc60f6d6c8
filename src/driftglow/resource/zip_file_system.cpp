// ZIP archives, from a file or from memory. The central directory is found
// and read by internal/zip_directory.h (end record judged by whether its
// directory is there, self-extracting stubs, ZIP64, split archives
// refused); stored names are folded as lookups are (lower case, '\' as
// '/') and indexed by a keyed hash. Members are stored or compressed with
// deflate, bzip2, LZMA, XZ or Zstandard (internal/zip_methods.h); encrypted
// members and other methods are refused. Sizes from the headers are checked
// against the archive before anything is allocated, the block is never
// larger than the declared size (at most 2 GiB), the local name must agree
// with the central one, and every member is checked by length and CRC-32.
// A file source keeps its archive open, checks before each lookup that the
// file is still the version indexed and indexes it again when not.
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
#include <driftglow/resource/internal/zip_directory.h>
#include <driftglow/resource/internal/zip_methods.h>
#include <driftglow/resource/resource_lookup.h>

namespace driftglow {

namespace {

constexpr uint32_t localSignature = 0x04034B50;
constexpr size_t localHeaderSize = 30;
// Deflate produces at most 258 bytes per two bits of input.
constexpr uint64_t maxDeflateRatio = 1032;
constexpr uint16_t flagEncrypted = 0x0001;
constexpr uint16_t flagStrongEncryption = 0x0040;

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
bool sameName(const char* local, const std::string& central)
{
    for (size_t i = 0; i < central.size(); ++i)
        if (foldZipName(local[i]) != central[i])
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
    ZipDirectory dir;
    const std::vector<Entry>& directory = dir.entries;
    NameIndex names;
    mutable std::atomic<bool> settled{true};

    void readDirectory(const std::string& archiveName)
    {
        dir = readZipDirectory(*reader, archiveName);
        broken = dir.broken;
        names.build(directory.size(), [this](size_t i) { return std::string_view(directory[i].name); });
    }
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

bool ZipFileSystem::Version::contentUnchanged() const
{
    const int64_t size = reader->size();
    if (size != identity.size)
        return false;
    const size_t tailSize = static_cast<size_t>(static_cast<uint64_t>(size) - dir.tailStart);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint64_t>(tailSize, dir.bytes)]);
    return bytes && reader->readAt(dir.tailStart, bytes.get(), tailSize) == tailSize &&
           libdeflate_crc32(0, bytes.get(), tailSize) == dir.tailCrc &&
           reader->readAt(dir.start, bytes.get(), dir.bytes) == dir.bytes &&
           libdeflate_crc32(0, bytes.get(), dir.bytes) == dir.crc;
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

namespace {

// Checks of the folder, and misses, wait at least this long after the last
// check; the coarse clock moves in ticks (4 ms here), so in effect a tick.
constexpr int64_t millisecond = 1000000;

// The coarse clock, read without a system call, in nanoseconds.
int64_t monotonicNow()
{
    struct timespec coarse;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    return static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
}

}  // namespace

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
    const int64_t at = monotonicNow();
    int64_t last = folderChecked.load(std::memory_order_relaxed);
    if (now.links == 0 ||
        (at - last >= millisecond && folderChecked.compare_exchange_strong(last, at, std::memory_order_relaxed))) {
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
    statusChecked.store(at, std::memory_order_relaxed);
    return v;
}

DataBuffer* ZipFileSystem::getFile(const std::string& name)
try {
    // No member's name is longer, so the key fits a fixed buffer.
    if (name.size() > zipMaxNameLength || !current())
        return nullptr;
    char folded[zipMaxNameLength];
    for (size_t i = 0; i < name.size(); ++i)
        folded[i] = foldZipName(name[i]);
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
    // A miss costs less than the file's status: it is answered from the
    // index when the status was read within the clock's tick.
    if (monotonicNow() - statusChecked.load(std::memory_order_relaxed) < millisecond) {
        std::lock_guard<std::mutex> hold(versionLock);
        if (version->opened && !version->find(key))
            return nullptr;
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

bool addZipSource(const std::string& archiveName)
{
    return addFileSource(new (std::nothrow) ZipFileSystem(archiveName), archiveName);
}

bool addZipSource(const std::string& name, const void* data, size_t size)
{
    return addFileSource(new (std::nothrow) ZipFileSystem(name, data, size), name);
}

}  // namespace driftglow
