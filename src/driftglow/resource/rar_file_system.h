// A resource source backed by one RAR archive: listed once at construction
// to decide whether it is usable; the archive stays open, and a lookup reads
// only the member asked for (a name the listing lacks reads nothing).
//
// Threads: once constructed, getFile may be called from any number of
// threads at once, for the same member or different ones; each call returns
// its own buffer. Lookups in a non-solid archive run side by side, each on a
// reader of its own (a few are kept between lookups); lookups in a solid
// archive, whose members can only be decoded in order, take turns on one
// reader. Construction and destruction are not shared: nothing may look up
// while the source is destroyed.
//
// An archive that changes while the source is open (rewritten in place, cut,
// grown, or another file renamed over its name) is listed again before the
// next lookup (for a rename, the next that starts a millisecond after it),
// which then reads the new archive only; while the new one
// cannot be listed, lookups give null. Bytes of two versions never meet in
// one buffer, nor does one version's member come under another's name.
// getDirectory keeps the listing made at construction.
#pragma once

#include <memory>
#include <mutex>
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
    // The archive as last listed; a lookup holds its own reference, so a new
    // listing never pulls it from under a read.
    std::shared_ptr<RarArchive> current(bool& fresh);

    std::string archiveName;
    std::vector<RarEntry> directory;
    std::mutex mutex;
    std::shared_ptr<RarArchive> archive;
    bool broken = false;
};

bool addRarSource(const std::string& archiveName);

}  // namespace driftglow
