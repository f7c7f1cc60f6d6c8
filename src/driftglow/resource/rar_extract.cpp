#include <driftglow/resource/rar_extract.h>

#include <archive.h>
#include <fcntl.h>
#include <unistd.h>
#include <archive_entry.h>
#include <blake2.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <unordered_map>

#include <driftglow/core/messages.h>
#include <driftglow/resource/internal/file_identity.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/name_index.h>
#include <driftglow/resource/internal/rar_header_walk.h>

namespace driftglow {

// The listing is our own header walk's (rar_header_walk): where each file
// header and its data sit, its name, sizes, data CRC and BLAKE2sp hash.
// Opening reads headers only; libarchive reads nothing until a lookup. It
// then unpacks, and the walk vouches for what it unpacked: the header
// libarchive reads must be the one listed (its data where the walk has it,
// after a run of blocks that starts where the walk's does, the same name and
// size), or the member is refused, and the bytes must match the CRC and
// hash that the walk read (libarchive checks neither for stored data).
//
// A member is read through a view of the archive made of the signature and
// main header followed by the file from the member's own header on, so that
// libarchive reads only that member (non-solid archives); such a reader may
// serve a member only if libarchive, read from the start, comes to it as
// listed (one header pass, made once), so that no answer depends on the
// order of lookups. A reader stays open between lookups and serves the next
// member in archive order without a new start: reading every member in
// order is one pass of libarchive. A solid archive is only ever read
// forward; what its reader unpacks is kept, within a budget, so that any
// order of lookups costs one pass.
//
// The file is the one listed as long as its status (device, inode, size,
// times) says so; the source above lists it again when it changes. A file
// changed in the last moments could hide a rewrite of the same size, so
// its lookups use fresh readers that hold no bytes read before.
//
// Lookups may come from several threads at once. Everything fixed at open
// (the entries, the names) is only read afterwards; readers are taken from a
// small pool, one thread at a time each, and given back when their member is
// out, so that a thread reading in archive order finds its own reader again.
// A solid archive has one reader, and its lookups take turns.

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;

constexpr size_t kChunk = 1 << 18;
constexpr size_t kSmallRead = 1 << 12;
constexpr size_t kSlack = 256;

// Only the reader of the version the walk found: each lookup in random
// order makes a reader, and every format registered costs its set-up and bid.
Archive newReader(const std::string& password, int version)
{
    Archive a(archive_read_new());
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

// BLAKE2sp as RAR 5.0 records it: eight BLAKE2s leaves over the data in
// 64-byte blocks taken in turn, and a root over the leaves' hashes. Built on
// libb2's serial BLAKE2s, since its own blake2sp starts OpenMP threads (and
// sets their number for the whole process) on the caller's behalf.
bool blake2sp(const uint8_t* data, size_t size, uint8_t out[32])
{
    constexpr size_t kLeaves = 8, kBlock = BLAKE2S_BLOCKBYTES;
    blake2s_param p{};
    p.digest_length = BLAKE2S_OUTBYTES;
    p.fanout = kLeaves;
    p.depth = 2;
    p.inner_length = BLAKE2S_OUTBYTES;
    uint8_t leaves[kLeaves][BLAKE2S_OUTBYTES];
    for (size_t i = 0; i < kLeaves; ++i) {
        blake2s_state s;
        p.node_offset[0] = static_cast<uint8_t>(i);
        p.node_depth = 0;
        if (blake2s_init_param(&s, &p) != 0)
            return false;
        s.last_node = i == kLeaves - 1;
        for (size_t at = i * kBlock; at < size; at += kLeaves * kBlock)
            blake2s_update(&s, data + at, std::min(kBlock, size - at));
        if (blake2s_final(&s, leaves[i], BLAKE2S_OUTBYTES) != 0)
            return false;
    }
    blake2s_state root;
    p.node_offset[0] = 0;
    p.node_depth = 1;
    if (blake2s_init_param(&root, &p) != 0)
        return false;
    root.last_node = 1;
    for (const auto& leaf : leaves)
        blake2s_update(&root, leaf, BLAKE2S_OUTBYTES);
    return blake2s_final(&root, out, BLAKE2S_OUTBYTES) == 0;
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
const char* nameOf(const char* plain, const char* (*utf8)(archive_entry*), archive_entry* e)
{
    if (plain && isAscii(plain))
        return plain;
    const char* converted = utf8(e);
    return converted ? converted : plain;
}

// Whether name, with '\\' read as '/', is key.
bool matchesKey(const char* name, const std::string& key)
{
    size_t i = 0;
    for (; name[i] && i < key.size(); ++i)
        if ((name[i] == '\\' ? '/' : name[i]) != key[i])
            return false;
    return !name[i] && i == key.size();
}

std::string matchKey(const std::string& name)
{
    std::string key = name;
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// What a reader sees: `head` (the signature and main header), then the file
// from `next` to its end.
struct View {
    const FileReader* file = nullptr;
    const std::string* head = nullptr;
    bool headDone = false;
    uint64_t next = 0;
    uint64_t end = 0;
    size_t nextRead = kChunk;  // the size of the next read, then kChunk again
    uint8_t* buffer = nullptr;  // kChunk bytes, the reader's own
};

la_ssize_t viewRead(archive*, void* client, const void** out)
{
    View& v = *static_cast<View*>(client);
    if (!v.headDone) {
        v.headDone = true;
        *out = v.head->data();
        return static_cast<la_ssize_t>(v.head->size());
    }
    if (v.next >= v.end)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(v.nextRead, v.end - v.next));
    v.nextRead = kChunk;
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
    View& v = *static_cast<View*>(client);
    if (!v.headDone || request <= 0)
        return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(request), v.end - v.next);
    v.next += n;
    v.nextRead = kSmallRead;  // what follows a skipped member is most likely a header
    return static_cast<la_int64_t>(n);
}

// Reads the current member to its end: only the final read, which returns
// 0, has checked a compressed member's CRC. A warning is a failure too.
bool readMember(archive* a, archive_entry* e, unsigned char** block, unsigned long* size)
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

}  // namespace

struct RarArchive::Impl {
    // Every file header the walk found, in archive order.
    struct Entry {
        uint64_t runStart = 0;
        uint64_t headerOffset = 0;
        uint64_t dataStart = 0;
        uint64_t dataEnd = 0;
        uint64_t size = 0;  // unpacked, as the file header records it
        bool sizeKnown = false;
        uint32_t crc = 0;
        bool hasCrc = false;
        bool hasBlake2 = false;
        uint8_t blake2[32] = {};
        std::string name;  // as listed: UTF-8, '/' between RAR 4.x folders
        std::string key;   // matchKey(name)
        bool ascii = true;  // libarchive names others in the C locale only with a warning, if at all
        bool regular = false;
    };
    struct Reader {
        Archive a;
        View view;
        uint64_t viewBase = 0;  // the file offset where the view's file part starts
        size_t next = 0;        // the entry its next header read must report
        std::unique_ptr<uint8_t[]> buffer;
        // libarchive failed, or read a header other than the walk's: the
        // reader cannot go on. A member refused by our own checks leaves it
        // whole, at the next header.
        bool broken = false;
    };
    // Idle readers kept for later lookups: enough for one reader per thread
    // of a loader pool, few enough that their buffers stay small.
    static constexpr size_t kIdleReaders = 8;
    static constexpr uint64_t kSolidBudget = RarArchive::kSolidBudget;

    std::string archiveName;
    std::string password;
    FileReader file;
    FileIdentity identity;  // of the file as listed
    // The folder that holds the archive, resolved once, and the archive's
    // name in it: what state() checks before every lookup.
    int folder = -1;
    std::string leaf;
    // When the name was last looked up in the folder (CLOCK_MONOTONIC_COARSE,
    // nanoseconds): at most once a millisecond, as a lookup by name costs
    // more than a whole member's header read.
    mutable std::atomic<int64_t> folderChecked{0};
    uint64_t fileSize = 0;  // as listed: a file grown since is read as it was
    RarLayout layout;
    std::string head;
    std::vector<Entry> entries;
    std::vector<Member> members;
    std::vector<size_t> memberEntry;  // the entry whose data a member is
    std::vector<std::string> memberKeys;
    // Keyed: names crafted to collide under one key do not under the
    // process's, so a crafted archive cannot make open or lookup quadratic.
    NameIndex byName;

    std::mutex poolMutex;
    std::vector<std::unique_ptr<Reader>> idle;
    std::mutex solidMutex;  // held by a lookup in a solid archive
    std::unique_ptr<Reader> solidReader;

    Impl(const std::string& name, const std::string& pass) : archiveName(name), password(pass), file(name)
    {
        const size_t slash = name.rfind('/');
        leaf = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~Impl()
    {
        if (folder >= 0)
            ::close(folder);
    }

    bool list();
    // A reader whose first header read must report `entry`; `recycled` (if
    // any) gives its buffer.
    std::unique_ptr<Reader> openAt(size_t entry, std::unique_ptr<Reader> recycled = nullptr);
    // Reads headers up to the one of `entry`, each checked against the
    // walk's; false when they disagree, the reader fails or has passed it.
    bool advance(Reader& r, size_t entry, archive_entry** e);
    // The idle reader that has `entry` next, else any idle one (for its
    // buffer), else null.
    std::unique_ptr<Reader> takeReader(size_t entry);
    void giveBack(std::unique_ptr<Reader> r);
    bool read(Reader& r, size_t entry, const std::string& asked, unsigned char** block, unsigned long* size);
    // The data of the header advance() just read for `entry`, checked.
    bool readData(Reader& r, size_t entry, archive_entry* e, const std::string& asked, unsigned char** block,
                  unsigned long* size);

    // Solid archives: the members the reader has unpacked, on its way to
    // another or asked for, kept (checked) within kSolidBudget bytes, so that a lookup
    // behind the reader need not start again from the top. Guarded by
    // solidMutex.
    struct Kept {
        std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
        unsigned long size = 0;
    };
    std::unordered_map<size_t, Kept> kept;
    uint64_t keptBytes = 0;
    std::vector<bool> isSource;  // entries whose data a member is
    std::vector<bool> notKept;   // entries libarchive failed to unpack: skipped, as a fresh reader does
    // fresh: on a reader of its own from the top, nothing kept or taken
    // from what is kept. The members passed are unpacked either way: a
    // solid member decodes only after the ones before it.
    bool extractSolid(size_t entry, const std::string& name, unsigned char** block, unsigned long* size,
                      bool fresh);

    // How many entries, from the first, a pass of libarchive from the start
    // reads as the walk lists them (headers only; made once, on the first
    // lookup that needs it).
    size_t agreedPrefix();
    std::once_flag agreedOnce;
    size_t agreed = 0;
};

// The listing is the header walk's alone: libarchive reads nothing at open,
// and each lookup checks that the header libarchive reads is the one listed.
bool RarArchive::Impl::list()
{
    const int64_t size = file.isOpen() ? file.size() : -1;
    if (size < 0) {
        postRefusal("RarFileSystem", archiveName, "cannot be opened as a regular file");
        return false;
    }
    fileSize = static_cast<uint64_t>(size);
    identity.readFrom(file.descriptor());
    const bool whole = walkRarHeaders(file, layout);
    if (layout.readFailed) {
        // Not the end of the archive: a listing cut short would lose members
        // without saying so.
        postRefusal("RarFileSystem", archiveName, "read error in the headers");
        return false;
    }
    if (!whole && layout.version != 0)
        postRefusal("RarFileSystem", archiveName, "header walk stopped after %zu file headers; later ones are left out",
                    layout.files.size());
    if (layout.version == 0) {
        postRefusal("RarFileSystem", archiveName, "no RAR signature");
        return false;
    }
    if (layout.mainEnd <= layout.signatureOffset) {
        postRefusal("RarFileSystem", archiveName, "no main archive header");
        return false;
    }
    const uint64_t headSize = layout.mainEnd - layout.signatureOffset;
    if (headSize > (1u << 22))
        return false;
    head.resize(static_cast<size_t>(headSize));
    if (file.readAt(layout.signatureOffset, &head[0], head.size()) != head.size())
        return false;

    entries.reserve(layout.files.size());
    // The candidates: plain files, and links to another member's bytes.
    struct Candidate {
        size_t entry;
        const RarFileHeader* header;
        std::string targetKey;  // of a hard link or file copy
    };
    std::vector<Candidate> candidates;
    for (const RarFileHeader& h : layout.files) {
        Entry entry;
        entry.runStart = h.runStart;
        entry.headerOffset = h.offset;
        entry.dataStart = h.dataStart;
        entry.dataEnd = h.dataEnd;
        entry.size = h.unpackedSize;
        entry.sizeKnown = h.sizeKnown;
        entry.crc = h.dataCrc;
        entry.hasCrc = h.hasDataCrc;
        entry.hasBlake2 = h.hasBlake2;
        std::memcpy(entry.blake2, h.blake2, sizeof entry.blake2);
        entry.name = h.name;
        entry.key = matchKey(h.name);
        entry.ascii = isAscii(h.name.c_str());
        entry.regular = h.regular;
        entries.push_back(std::move(entry));
        // libarchive reports a junction, and a copy of another member, as a
        // regular file with no data: the walk knows better.
        const bool copy = h.redirection == 4 || h.redirection == 5;
        if (h.name.empty() || h.name.find('\0') != std::string::npos || !h.regular || (h.redirection != 0 && !copy))
            continue;
        candidates.push_back({entries.size() - 1, &h, copy ? matchKey(h.redirectionTarget) : std::string()});
    }
    // Of two members with one name the first wins: an index over the
    // candidates backwards finds, for each name, its first.
    NameIndex first;
    const size_t n = candidates.size();
    const auto candidateKey = [&](size_t i) { return std::string_view(entries[candidates[n - 1 - i].entry].key); };
    first.build(n, candidateKey);
    std::vector<size_t> memberOf(n, SIZE_MAX);  // candidate → member
    for (size_t i = 0; i < n; ++i) {
        const Candidate& c = candidates[i];
        const Entry& e = entries[c.entry];
        if (n - 1 - first.find(e.key, candidateKey) != i)
            continue;
        size_t source = c.entry;
        uint64_t memberSize = c.header->sizeKnown ? c.header->unpackedSize : 0;
        if (c.header->redirection != 0) {
            // Only an earlier member can be linked to, as an extracting
            // tool has it on disk by then.
            const size_t at = first.find(c.targetKey, candidateKey);
            const size_t target = at == NameIndex::npos ? SIZE_MAX : n - 1 - at;
            if (target >= i || memberOf[target] == SIZE_MAX) {
                postRefusal("RarFileSystem", e.name, "links to \"%s\", which no earlier member is",
                            c.header->redirectionTarget.c_str());
                continue;
            }
            source = memberEntry[memberOf[target]];
            memberSize = members[memberOf[target]].size;
        }
        memberOf[i] = members.size();
        members.push_back({e.name, memberSize});
        memberEntry.push_back(source);
        memberKeys.push_back(e.key);
    }
    byName.build(members.size(), [&](size_t i) { return std::string_view(memberKeys[i]); });
    isSource.assign(entries.size(), false);
    notKept.assign(entries.size(), false);
    for (size_t source : memberEntry)
        isSource[source] = true;
    layout.files = {};  // the entries keep what lookups need (and isCurrent compares)
    if (members.empty())
        postRefusal("RarFileSystem", archiveName, "no member to serve");
    return !members.empty();
}

std::unique_ptr<RarArchive::Impl::Reader> RarArchive::Impl::openAt(size_t entry, std::unique_ptr<Reader> recycled)
{
    std::unique_ptr<uint8_t[]> buffer = recycled ? std::move(recycled->buffer) : nullptr;
    recycled.reset();
    auto r = std::make_unique<Reader>();
    r->a = newReader(password, layout.version);
    if (!r->a)
        return nullptr;
    r->buffer = buffer ? std::move(buffer) : std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kChunk]);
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
            std::clamp<uint64_t>(at.dataEnd - at.headerOffset + kSlack, kSlack, kChunk));
        r->next = entry;
    }
    r->viewBase = r->view.next;
    archive_read_set_callback_data(r->a.get(), &r->view);
    archive_read_set_read_callback(r->a.get(), viewRead);
    archive_read_set_skip_callback(r->a.get(), viewSkip);
    if (archive_read_open1(r->a.get()) != ARCHIVE_OK)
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
        if (status != ARCHIVE_OK && !(status == ARCHIVE_WARN && !expected.ascii)) {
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
        const char* name = nameOf(archive_entry_pathname(*e), archive_entry_pathname_utf8, *e);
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
            (name && !matchesKey(name, expected.key)) || !sameSize) {
            postRefusal("RarFileSystem", expected.name, "header walk and libarchive disagree at offset %llu",
                        static_cast<unsigned long long>(dataWhere ? expected.headerOffset : std::min(dataAt, fileSize)));
            return false;
        }
        if (r.next++ == entry)
            return true;
    }
    return false;
}

std::unique_ptr<RarArchive::Impl::Reader> RarArchive::Impl::takeReader(size_t entry)
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    if (idle.empty())
        return nullptr;
    auto it = std::find_if(idle.begin(), idle.end(), [entry](const auto& r) { return r->next == entry; });
    if (it == idle.end())
        it = idle.begin();
    std::unique_ptr<Reader> r = std::move(*it);
    idle.erase(it);
    return r;
}

void RarArchive::Impl::giveBack(std::unique_ptr<Reader> r)
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    if (idle.size() < kIdleReaders)
        idle.push_back(std::move(r));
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
    if (!readMember(r.a.get(), e, &data, &length)) {
        r.broken = true;
        const char* why = archive_error_string(r.a.get());
        postRefusal("RarFileSystem", asked, "cannot be unpacked (%s)", why ? why : "size or data cut");
        return false;
    }
    const Entry& at = entries[entry];
    const char* mismatch = nullptr;
    if (at.sizeKnown && length != at.size) {
        mismatch = "unpacked size mismatch";
    } else if (at.hasCrc && libdeflate_crc32(0, data, length) != at.crc) {
        mismatch = "data CRC mismatch";
    } else if (at.hasBlake2) {
        uint8_t hash[32];
        if (!blake2sp(data, length, hash) || std::memcmp(hash, at.blake2, 32) != 0)
            mismatch = "BLAKE2sp mismatch";
    }
    if (mismatch) {
        postRefusal("RarFileSystem", asked, "%s", mismatch);
        std::free(data);
        return false;
    }
    *block = data;
    *size = length;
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
    const auto hit = fresh ? kept.end() : kept.find(entry);
    if (hit != kept.end()) {
        unsigned char* copy = static_cast<unsigned char*>(std::malloc(hit->second.size ? hit->second.size : 1));
        if (!copy)
            return false;
        std::memcpy(copy, hit->second.data.get(), hit->second.size);
        *block = copy;
        *size = hit->second.size;
        return true;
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
        Kept k;
        unsigned char* data = nullptr;
        if (!readData(*r, passed, e, entries[passed].name, &data, &k.size)) {
            if (r->broken) {
                // Start again and let libarchive skip it: what follows may
                // still unpack.
                notKept[passed] = true;
                r = openAt(entry, std::move(r));
            }
            continue;  // refused by its checks: not kept, and the reader goes on
        }
        k.data.reset(data);
        if (fresh || !isSource[passed] || kept.count(passed) || !at.sizeKnown || k.size > kSolidBudget - keptBytes)
            continue;
        keptBytes += k.size;
        kept.emplace(passed, std::move(k));
    }
    if (!r || !read(*r, entry, name, block, size)) {
        if (r && r->broken)
            r.reset();
        return false;
    }
    // A copy of the member asked for is kept too, for a lookup that comes
    // back to it: a copy costs little beside unpacking it again.
    if (!fresh && *size <= kSolidBudget - keptBytes) {
        Kept k;
        k.data.reset(static_cast<unsigned char*>(std::malloc(*size ? *size : 1)));
        if (k.data) {
            std::memcpy(k.data.get(), *block, *size);
            k.size = *size;
            keptBytes += k.size;
            kept.emplace(entry, std::move(k));
        }
    }
    return true;
}

RarArchive::RarArchive(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
RarArchive::~RarArchive() = default;

std::unique_ptr<RarArchive> RarArchive::open(const std::string& archiveName, const std::string& password)
{
    auto impl = std::make_unique<Impl>(archiveName, password);
    if (!impl->list())
        return nullptr;
    return std::unique_ptr<RarArchive>(new RarArchive(std::move(impl)));
}

const std::vector<RarArchive::Member>& RarArchive::members() const { return impl->members; }

long RarArchive::find(const std::string& name) const
{
    const auto keyOf = [&](size_t i) { return std::string_view(impl->memberKeys[i]); };
    const size_t at = name.find('\\') == std::string::npos ? impl->byName.find(name, keyOf)
                                                             : impl->byName.find(matchKey(name), keyOf);
    return at == NameIndex::npos ? -1 : static_cast<long>(at);
}

RarArchive::State RarArchive::state() const
{
    // The open file rewritten, cut or grown shows in its own status; a file
    // renamed over the name, in the folder's entry for it. Until the
    // latter is looked up again the open file still holds one whole version.
    FileIdentity now;
    if (!now.readFrom(impl->file.descriptor()) || now != impl->identity)
        return State::changed;
    struct timespec coarse;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    const int64_t at = static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
    int64_t last = impl->folderChecked.load(std::memory_order_relaxed);
    if (at - last >= 1000000 && impl->folderChecked.compare_exchange_strong(last, at, std::memory_order_relaxed)) {
        FileIdentity named;
        if (impl->folder < 0 || !named.readFrom(impl->folder, impl->leaf.c_str()) || named != impl->identity) {
            impl->folderChecked.store(0, std::memory_order_relaxed);  // and every later lookup sees it too
            return State::changed;
        }
    }
    int64_t seconds;
    long nanoseconds;
    currentFileTime(seconds, nanoseconds);
    return now.mayChangeUnseen(seconds, nanoseconds) ? State::unsettled : State::current;
}

bool RarArchive::extract(size_t index, unsigned char** block, unsigned long* size, bool fresh)
{
    *block = nullptr;
    *size = 0;
    if (index >= impl->members.size())
        return false;
    const size_t entry = impl->memberEntry[index];
    const std::string& name = impl->members[index].name;
    // A reader opened at the member's own header skips what comes before;
    // it may serve only members that a pass from the start reads the same.
    const auto reachable = [&] {
        if (entry == 0 || impl->layout.solid || entry < impl->agreedPrefix())
            return true;
        postRefusal("RarFileSystem", name, "libarchive, read from the start, does not come to it as listed");
        return false;
    };
    if (impl->layout.solid)
        return impl->extractSolid(entry, name, block, size, fresh);
    if (fresh) {
        if (!reachable())
            return false;
        const std::unique_ptr<Impl::Reader> r = impl->openAt(entry);
        return r && impl->read(*r, entry, name, block, size);
    }
    std::unique_ptr<Impl::Reader> r = impl->takeReader(entry);
    if (!r || r->next != entry) {
        if (!reachable())
            return false;
        r = impl->openAt(entry, std::move(r));
    }
    if (!r)
        return false;
    const bool ok = impl->read(*r, entry, name, block, size);
    if (!r->broken)
        impl->giveBack(std::move(r));
    return ok;
}

int rarListEntries(const char* archiveName, RarEntryRecord** list)
{
    *list = nullptr;
    if (!archiveName)
        return 0;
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
    const std::unique_ptr<RarArchive> rar = RarArchive::open(archiveName, password ? password : "");
    if (!rar)
        return 0;
    const long index = rar->find(memberName);
    return index >= 0 && rar->extract(static_cast<size_t>(index), block, size) ? 1 : 0;
}

}  // namespace driftglow
