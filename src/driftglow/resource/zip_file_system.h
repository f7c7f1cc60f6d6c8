// A resource source backed by one ZIP archive, in a file or in memory: the
// central directory is read once at construction and indexed by name; each
// getFile returns the member stored or inflated (raw deflate), checked
// against its CRC-32. Names match without regard to case and with either
// kind of slash. ZIP64 sizes, offsets and end records are read.
//
// Threads: once constructed, getFile and getDirectory may be called from
// any number of threads at once, for the same member or different ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <driftglow/resource/file_system.h>

namespace driftglow {

class ByteReader;
class MemoryReader;
class NameIndex;

// The central directory record's 46 fixed bytes, kept whole.
struct ZipCentralHeader {
    uint8_t bytes[46];

    uint16_t method() const { return readLe16(bytes + 10); }
    uint32_t crc32() const { return readLe32(bytes + 16); }
    uint32_t compressedSize() const { return readLe32(bytes + 20); }
    uint32_t uncompressedSize() const { return readLe32(bytes + 24); }
    uint16_t nameLength() const { return readLe16(bytes + 28); }
    uint16_t extraLength() const { return readLe16(bytes + 30); }
    uint16_t commentLength() const { return readLe16(bytes + 32); }
    uint32_t localHeaderOffset() const { return readLe32(bytes + 42); }
    uint32_t signature() const { return readLe32(bytes); }

private:
    static uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
    static uint32_t readLe32(const uint8_t* p) { return readLe16(p) | static_cast<uint32_t>(readLe16(p + 2)) << 16; }
};

class ZipFileSystem : public FileSystem {
public:
    struct Entry {
        std::string name;  // lower case, slashes as stored
        ZipCentralHeader header;
        // The header's sizes and offset, or their ZIP64 values where the
        // header holds the 0xFFFFFFFF marker. Not usable when a marker has
        // no ZIP64 value behind it: the member is then refused.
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

    bool isOk() const override { return !broken; }
    DataBuffer* getFile(const std::string& name) override;

    // In archive order.
    const std::vector<Entry>& getDirectory() const { return directory; }

private:
    void readDirectory(const ByteReader& archive);
    void buildIndex();
    const Entry* find(std::string_view key) const;
    DataBuffer* readEntry(const ByteReader& archive, const Entry& entry) const;

    std::string archiveName;
    std::unique_ptr<MemoryReader> memory;  // set for an archive in memory
    std::vector<Entry> directory;
    std::unique_ptr<NameIndex> index;  // keyed: a crafted archive cannot flood it
    bool broken = false;
};

// Registers a ZipFileSystem for the archive; false when it is not ok.
bool addZipSource(const std::string& archiveName);
// The same for an archive in memory that the caller owns and keeps alive
// and unchanged until the process ends.
bool addZipSource(const std::string& name, const void* data, size_t size);

}  // namespace driftglow
