// A RAR archive listed by the header walk and kept open (internal/
// rar_archive_impl.h); its members are read in rar_member_read.cpp.
#include <driftglow/resource/internal/rar_archive_impl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <driftglow/core/messages.h>

namespace driftglow {

bool rarNameMatchesKey(const char* name, const std::string& key)
{
    size_t i = 0;
    for (; name[i] && i < key.size(); ++i)
        if ((name[i] == '\\' ? '/' : name[i]) != key[i])
            return false;
    return !name[i] && i == key.size();
}

std::string rarMatchKey(const std::string& name)
{
    std::string key = name;
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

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
    listedAt = monotonicNanoseconds();
    identity.readFrom(file.descriptor());
    verified.store(FileWatch::settled(identity, listedAt, listedAt));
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
        entry.key = rarMatchKey(h.name);
        entry.ascii = isAscii(h.name.c_str());
        entry.regular = h.regular;
        entry.redirection = h.redirection;
        entry.nameUnchecked = h.nameUndecodable;
        entry.stored = h.stored && h.sizeKnown && h.dataEnd - h.dataStart == h.unpackedSize;
        entries.push_back(std::move(entry));
        if (h.nameUndecodable) {
            // The members after it are still read, as bsdtar and unrar do.
            postRefusal("RarFileSystem", h.name, "the Unicode form of the name cannot be decoded");
            continue;
        }
        // libarchive reports a junction, and a copy of another member, as a
        // regular file with no data: the walk knows better.
        const bool copy = h.redirection == 4 || h.redirection == 5;
        if (h.name.empty() || h.name.find('\0') != std::string::npos || !h.regular || (h.redirection != 0 && !copy))
            continue;
        candidates.push_back({entries.size() - 1, &h, copy ? rarMatchKey(h.redirectionTarget) : std::string()});
    }
    // Of two members with one stored name the first wins; names equal only
    // once '\\' is read as '/' are members each (RAR 5.0 keeps either as
    // stored). Indexes over the candidates backwards find each name's first.
    NameIndex firstExact, firstKey;
    const size_t n = candidates.size();
    const auto candidateName = [&](size_t i) { return std::string_view(entries[candidates[n - 1 - i].entry].name); };
    const auto candidateKey = [&](size_t i) { return std::string_view(entries[candidates[n - 1 - i].entry].key); };
    firstExact.build(n, candidateName);
    firstKey.build(n, candidateKey);
    std::vector<size_t> memberOf(n, SIZE_MAX);  // candidate → member
    for (size_t i = 0; i < n; ++i) {
        const Candidate& c = candidates[i];
        const Entry& e = entries[c.entry];
        if (n - 1 - firstExact.find(e.name, candidateName) != i)
            continue;
        size_t source = c.entry;
        uint64_t memberSize = c.header->sizeKnown ? c.header->unpackedSize : 0;
        if (c.header->redirection != 0) {
            // Only an earlier member can be linked to, as an extracting
            // tool has it on disk by then; by its stored name first.
            size_t at = firstExact.find(c.header->redirectionTarget, candidateName);
            if (at == NameIndex::npos)
                at = firstKey.find(c.targetKey, candidateKey);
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
    // A lookup takes the member stored under exactly its name, else the
    // first whose name is the same with '\\' read as '/'.
    const size_t m = members.size();
    byExact.build(m, [&](size_t i) { return std::string_view(members[i].name); });
    byKey.build(m, [&](size_t i) { return std::string_view(memberKeys[m - 1 - i]); });
    isSource.assign(entries.size(), false);
    notKept.assign(entries.size(), false);
    for (size_t source : memberEntry)
        isSource[source] = true;
    layout.files = {};  // the entries keep what lookups need (and listingUnchanged compares)
    if (members.empty())
        postRefusal("RarFileSystem", archiveName, "no member to serve");
    return !members.empty();
}

bool RarArchive::Impl::listingUnchanged() const
{
    RarLayout now;
    walkRarHeaders(file, now);  // a walk cut short lists fewer files
    if (now.readFailed || now.version != layout.version || now.solid != layout.solid ||
        now.mainEnd != layout.mainEnd || now.files.size() != entries.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const RarFileHeader& h = now.files[i];
        const Entry& e = entries[i];
        if (h.runStart != e.runStart || h.offset != e.headerOffset || h.dataStart != e.dataStart ||
            h.dataEnd != e.dataEnd || h.unpackedSize != e.size || h.sizeKnown != e.sizeKnown || h.dataCrc != e.crc ||
            h.hasDataCrc != e.hasCrc || h.hasBlake2 != e.hasBlake2 ||
            std::memcmp(h.blake2, e.blake2, sizeof e.blake2) != 0 || h.name != e.name || h.regular != e.regular ||
            h.redirection != e.redirection || h.nameUndecodable != e.nameUnchecked ||
            h.stored != e.stored)
            return false;
    }
    return true;
}

RarArchive::RarArchive(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
RarArchive::~RarArchive() = default;

std::unique_ptr<RarArchive> RarArchive::open(const std::string& archiveName, const std::string& password)
try {
    auto impl = std::make_unique<Impl>(archiveName, password);
    if (!impl->list())
        return nullptr;
    return std::unique_ptr<RarArchive>(new RarArchive(std::move(impl)));
} catch (const std::bad_alloc&) {
    postRefusal("RarFileSystem", archiveName, "out of memory");
    return nullptr;
}

const std::vector<RarArchive::Member>& RarArchive::members() const { return impl->members; }

long RarArchive::find(const std::string& name) const
try {
    const size_t exact = impl->byExact.find(name, [&](size_t i) { return std::string_view(impl->members[i].name); });
    if (exact != NameIndex::npos)
        return static_cast<long>(exact);
    const size_t m = impl->members.size();
    const auto keyOf = [&](size_t i) { return std::string_view(impl->memberKeys[m - 1 - i]); };
    const size_t at = name.find('\\') == std::string::npos ? impl->byKey.find(name, keyOf)
                                                            : impl->byKey.find(rarMatchKey(name), keyOf);
    return at == NameIndex::npos ? -1 : static_cast<long>(m - 1 - at);
} catch (const std::bad_alloc&) {
    postRefusal("RarFileSystem", name, "out of memory");
    return -1;
}

RarArchive::State RarArchive::state() const
{
    switch (impl->watch.check(impl->file.descriptor(), impl->identity, impl->listedAt)) {
    case FileWatch::State::changed:
        return State::changed;
    case FileWatch::State::unsettled:
        return State::unsettled;
    case FileWatch::State::current:
        break;
    }
    // A rewrite while it was unsettled may have left the status as it was:
    // the headers are compared once, now that no later one can.
    if (!impl->verified.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(impl->verifyMutex);
        if (!impl->verified.load(std::memory_order_relaxed)) {
            if (!impl->listingUnchanged())
                return State::changed;
            impl->verified.store(true, std::memory_order_release);
        }
    }
    return State::current;
}

bool RarArchive::solid() const { return impl->layout.solid; }

bool RarArchive::extract(size_t index, unsigned char** block, unsigned long* size, bool fresh)
{
    *block = nullptr;
    *size = 0;
    if (index >= impl->members.size())
        return false;
    try {
        return extractMember(index, block, size, fresh);
    } catch (const std::bad_alloc&) {
        std::free(*block);
        *block = nullptr;
        *size = 0;
        // A solid reader left between two checks is not trusted again.
        if (impl->layout.solid) {
            const std::lock_guard<std::mutex> lock(impl->solidMutex);
            impl->solidReader.reset();
        }
        postRefusal("RarFileSystem", impl->members[index].name, "out of memory");
        return false;
    }
}

bool RarArchive::extractMember(size_t index, unsigned char** block, unsigned long* size, bool fresh)
{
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
    // Stored data needs no decoder: read by us, the same in any order of
    // lookups. In a solid archive the one reader passes over it anyway, and
    // keeps it for a lookup that comes back.
    if (impl->entries[entry].stored && !impl->layout.solid)
        return impl->readStored(entry, name, block, size);
    if (impl->layout.solid)
        return impl->extractSolid(entry, name, block, size, fresh);
    if (fresh) {
        if (!reachable())
            return false;
        const std::unique_ptr<Impl::Reader> r = impl->openAt(entry);
        return r && impl->read(*r, entry, name, block, size);
    }
    std::unique_ptr<Impl::Reader> r = impl->pool.take(entry);
    if (!r || r->next != entry) {
        if (!reachable())
            return false;
        r = impl->openAt(entry, std::move(r));
    }
    if (!r)
        return false;
    const bool ok = impl->read(*r, entry, name, block, size);
    if (!r->broken)
        impl->pool.giveBack(std::move(r));
    return ok;
}

}  // namespace driftglow
