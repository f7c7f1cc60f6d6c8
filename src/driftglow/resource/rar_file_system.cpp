#include <driftglow/resource/rar_file_system.h>

#include <climits>
#include <cstdlib>
#include <new>

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/rar_extract.h>
#include <driftglow/resource/resource_lookup.h>

namespace driftglow {

RarFileSystem::RarFileSystem(const std::string& name)
{
    try {
        archiveName = name;
        archive = RarArchive::open(name);
        if (!archive) {
            broken = true;
            return;
        }
        directory.reserve(archive->members().size());
        // A size that does not fit is listed as 0: with 32-bit unsigned, 4294967295 is kept and
        // 4294967296 becomes 0.
        for (const RarArchive::Member& m : archive->members())
            directory.push_back({m.name, m.size <= UINT_MAX ? static_cast<unsigned>(m.size) : 0});
    } catch (const std::bad_alloc&) {
        // Out of memory: not ok, and nothing half listed.
        broken = true;
        archive = nullptr;
        directory.clear();
        postRefusal("RarFileSystem", name, "out of memory");
    }
}

RarFileSystem::~RarFileSystem() = default;

std::shared_ptr<RarArchive> RarFileSystem::current(bool& fresh)
{
    std::shared_ptr<RarArchive> listed;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        listed = archive;
    }
    // While unsettled a lookup in a non-solid archive reads fresh: one
    // member's worth. A solid one keeps its reader and what it kept, every
    // member checked whole against the listing, until the listing is
    // compared once it settles: a fresh reader would unpack from the top.
    RarArchive::State state = listed ? listed->state() : RarArchive::State::changed;
    if (state == RarArchive::State::changed) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (archive == listed) {
            // Another thread may have listed it again meanwhile; else do it here.
            if (listed)
                postRefusal("RarFileSystem", archiveName, "changed since it was listed; listing it again");
            archive = RarArchive::open(archiveName);
        }
        listed = archive;
        state = RarArchive::State::unsettled;  // a new listing of a file just written is unsettled too
    }
    fresh = listed && state == RarArchive::State::unsettled && !listed->solid();
    return listed;
}

DataBuffer* RarFileSystem::getFile(const std::string& name)
try {
    if (broken)
        return nullptr;
    bool fresh = false;
    const std::shared_ptr<RarArchive> archive = current(fresh);
    if (!archive)
        return nullptr;
    const long index = archive->find(name);
    unsigned char* block = nullptr;
    unsigned long size = 0;
    if (index < 0 || !archive->extract(static_cast<size_t>(index), &block, &size, fresh))
        return nullptr;
    DataBuffer* buffer = new (std::nothrow) DataBuffer(block, static_cast<int>(size));
    if (!buffer) {
        std::free(block);
        postRefusal("RarFileSystem", name, "out of memory");
    }
    return buffer;
} catch (const std::bad_alloc&) {
    postRefusal("RarFileSystem", name, "out of memory");
    return nullptr;
}

bool addRarSource(const std::string& archiveName)
{
    return addFileSource(new (std::nothrow) RarFileSystem(archiveName), archiveName);
}

}  // namespace driftglow
