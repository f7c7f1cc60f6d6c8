#include <driftglow/resource/internal/rar_libarchive.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace driftglow {

namespace {

la_ssize_t viewRead(archive*, void* client, const void** out)
{
    RarView& v = *static_cast<RarView*>(client);
    if (!v.headDone) {
        v.headDone = true;
        *out = v.head->data();
        return static_cast<la_ssize_t>(v.head->size());
    }
    if (v.next >= v.end)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(v.nextRead, v.end - v.next));
    v.nextRead = kRarChunk;
    bool failed = false;
    const size_t got = v.file->readAt(v.next, v.buffer, want, &failed);
    if (failed)
        return ARCHIVE_FATAL;  // a read error, not the end of the archive
    v.next += got;
    *out = v.buffer;
    return static_cast<la_ssize_t>(got);
}

la_int64_t viewSkip(archive*, void* client, la_int64_t request)
{
    RarView& v = *static_cast<RarView*>(client);
    if (!v.headDone || request <= 0)
        return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(request), v.end - v.next);
    v.next += n;
    v.nextRead = kRarSmallRead;  // what follows a skipped member is most likely a header
    return static_cast<la_int64_t>(n);
}

}  // namespace

// Only the reader of the version the walk found: each lookup in random
// order makes a reader, and every format registered costs its set-up and bid.
LibArchive newRarReader(const std::string& password, int version)
{
    LibArchive a(archive_read_new());
    if (!a)
        return nullptr;
    // Out of memory, registering the format fails, and a reader without it
    // would refuse every archive as unknown.
    const int registered =
        version == 4 ? archive_read_support_format_rar(a.get()) : archive_read_support_format_rar5(a.get());
    if (registered != ARCHIVE_OK)
        return nullptr;
    if (!password.empty())
        archive_read_add_passphrase(a.get(), password.c_str());
    return a;
}

bool openOnView(archive* a, RarView* view)
{
    archive_read_set_callback_data(a, view);
    archive_read_set_read_callback(a, viewRead);
    archive_read_set_skip_callback(a, viewSkip);
    return archive_read_open1(a) == ARCHIVE_OK;
}

// Only the final read, which returns 0, has checked a compressed member's
// CRC. A warning is a failure too.
bool readWholeMember(archive* a, archive_entry* e, unsigned char** block, unsigned long* size)
{
    const bool sizeKnown = archive_entry_size_is_set(e);
    const la_int64_t declared = archive_entry_size(e);
    if (sizeKnown && (declared < 0 || declared > INT_MAX))
        return false;
    // Start from the declared size, but never trust it for a large
    // allocation up front: grow as the data really arrives.
    size_t capacity = sizeKnown ? static_cast<size_t>(std::min<la_int64_t>(declared, 1 << 24)) : 65536;
    if (capacity == 0)
        capacity = 1;
    std::unique_ptr<unsigned char, decltype(&std::free)> data(static_cast<unsigned char*>(std::malloc(capacity)),
                                                                &std::free);
    if (!data)
        return false;
    size_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (sizeKnown && used == static_cast<size_t>(declared)) {
                // All declared bytes are in: the end must come now.
                unsigned char probe[1];
                if (archive_read_data(a, probe, sizeof probe) != 0)
                    return false;
                break;
            }
            if (capacity >= static_cast<size_t>(INT_MAX))
                return false;
            const size_t grown = std::min<size_t>(capacity * 2, INT_MAX);
            unsigned char* bigger = static_cast<unsigned char*>(std::realloc(data.get(), grown));
            if (!bigger)
                return false;
            data.release();
            data.reset(bigger);
            capacity = grown;
        }
        const la_ssize_t n = archive_read_data(a, data.get() + used, capacity - used);
        if (n == 0)
            break;
        if (n < 0 || (sizeKnown && used + static_cast<size_t>(n) > static_cast<size_t>(declared)))
            return false;
        used += static_cast<size_t>(n);
    }
    if (sizeKnown && used != static_cast<size_t>(declared))
        return false;
    *block = data.release();
    *size = used;
    return true;
}

bool isAscii(const char* s)
{
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80)
            return false;
    return true;
}

// The plain name costs nothing; the UTF-8 one converts through iconv on
// every call, so it is asked for only when the plain one is not ASCII.
const char* entryName(archive_entry* e)
{
    const char* plain = archive_entry_pathname(e);
    if (plain && isAscii(plain))
        return plain;
    const char* converted = archive_entry_pathname_utf8(e);
    return converted ? converted : plain;
}

}  // namespace driftglow
