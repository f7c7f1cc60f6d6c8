/*
 * Serves a RAR archive's members as a resource source. The constructor lists the archive once into
 * the directory, or marks the source broken when there is no list; getFile does not consult that
 * directory but reopens the archive by name for each request.
 */
#include "resource/rar_file_system.h"

#include <new>

#include "resource/data_buffer.h"
#include "resource/rar_extract.h"
#include "resource/resource_lookup.h"

RarFileSystem::RarFileSystem(const std::string& name) : archiveName(name)
{
    RarEntryRecord* list = nullptr;
    const int count = rarListEntries(archiveName.c_str(), &list);
    if (!list) {
        broken = true;
        return;
    }
    const RarEntryRecord* record = list;
    for (int i = 0; i < count && record; ++i, record = record->next)
        directory.push_back({record->name, record->unpackedSize});
    rarFreeEntryList(list);
}

DataBuffer* RarFileSystem::getFile(const std::string& name)
{
    unsigned char* block = nullptr;
    unsigned long size = 0;
    if (!rarExtractEntry(&block, &size, name.c_str(), archiveName.c_str(), ""))
        return nullptr;
    // Extraction refuses members above INT_MAX bytes, so the cast keeps the size.
    return new DataBuffer(block, static_cast<int>(size));
}

bool addRarSource(const std::string& archiveName) { return addFileSource(new (std::nothrow) RarFileSystem(archiveName)); }
