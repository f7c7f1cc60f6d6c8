/*
 * Lists and unpacks RAR members through libarchive, opening the archive anew for each call. Both
 * operations get an Archive from openRar and walk its headers in order: listing builds a malloc'd
 * chain that rarFreeEntryList releases, while extraction stops at the first matching regular file
 * and lets readMember collect its data. Results reach the caller only when complete; a failure on
 * the way frees what was gathered and leaves the outputs null.
 */
#include "resource/rar_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// libarchive reads from a descriptor that stays ours to close.
struct ArchiveCloser {
    // A null Archive carries this -1, since returning nullptr default-constructs the deleter.
    int fd = -1;
    void operator()(archive* a) const
    {
        // The archive goes first, as it still refers to the descriptor.
        archive_read_free(a);
        if (fd >= 0)
            ::close(fd);
    }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;

Archive openRar(const char* archiveName, const char* password)
{
    // As for every file we read: opened without waiting for a FIFO's
    // writer, then read only if the descriptor is a regular file.
    const int fd = ::open(archiveName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return nullptr;
    }
    if (fd < 0)
        return nullptr;
    Archive a(archive_read_new(), ArchiveCloser{fd});
    if (!a)
        return nullptr;
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    if (password && *password)
        archive_read_add_passphrase(a.get(), password);
    if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK)
        return nullptr;
    return a;
}

// The plain name is null for non-ASCII names under the C locale.
const char* entryName(archive_entry* e)
{
    const char* name = archive_entry_pathname_utf8(e);
    return name ? name : archive_entry_pathname(e);
}

// Compares byte by byte with backslashes read as slashes: a\b equals a/b, but A/b does not. A name
// that is only the start of the other fails at its terminator.
bool sameMemberName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = *a == '\\' ? '/' : *a;
        const char y = *b == '\\' ? '/' : *b;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// Reads the current member to its end: only the final read, which returns
// 0, has checked the data's CRC. A warning is a failure too.
bool readMember(archive* a, archive_entry* e, unsigned char** block, unsigned long* size)
{
    const bool sizeKnown = archive_entry_size_is_set(e);
    const la_int64_t declared = archive_entry_size(e);
    if (sizeKnown && (declared < 0 || declared > INT_MAX))
        return false;
    // Start from the declared size, but never trust it for a large
    // allocation up front: grow as the data really arrives.
    size_t capacity = sizeKnown ? static_cast<size_t>(std::min<la_int64_t>(declared, 1 << 24)) : 65536;
    // With no room at all, a read would return 0, which looks like the end of the data, and
    // doubling would stay at 0.
    if (capacity == 0)
        capacity = 1;
    unsigned char* data = static_cast<unsigned char*>(std::malloc(capacity));
    if (!data)
        return false;
    size_t used = 0;
    for (;;) {
        // A full buffer grows even when the data is complete, since the final read needs room: a
        // 100-byte member fills 100 bytes, grows to 200, and then reads 0.
        if (used == capacity) {
            if (capacity >= static_cast<size_t>(INT_MAX)) {
                std::free(data);
                return false;
            }
            const size_t grown = std::min<size_t>(capacity * 2, INT_MAX);
            unsigned char* bigger = static_cast<unsigned char*>(std::realloc(data, grown));
            if (!bigger) {
                std::free(data);
                return false;
            }
            data = bigger;
            capacity = grown;
        }
        const la_ssize_t n = archive_read_data(a, data + used, capacity - used);
        if (n == 0)
            break;
        // More data than declared fails here; less fails after the loop.
        if (n < 0 || (sizeKnown && used + static_cast<size_t>(n) > static_cast<size_t>(declared))) {
            std::free(data);
            return false;
        }
        used += static_cast<size_t>(n);
    }
    if (sizeKnown && used != static_cast<size_t>(declared)) {
        std::free(data);
        return false;
    }
    *block = data;
    *size = used;
    return true;
}

}  // namespace

int rarListEntries(const char* archiveName, RarEntryRecord** list)
{
    *list = nullptr;
    Archive a = openRar(archiveName, nullptr);
    if (!a)
        return 0;
    int count = 0;
    RarEntryRecord** tail = list;
    archive_entry* e;
    int status;
    // A status other than ARCHIVE_OK, a warning included, ends the walk, and only ARCHIVE_EOF
    // counts as success below.
    while ((status = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        const char* name = entryName(e);
        if (archive_entry_filetype(e) != AE_IFREG || !name)
            continue;
        auto* record = static_cast<RarEntryRecord*>(std::calloc(1, sizeof(RarEntryRecord)));
        if (!record || !(record->name = strdup(name))) {
            std::free(record);
            // The record is not linked yet, so it is freed here; this status makes the code after
            // the loop drop the rest of the chain.
            status = ARCHIVE_FATAL;
            break;
        }
        const la_int64_t size = archive_entry_size(e);
        // An unknown size, or one past UINT_MAX, becomes 0 instead of being cut short: 5 GiB is
        // listed as 0.
        record->unpackedSize = archive_entry_size_is_set(e) && size > 0 && size <= UINT_MAX ? static_cast<unsigned>(size) : 0;
        *tail = record;
        tail = &record->next;
        ++count;
    }
    if (status != ARCHIVE_EOF || count == 0) {
        rarFreeEntryList(*list);
        *list = nullptr;
        return 0;
    }
    return count;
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
    Archive a = openRar(archiveName, password);
    if (!a)
        return 0;
    archive_entry* e;
    // Headers are read only as far as the first match, so damage behind it goes unseen, whereas
    // rarListEntries would give up the whole list.
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
        const char* name = entryName(e);
        if (archive_entry_filetype(e) == AE_IFREG && name && sameMemberName(name, memberName))
            return readMember(a.get(), e, block, size) ? 1 : 0;
    }
    return 0;
}
