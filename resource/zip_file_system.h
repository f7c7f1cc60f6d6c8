// A resource source backed by one ZIP archive: the central directory is
// read once at construction; each getFile reopens the archive and returns
// the member stored or inflated (raw deflate), checked against its CRC-32.
// Names match without regard to case and with either kind of slash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource/file_system.h"
#include "resource/little_endian.h"

class FileReader;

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
