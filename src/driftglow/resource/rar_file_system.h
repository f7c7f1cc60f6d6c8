// A resource source backed by one RAR archive: listed once at construction
// to decide whether it is usable; the archive stays open, and a lookup reads
// only the member asked for (a name the listing lacks reads nothing).
//
// Threads: once constructed, getFile and getDirectory may be called from
// any number of threads at once, for the same member or different ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <driftglow/resource/file_system.h>

namespace driftglow {

struct RarEntry {
    std::string name;
    unsigned int size;
};

class RarArchive;

class RarFileSystem : public FileSystem {
public:
    // Not ok when the archive is missing, no RAR archive or has no members.
    explicit RarFileSystem(const std::string& archiveName);
    ~RarFileSystem() override;
    bool isOk() const override { return !broken; }
    // The name is passed on exactly as received.
    DataBuffer* getFile(const std::string& name) override;

    // The members in archive order.
    const std::vector<RarEntry>& getDirectory() const { return directory; }

private:
    std::string archiveName;
    std::vector<RarEntry> directory;
    std::unique_ptr<RarArchive> archive;
    bool broken = false;
};

bool addRarSource(const std::string& archiveName);

}  // namespace driftglow
