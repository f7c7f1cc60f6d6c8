// A resource source backed by one ZIP archive: the central directory is
// read once at construction; each getFile reopens the archive and returns
// the member stored or inflated (raw deflate), checked against its CRC-32.
// Names match without regard to case and with either kind of slash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource/file_system.h"

class FileReader;

// The central directory record's 46 fixed bytes, kept whole.
struct ZipCentralHeader {
    uint8_t bytes[46];

    uint16_t method() const { return u16(10); }
    uint32_t crc32() const { return u32(16); }
    uint32_t compressedSize() const { return u32(20); }
    uint32_t uncompressedSize() const { return u32(24); }
    uint16_t nameLength() const { return u16(28); }
    uint16_t extraLength() const { return u16(30); }
    uint16_t commentLength() const { return u16(32); }
    uint32_t localHeaderOffset() const { return u32(42); }
    uint32_t signature() const { return u32(0); }

private:
    uint16_t u16(int at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    uint32_t u32(int at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
};

class ZipFileSystem : public FileSystem {
public:
    struct Entry {
        std::string name;  // lower case, slashes as stored
        ZipCentralHeader header;
    };

    // Prints "Added zip source: %s\n" whenever the archive could be opened.
    explicit ZipFileSystem(const std::string& archiveName);
    bool isOk() const override { return !broken; }
    DataBuffer* getFile(const std::string& name) override;

    // In archive order.
    const std::vector<Entry>& getDirectory() const { return directory; }

private:
    void readDirectory(const FileReader& file);
    DataBuffer* readEntry(const ZipCentralHeader& header) const;

    std::string archiveName;
    std::vector<Entry> directory;
    bool broken = false;
};

// Registers a ZipFileSystem for the archive; false when it is not ok.
bool addZipSource(const std::string& archiveName);
