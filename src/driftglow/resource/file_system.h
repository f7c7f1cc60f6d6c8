// The resource-source interface and the folder source.
//
// Threads: openResourceFile calls getFile from whichever threads look files
// up, several at once, so a source of your own must allow that; every
// source of the framework does (Folder, ZipFileSystem, RarFileSystem).
#pragma once

#include <string>

namespace driftglow {

class DataBuffer;

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Whether the source could be set up; addFileSource refuses one that was not.
    virtual bool isOk() const { return false; }
    // A new buffer owned by the caller, or null when the source lacks the
    // name. The name arrives exactly as the caller of openResourceFile wrote it.
    virtual DataBuffer* getFile(const std::string& name) = 0;
};

// A directory on disk. It answers every name (with a buffer that is not ok
// for a missing file), so sources registered after it are never asked.
class Folder : public FileSystem {
public:
    explicit Folder(const std::string& folderPath) : path(folderPath) {}
    bool isOk() const override { return true; }
    DataBuffer* getFile(const std::string& name) override;

private:
    std::string path;
};

}  // namespace driftglow
