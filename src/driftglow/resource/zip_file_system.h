// A resource source backed by one ZIP archive, in a file or in memory: the
// central directory is read once and indexed by name; each getFile returns
// the member, decoded by its method, checked against its CRC-32. Names
// match without regard to case and with either kind of slash; of several
// members that match a name so, the one stored exactly as asked wins, else
// the last in archive order. A source that is not ok serves no member.
//
// Threads: after construction, getFile, isOk and getDirectory may be called
// from any number of threads at once, on file and memory sources alike.
// Lookups do not wait for each other, except for the one that finds the
// archive changed and reads its directory again (below), which the others
// wait for while it does.
//
// A file source keeps the archive open; one of at most 16 MiB it reads
// whole as it indexes it, and serves from those bytes. Before each lookup that finds its
// name it checks that the open file is still the version it indexed (size,
// modification and change times; while those are too recent to tell
// versions apart, also the bytes of the directory), and that the name still
// names that file: at once when the file lost its last name (renamed over,
// removed), else once per tick of the kernel's coarse clock (4 ms here), as
// that check costs more than reading a small member. On a change it
// indexes the archive again and answers from the new index. A member comes
// from one version only: a read that fails where the file has changed
// meanwhile is made again from the new version. A lookup that misses is
// answered from the index when the file was found unchanged within the same
// tick, so a name that a change adds may go unfound for that long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <driftglow/resource/file_system.h>

namespace driftglow {

class FileWatch;

// The central directory record's 46 fixed bytes, kept whole.
struct ZipCentralHeader {
    uint8_t bytes[46];

    uint16_t flags() const { return readLe16(bytes + 8); }
    uint16_t method() const { return readLe16(bytes + 10); }
    uint32_t crc32() const { return readLe32(bytes + 16); }
    uint32_t compressedSize() const { return readLe32(bytes + 20); }
    uint32_t uncompressedSize() const { return readLe32(bytes + 24); }
    uint16_t nameLength() const { return readLe16(bytes + 28); }
    uint16_t extraLength() const { return readLe16(bytes + 30); }
    uint16_t commentLength() const { return readLe16(bytes + 32); }
    uint16_t diskNumberStart() const { return readLe16(bytes + 34); }
    uint32_t localHeaderOffset() const { return readLe32(bytes + 42); }
    uint32_t signature() const { return readLe32(bytes); }

private:
    static uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
    static uint32_t readLe32(const uint8_t* p) { return readLe16(p) | static_cast<uint32_t>(readLe16(p + 2)) << 16; }
};

class ZipFileSystem : public FileSystem {
public:
    struct Entry {
        std::string name;  // folded as lookups are: lower case, '\' as '/'
        ZipCentralHeader header;
        // The header's sizes and offset, or their ZIP64 values where the
        // header holds the 0xFFFFFFFF marker; the offset is from the start
        // of the file (moved by the length of anything in front of the
        // archive). Not usable when a marker has no ZIP64 value behind it
        // or the member starts on another disk: the member is then refused.
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t localHeaderOffset = 0;
        bool usable = true;
    };

    // Prints "Added zip source: %s\n" whenever the archive could be opened.
    explicit ZipFileSystem(const std::string& archiveName);
    // An archive held in memory that the caller owns: the block must stay
    // alive and unchanged for as long as the source is used (for a
    // registered source, until the process ends). The name serves the
    // message only. Always counts as opened.
    ZipFileSystem(const std::string& name, const void* data, size_t size);
    ~ZipFileSystem() override;
    ZipFileSystem(const ZipFileSystem&) = delete;
    ZipFileSystem& operator=(const ZipFileSystem&) = delete;

    // False when the archive could not be opened or its directory is
    // damaged or names another disk; for a file source, as last indexed.
    bool isOk() const override;
    DataBuffer* getFile(const std::string& name) override;

    // A copy of the directory as last indexed, in archive order. Out of
    // memory for the copy, it is empty and the refusal is posted.
    std::vector<Entry> getDirectory() const;

    struct Version;  // one indexed state of the archive

private:
    std::shared_ptr<const Version> current() const;
    // Indexes the archive again unless another thread already replaced
    // seen; returns the version to use.
    std::shared_ptr<const Version> reindex(const std::shared_ptr<const Version>& seen);
    // For a file source: the version that matches the file now; unsettled
    // when a rewrite of the same size could still hide in its status.
    std::shared_ptr<const Version> checked(bool& unsettled);

    std::string archiveName;
    bool inMemory = false;
    std::unique_ptr<FileWatch> watch;  // for a file source
    mutable std::mutex versionLock;  // guards version (the pointer, not what it points to)
    std::mutex reindexLock;
    std::shared_ptr<const Version> version;
};

// How far a compressed member may expand: a member whose declared size is
// more than ratio times its data plus 1 MiB is refused before its block is
// allocated ("declared size over 1032 times the data plus 1 MiB
// (setZipExpansionRatio)"), so a few hundred bytes of bzip2 cannot claim
// half a gigabyte. The default is deflate's own limit, 1032:1, which holds
// every member written by a deflate encoder and most others; a program
// whose archives hold data that bzip2, LZMA, XZ or Zstandard squeeze
// further (large runs of one byte) raises it before those reads. Deflate
// members are always held to 1032:1, beyond which deflate cannot reach.
// Thread-safe; a read already running keeps the ratio it started with.
constexpr uint32_t defaultZipExpansionRatio = 1032;
void setZipExpansionRatio(uint32_t ratio);  // 0 counts as 1
uint32_t zipExpansionRatio();

// Registers a ZipFileSystem for the archive; false when it is not ok.
bool addZipSource(const std::string& archiveName);
// The same for an archive in memory that the caller owns and keeps alive
// and unchanged until the process ends.
bool addZipSource(const std::string& name, const void* data, size_t size);

}  // namespace driftglow
