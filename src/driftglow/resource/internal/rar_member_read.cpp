// Reading members with libarchive, each header checked against the walk's
// and each member's bytes against its CRC and hash.
#include <driftglow/resource/internal/rar_archive_impl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <libdeflate.h>

#include <driftglow/core/messages.h>
#include <driftglow/resource/internal/blake2sp.h>

namespace driftglow {

namespace {

constexpr size_t kSlack = 256;

}  // namespace

std::unique_ptr<RarReader> RarArchive::Impl::openAt(size_t entry, std::unique_ptr<RarReader> recycled)
{
    std::unique_ptr<uint8_t[]> buffer = recycled ? std::move(recycled->buffer) : nullptr;
    recycled.reset();
    auto r = std::make_unique<Reader>();
    r->a = newRarReader(password, layout.version);
    if (!r->a)
        return nullptr;
    r->buffer = buffer ? std::move(buffer) : std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kRarChunk]);
    if (!r->buffer)
        return nullptr;
    r->view.file = &file;
    r->view.head = &head;
    r->view.buffer = r->buffer.get();
    r->view.end = fileSize;
    if (layout.solid || entry == 0) {
        r->view.next = layout.mainEnd;
        r->next = 0;
    } else {
        const Entry& at = entries[entry];
        r->view.next = at.headerOffset;
        // The member and the start of whatever follows, not a whole chunk.
        r->view.nextRead = static_cast<size_t>(
            std::clamp<uint64_t>(at.dataEnd - at.headerOffset + kSlack, kSlack, kRarChunk));
        r->next = entry;
    }
    r->viewBase = r->view.next;
    if (!openOnView(r->a.get(), &r->view))
        return nullptr;
    return r;
}

bool RarArchive::Impl::advance(Reader& r, size_t entry, archive_entry** e)
{
    while (r.next <= entry) {
        const Entry& expected = entries[r.next];
        archive* a = r.a.get();
        const int status = archive_read_next_header(a, e);
        // The only warning taken is the one about a name that the C locale
        // cannot hold; the walk has its UTF-8 form.
        if (status != ARCHIVE_OK && !(status == ARCHIVE_WARN && (!expected.ascii || expected.nameUnchecked))) {
            const char* why = archive_error_string(a);
            postRefusal("RarFileSystem", expected.name, "libarchive: %s", why ? why : "no header");
            return false;
        }
        // The same header: its data where the walk has it, after a run of
        // blocks that starts where the walk's does, the same name and size.
        const int64_t consumed = archive_filter_bytes(a, 0);
        const int64_t headerAt = archive_read_header_position(a);
        const uint64_t headSize = head.size();
        const auto fileOffset = [&](int64_t p) {
            return p < static_cast<int64_t>(headSize) ? UINT64_MAX : static_cast<uint64_t>(p) - headSize + r.viewBase;
        };
        const char* name = entryName(*e);
        const uint64_t dataAt = fileOffset(consumed);
        // A reader's first header read starts in the head: at the archive's
        // start, or at the member's own header for a reader opened there.
        const uint64_t startAt = headerAt < static_cast<int64_t>(headSize)
                                     ? (r.viewBase == layout.mainEnd ? 0 : r.viewBase)
                                     : fileOffset(headerAt);
        const bool sameSize = !archive_entry_size_is_set(*e) || !expected.sizeKnown || !expected.regular ||
                              static_cast<uint64_t>(archive_entry_size(*e)) == expected.size;
        // libarchive reads a RAR 4.x symbolic link's target, its data, with
        // the header.
        const bool dataWhere = dataAt == expected.dataStart || (!expected.regular && dataAt == expected.dataEnd);
        if (!dataWhere || startAt < expected.runStart || startAt > expected.headerOffset ||
            (name && !expected.nameUnchecked && !rarNameMatchesKey(name, expected.key)) || !sameSize) {
            postRefusal("RarFileSystem", expected.name, "header walk and libarchive disagree at offset %llu",
                        static_cast<unsigned long long>(dataWhere ? expected.headerOffset : std::min(dataAt, fileSize)));
            return false;
        }
        if (r.next++ == entry)
            return true;
    }
    return false;
}

// Reads `entry` with r, which has it next or comes before it (solid), and
// checks the bytes against what the walk recorded.
bool RarArchive::Impl::read(Reader& r, size_t entry, const std::string& asked, unsigned char** block,
                            unsigned long* size)
{
    archive_entry* e = nullptr;
    if (!advance(r, entry, &e)) {
        r.broken = true;
        return false;
    }
    return readData(r, entry, e, asked, block, size);
}

bool RarArchive::Impl::readData(Reader& r, size_t entry, archive_entry* e, const std::string& asked,
                                unsigned char** block, unsigned long* size)
{
    unsigned char* data = nullptr;
    unsigned long length = 0;
    if (archive_entry_filetype(e) != AE_IFREG) {
        postRefusal("RarFileSystem", asked, "libarchive reads no regular file there");
        return false;
    }
    if (!readWholeMember(r.a.get(), e, &data, &length)) {
        r.broken = true;
        const char* why = archive_error_string(r.a.get());
        postRefusal("RarFileSystem", asked, "cannot be unpacked (%s)", why ? why : "size or data cut");
        return false;
    }
    if (const char* wrong = mismatch(entry, data, length)) {
        postRefusal("RarFileSystem", asked, "%s", wrong);
        std::free(data);
        return false;
    }
    *block = data;
    *size = length;
    return true;
}

const char* RarArchive::Impl::mismatch(size_t entry, const unsigned char* data, unsigned long length) const
{
    const Entry& at = entries[entry];
    if (at.sizeKnown && length != at.size)
        return "unpacked size mismatch";
    if (at.hasCrc && libdeflate_crc32(0, data, length) != at.crc)
        return "data CRC mismatch";
    if (at.hasBlake2) {
        uint8_t hash[32];
        if (!blake2sp(data, length, hash) || std::memcmp(hash, at.blake2, 32) != 0)
            return "BLAKE2sp mismatch";
    }
    return nullptr;
}

bool RarArchive::Impl::readStored(size_t entry, const std::string& asked, unsigned char** block, unsigned long* size)
{
    const Entry& at = entries[entry];
    // The listing keeps a stored entry only when its data area is its size.
    if (at.size > INT_MAX || at.dataEnd > fileSize) {
        postRefusal("RarFileSystem", asked, at.size > INT_MAX ? "member larger than 2 GiB" : "data cut short");
        return false;
    }
    const size_t length = static_cast<size_t>(at.size);
    unsigned char* data = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    if (!data) {
        postRefusal("RarFileSystem", asked, "out of memory");
        return false;
    }
    bool failed = false;
    if (file.readAt(at.dataStart, data, length, &failed) != length) {
        postRefusal("RarFileSystem", asked, failed ? "read error" : "data cut short");
        std::free(data);
        return false;
    }
    if (const char* wrong = mismatch(entry, data, static_cast<unsigned long>(length))) {
        postRefusal("RarFileSystem", asked, "%s", wrong);
        std::free(data);
        return false;
    }
    *block = data;
    *size = static_cast<unsigned long>(length);
    return true;
}

size_t RarArchive::Impl::agreedPrefix()
{
    std::call_once(agreedOnce, [this] {
        const std::unique_ptr<Reader> r = openAt(0);
        archive_entry* e = nullptr;
        while (r && agreed < entries.size() && advance(*r, agreed, &e))
            agreed = r->next;
    });
    return agreed;
}

bool RarArchive::Impl::extractSolid(size_t entry, const std::string& name, unsigned char** block,
                                    unsigned long* size, bool fresh)
{
    const std::lock_guard<std::mutex> lock(solidMutex);
    if (!fresh) {
        const RarSolidCache::Copy copy = kept.copyOut(entry, block, size);
        if (copy != RarSolidCache::Copy::missing)
            return copy == RarSolidCache::Copy::copied;
    }
    // Continue the one reader when the member lies ahead of it, keeping
    // the members it passes while they fit.
    std::unique_ptr<Reader> own;
    std::unique_ptr<Reader>& r = fresh ? own : solidReader;
    if (!r || r->next > entry)
        r = openAt(entry, std::move(r));
    while (r && r->next < entry) {
        const size_t passed = r->next;
        archive_entry* e = nullptr;
        if (!advance(*r, passed, &e)) {
            r.reset();
            break;
        }
        // Every member passed is unpacked, kept or not: libarchive would
        // skip an unread one without decoding it, and the members after it
        // would then decode against a window that lacks it.
        const Entry& at = entries[passed];
        if (notKept[passed] || !at.regular)
            continue;  // the next header read skips its data
        unsigned char* data = nullptr;
        unsigned long length = 0;
        if (!readData(*r, passed, e, entries[passed].name, &data, &length)) {
            if (r->broken) {
                // Start again and let libarchive skip it: what follows may
                // still unpack.
                notKept[passed] = true;
                r = openAt(entry, std::move(r));
            }
            continue;  // refused by its checks: not kept, and the reader goes on
        }
        if (fresh || !isSource[passed] || kept.has(passed) || !at.sizeKnown || !kept.fits(length)) {
            std::free(data);
            continue;
        }
        kept.keep(passed, data, length);
    }
    if (!r || !read(*r, entry, name, block, size)) {
        if (r && r->broken)
            r.reset();
        return false;
    }
    // A copy of the member asked for is kept too, for a lookup that comes
    // back to it: a copy costs little beside unpacking it again.
    if (!fresh)
        kept.keepCopy(entry, *block, *size);
    return true;
}

}  // namespace driftglow
