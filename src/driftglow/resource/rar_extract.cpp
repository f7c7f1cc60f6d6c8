// The C interface over RarArchive (rar_archive.cpp).
#include <driftglow/resource/rar_extract.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace driftglow {

// Out of memory, every call gives the result of a damaged archive: nothing
// escapes into a C caller.
int rarListEntries(const char* archiveName, RarEntryRecord** list)
try {
    *list = nullptr;
    if (!archiveName)
        return 0;
    // RarArchive gives results out of memory; what is built here is freed.
    const std::unique_ptr<RarArchive> rar = RarArchive::open(archiveName);
    if (!rar)
        return 0;
    int count = 0;
    RarEntryRecord** tail = list;
    for (const RarArchive::Member& m : rar->members()) {
        auto* record = static_cast<RarEntryRecord*>(std::calloc(1, sizeof(RarEntryRecord)));
        if (!record || !(record->name = strdup(m.name.c_str())) || count == INT_MAX) {
            std::free(record);
            rarFreeEntryList(*list);
            *list = nullptr;
            return 0;
        }
        record->unpackedSize = m.size <= UINT_MAX ? static_cast<unsigned>(m.size) : 0;
        *tail = record;
        tail = &record->next;
        ++count;
    }
    return count;
} catch (const std::bad_alloc&) {
    rarFreeEntryList(*list);
    *list = nullptr;
    return 0;
}

void rarFreeEntryList(RarEntryRecord* list)
{
    while (list) {
        RarEntryRecord* next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
}

int rarExtractEntry(unsigned char** block, unsigned long* size, const char* memberName, const char* archiveName,
                    const char* password)
{
    *block = nullptr;
    *size = 0;
    if (!memberName || !archiveName)
        return 0;
    std::unique_ptr<RarArchive> rar;
    try {
        rar = RarArchive::open(archiveName, password ? password : "");
    } catch (const std::bad_alloc&) {
        return 0;  // the names' copies
    }
    if (!rar)
        return 0;
    long index = -1;
    try {
        index = rar->find(memberName);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return index >= 0 && rar->extract(static_cast<size_t>(index), block, size) ? 1 : 0;
}

}  // namespace driftglow
