#include <driftglow/resource/resource_lookup.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include <driftglow/core/internal/load_scope.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/file_system.h>
#include <driftglow/resource/internal/file_reader.h>

namespace driftglow {

namespace {

std::atomic<ResourceLookupHook> lookupHook{nullptr};

// A source and the name it was registered under (the folder's path, the
// archive's name; "" for a source of the program's own), which refusals
// name and removal finds it by.
struct Registered {
    FileSystem* source;
    std::string name;
};

// The list stays reachable until the process ends, and the sources in it
// with it; only removeFileSource destroys one. Lookups share the lock for
// the whole walk, getFile calls included, so a registration or a removal
// waits for the walks under way and never changes the list beneath one:
// a source is deleted only once no lookup can still be in it. Lookups
// never wait for each other.
//
// glibc's reader-writer lock prefers readers, so threads that look files up
// without pause kept a removal waiting for minutes on two cores. A writer
// therefore first closes a turnstile that new walks pass through; a walk
// nested in another on the same thread (a message handler that looks a file
// up) does not, since the writer is waiting for its outer walk to end.
class SourcesLock {
public:
    void lock_shared()
    {
        if (depth == 0 && writersWaiting.load(std::memory_order_acquire) > 0)
            std::lock_guard<std::mutex> pass(turnstile);
        rw.lock_shared();
        ++depth;
    }
    void unlock_shared()
    {
        --depth;
        rw.unlock_shared();
    }
    void lock()
    {
        writersWaiting.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard<std::mutex> closed(turnstile);
        rw.lock();
        writersWaiting.fetch_sub(1, std::memory_order_acq_rel);
    }
    void unlock() { rw.unlock(); }

private:
    std::shared_mutex rw;
    std::mutex turnstile;
    std::atomic<int> writersWaiting{0};
    static thread_local int depth;  // walks this thread is inside
};

thread_local int SourcesLock::depth = 0;

struct Sources {
    SourcesLock lock;
    std::vector<Registered> list;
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

DataBuffer* askSources(const char* name, LoadScope& scope)
{
    Sources& s = sources();
    std::shared_lock<SourcesLock> guard(s.lock);
    for (const Registered& r : s.list) {
        // Refusals the source posts from here name it.
        scope.setSource(r.name.c_str());
        if (DataBuffer* buffer = r.source->getFile(name))
            return buffer;
    }
    scope.setSource(nullptr);
    return nullptr;
}

bool removeWhere(const std::function<bool(const Registered&)>& match)
{
    FileSystem* removed = nullptr;
    {
        Sources& s = sources();
        std::unique_lock<SourcesLock> guard(s.lock);
        const auto it = std::find_if(s.list.begin(), s.list.end(), match);
        if (it == s.list.end())
            return false;
        removed = it->source;
        s.list.erase(it);
    }
    // No lookup is in it: they all hold the lock while they use a source.
    delete removed;
    return true;
}

}  // namespace

void setResourceLookupHook(ResourceLookupHook hook) { lookupHook.store(hook); }

DataBuffer* openResourceFile(const char* name)
{
    LoadScope scope(LoadScope::Kind::Lookup, name);
    DataBuffer* buffer = nullptr;
    // Out of memory anywhere in a lookup, the file is not had: null.
    try {
        if (const ResourceLookupHook hook = lookupHook.load())
            hook();
        if (!name) {
            scope.finish(LoadStatus::InvalidRequest);
            return nullptr;
        }
        // Disk first. A name that opens is there, so the usual hit costs no
        // separate look (stat) at the name; only an open that fails for some
        // other reason than a missing name asks whether it exists.
        std::string path = normalizeSeparators(name);
        const FileReader file(path);
        const int error = file.openError();
        if (error == 0 || (error != ENOENT && error != ENOTDIR && fileExists(path.c_str()))) {
            buffer = new DataBuffer;
            buffer->fileName = std::move(path);
            buffer->readWhole(file);
        } else {
            buffer = askSources(name, scope);
        }
    } catch (const std::bad_alloc&) {
        scope.mark(LoadStatus::OutOfMemory);
    }
    if (buffer && buffer->isOk())
        scope.finish(LoadStatus::Loaded);
    else if (buffer)
        // A folder answers for every name: what it lacks is not found.
        scope.finish(fileExists(buffer->getFileName().c_str()) ? LoadStatus::Unreadable : LoadStatus::NotFound);
    else
        // A source that refused the member it has said why.
        scope.finish(scope.hasReason() ? LoadStatus::Unreadable : LoadStatus::NotFound);
    return buffer;
}

bool addFileSource(FileSystem* source) { return addFileSource(source, std::string()); }

bool addFileSource(FileSystem* source, const std::string& name)
{
    if (!source)
        return false;
    if (!source->isOk()) {
        delete source;
        return false;
    }
    Sources& s = sources();
    try {
        Registered entry{source, name};
        std::unique_lock<SourcesLock> guard(s.lock);
        s.list.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        delete source;
        return false;
    }
    return true;
}

bool removeFileSource(FileSystem* source)
{
    return source && removeWhere([source](const Registered& r) { return r.source == source; });
}

bool removeFileSource(const std::string& name)
try {
    // A source registered without a name has none to be found by.
    return !name.empty() && removeWhere([&name](const Registered& r) { return r.name == name; });
} catch (const std::bad_alloc&) {
    return false;
}

void resetFileSourcesForTesting()
{
    Sources& s = sources();
    std::unique_lock<SourcesLock> guard(s.lock);
    for (const Registered& r : s.list)
        delete r.source;
    s.list.clear();
}

bool addFolderSource(const std::string& path)
try {
    return addFileSource(new (std::nothrow) Folder(path), path);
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
