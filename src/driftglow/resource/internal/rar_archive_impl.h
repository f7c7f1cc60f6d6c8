// What a RarArchive holds: the header walk's listing, the file, and the
// libarchive readers that unpack its members (rar_member_read.cpp).
//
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
// times) says so (internal/file_identity's FileWatch); the source above
// lists it again when it changes. A file changed in the last moments could
// hide a rewrite of the same size: lookups in a non-solid archive then use
// fresh readers that hold no bytes read before, and once it settles the
// headers are walked again, once, and compared with the listing.
//
// Lookups may come from several threads at once. Everything fixed at open
// (the entries, the names) is only read afterwards; readers are taken from a
// small pool, one thread at a time each, and given back when their member is
// out. A solid archive has one reader, and its lookups take turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <driftglow/resource/internal/file_identity.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/name_index.h>
#include <driftglow/resource/internal/rar_header_walk.h>
#include <driftglow/resource/internal/rar_libarchive.h>
#include <driftglow/resource/internal/rar_reader_pool.h>
#include <driftglow/resource/internal/rar_solid_cache.h>
#include <driftglow/resource/rar_extract.h>

namespace driftglow {

// Whether name, with '\\' read as '/', is key.
bool rarNameMatchesKey(const char* name, const std::string& key);
// The name with '\\' read as '/'.
std::string rarMatchKey(const std::string& name);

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
        std::string key;   // rarMatchKey(name)
        bool ascii = true;  // libarchive names others in the C locale only with a warning, if at all
        bool regular = false;
        int redirection = 0;
        // Its Unicode name could not be decoded: no member, and libarchive's
        // name for it is not compared (its place and size still are).
        bool nameUnchecked = false;
        // Stored whole in its data area: read without libarchive.
        bool stored = false;
    };
    using Reader = RarReader;

    std::string archiveName;
    std::string password;
    FileReader file;
    FileIdentity identity;  // of the file as listed
    int64_t listedAt = 0;   // when it was taken (monotonic ns)
    FileWatch watch;
    // The listing was made, or walked again and compared, when no rewrite
    // could hide in the identity any more.
    mutable std::atomic<bool> verified{true};
    mutable std::mutex verifyMutex;
    uint64_t fileSize = 0;  // as listed: a file grown since is read as it was
    RarLayout layout;
    std::string head;
    std::vector<Entry> entries;
    std::vector<Member> members;
    std::vector<size_t> memberEntry;  // the entry whose data a member is
    std::vector<std::string> memberKeys;
    // Keyed: names crafted to collide under one key do not under the
    // process's, so a crafted archive cannot make open or lookup quadratic.
    NameIndex byExact;
    NameIndex byKey;

    RarReaderPool pool;
    std::mutex solidMutex;  // held by a lookup in a solid archive
    std::unique_ptr<Reader> solidReader;
    RarSolidCache kept{RarArchive::kSolidBudget};  // guarded by solidMutex
    std::vector<bool> isSource;  // entries whose data a member is
    std::vector<bool> notKept;   // entries libarchive failed to unpack: skipped, as a fresh reader does

    Impl(const std::string& name, const std::string& pass) : archiveName(name), password(pass), file(name), watch(name)
    {
    }

    bool list();
    // Walks the headers again: whether they are still the ones listed.
    bool listingUnchanged() const;

    // A reader whose first header read must report `entry`; `recycled` (if
    // any) gives its buffer.
    std::unique_ptr<Reader> openAt(size_t entry, std::unique_ptr<Reader> recycled = nullptr);
    // Reads headers up to the one of `entry`, each checked against the
    // walk's; false when they disagree, the reader fails or has passed it.
    bool advance(Reader& r, size_t entry, archive_entry** e);
    bool read(Reader& r, size_t entry, const std::string& asked, unsigned char** block, unsigned long* size);
    // A stored member's data area, read by us and checked as readData
    // checks: no libarchive call, so nothing that can end the process.
    bool readStored(size_t entry, const std::string& asked, unsigned char** block, unsigned long* size);
    // Why the bytes are not the entry's (size, CRC, hash), or null.
    const char* mismatch(size_t entry, const unsigned char* data, unsigned long length) const;
    // The data of the header advance() just read for `entry`, checked.
    bool readData(Reader& r, size_t entry, archive_entry* e, const std::string& asked, unsigned char** block,
                  unsigned long* size);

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

}  // namespace driftglow
