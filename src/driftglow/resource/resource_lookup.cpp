#include <driftglow/resource/resource_lookup.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/file_system.h>
#include <driftglow/resource/internal/file_reader.h>

namespace driftglow {

namespace {

std::atomic<ResourceLookupHook> lookupHook{nullptr};

// The registry owns its sources, which live until the process ends and are
// never destroyed; the list itself stays too, so they remain reachable.
// Lookups share the lock for the whole walk, getFile calls included, so a
// registration waits for the walks under way and never moves the list
// beneath one. Lookups never wait for each other.
struct Sources {
    std::shared_mutex lock;
    std::vector<FileSystem*> list;
};

Sources& sources()
{
    static auto* s = new Sources;
    return *s;
}

bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

size_t lastSeparator(const std::string& fileName)
{
    const auto it = std::find_if(fileName.rbegin(), fileName.rend(), isSeparator);
    return it == fileName.rend() ? std::string::npos : static_cast<size_t>(fileName.rend() - it - 1);
}

}  // namespace

void setResourceLookupHook(ResourceLookupHook hook) { lookupHook.store(hook); }

// Out of memory anywhere in a lookup, the file is not had: null.
DataBuffer* openResourceFile(const char* name)
try {
    if (const ResourceLookupHook hook = lookupHook.load())
        hook();
    if (!name)
        return nullptr;
    // Disk first. A name that opens is there, so the usual hit costs no
    // separate look (stat) at the name; only an open that fails for some
    // other reason than a missing name asks whether it exists.
    {
        std::string path = normalizeSeparators(name);
        const FileReader file(path);
        const int error = file.openError();
        if (error == 0 || (error != ENOENT && error != ENOTDIR && fileExists(path.c_str()))) {
            DataBuffer* buffer = new (std::nothrow) DataBuffer;
            if (!buffer)
                return nullptr;
            buffer->fileName = std::move(path);
            buffer->readWhole(file);
            return buffer;
        }
    }
    Sources& s = sources();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    for (FileSystem* source : s.list)
        if (DataBuffer* buffer = source->getFile(name))
            return buffer;
    return nullptr;
} catch (const std::bad_alloc&) {
    return nullptr;
}

bool addFileSource(FileSystem* source)
{
    if (!source)
        return false;
    if (!source->isOk()) {
        delete source;
        return false;
    }
    Sources& s = sources();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    try {
        s.list.push_back(source);
    } catch (const std::bad_alloc&) {
        delete source;
        return false;
    }
    return true;
}

void resetFileSourcesForTesting()
{
    Sources& s = sources();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    for (FileSystem* source : s.list)
        delete source;
    s.list.clear();
}

bool addFolderSource(const std::string& path)
try {
    return addFileSource(new (std::nothrow) Folder(path));
} catch (const std::bad_alloc&) {
    return false;
}

bool fileExists(const char* name)
{
    struct stat st;
    return name && ::stat(name, &st) == 0;
}

std::string normalizeSeparators(const std::string& name)
{
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string buildFileName(const std::string& path, const std::string& name)
{
    if (path.empty())
        return name;
    std::string s = path;
    if (!isSeparator(s.back()))
        s += '/';
    s += name;
    return normalizeSeparators(s);
}

std::string getFilePath(const std::string& fileName)
{
    const size_t i = lastSeparator(fileName);
    return i == std::string::npos ? std::string() : fileName.substr(0, i + 1);
}

std::string getFileName(const std::string& fileName)
{
    const size_t i = lastSeparator(fileName);
    return i == std::string::npos ? fileName : fileName.substr(i + 1);
}

std::string getFileNameWithoutExtension(const std::string& fileName)
{
    const std::string name = getFileName(fileName);
    return name.substr(0, name.find('.'));
}

DataBuffer* Folder::getFile(const std::string& name)
try {
    return new DataBuffer(buildFileName(path, name));
} catch (const std::bad_alloc&) {
    return nullptr;
}

}  // namespace driftglow
