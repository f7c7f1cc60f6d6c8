// Lists the input as a RAR archive and extracts every member listed, and
// holds the results against plain libarchive passes over the same bytes:
// a member we serve must be one that pass read cleanly under that name, with
// the same bytes (a hard link or file copy: the bytes of the member it names);
// where the pass failed on it, we must serve nothing. The members come out
// the same through one open archive in archive order and backwards.
//
// The mutator refreshes the header CRCs of RAR 4.x and 5.0 after libFuzzer's
// own mutation, so that changed headers get past the CRC checks and reach
// the header walk and libarchive's parser beside it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/rar_header_walk.h>
#include <driftglow/resource/rar_extract.h>
#include <driftglow/resource/rar_file_system.h>

using namespace driftglow;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

std::string folded(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// What a plain libarchive pass makes of each name (the first member of a
// name counts, as in our listing).
struct Oracle {
    std::map<std::string, std::string> clean;  // name → bytes read without error
    std::map<std::string, bool> seen;          // every name of a regular member the pass reached
    std::map<std::string, bool> unknown;       // names the passes can say nothing of
    bool reachedEnd = false;                   // the pass read every header to the end block
};

struct Closer {
    void operator()(archive* x) const { archive_read_free(x); }
};
using Archive = std::unique_ptr<archive, Closer>;

// The input's bytes, read from memory.
struct Prefix {
    const uint8_t* data;
    size_t size;
};

Archive openPass(const Prefix& p)
{
    Archive a(archive_read_new());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    if (archive_read_open_memory(a.get(), p.data, p.size) != ARCHIVE_OK)
        return nullptr;
    return a;
}

// As bsdtar -xOf ARCHIVE NAME reads one member: a pass from the start that
// reads the headers up to the k-th (the data before it skipped) and then
// that member's data. Each member has a pass of its own, since one bad
// member leaves libarchive unable to decode the next ones in the same pass.
// libarchive cannot name a RAR 4.x member whose name is in the Unicode form
// (not in the C locale): such a member is named by the walk's header whose
// data starts where libarchive's does.
Oracle libarchivePass(const Prefix& path, const RarLayout& layout)
{
    Oracle o;
    Archive listing = openPass(path);
    if (!listing)
        return o;
    std::vector<std::string> names;  // per header libarchive returns
    archive_entry* e;
    int status;
    while ((status = archive_read_next_header(listing.get(), &e)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        const char* utf8 = archive_entry_pathname_utf8(e);
        std::string name;
        if (archive_entry_filetype(e) != AE_IFREG) {
            // Links and folders are no members: a regular member of the
            // same name later on is the one an extraction leaves.
        } else if (utf8) {
            name = folded(utf8);
        } else {
            const auto dataAt = static_cast<uint64_t>(archive_filter_bytes(listing.get(), 0));
            for (const RarFileHeader& h : layout.files)
                if (h.dataStart == dataAt)
                    name = h.name;
        }
        names.push_back(name);
        if (names.size() > 256)
            return o;  // too many passes to make; nothing is known
    }
    o.reachedEnd = status == ARCHIVE_EOF;
    for (size_t k = 0; k < names.size(); ++k) {
        if (names[k].empty() || o.seen.count(names[k]))
            continue;
        o.seen[names[k]] = true;
        Archive a = openPass(path);
        bool reached = a != nullptr;
        bool known = true;
        for (size_t i = 0; reached && i <= k; ++i) {
            const int st = archive_read_next_header(a.get(), &e);
            reached = st == ARCHIVE_OK || st == ARCHIVE_WARN;
            // A solid member decodes only after the ones before it are
            // unpacked, as ours unpacks them; where one of those fails, the
            // pass says nothing of this member.
            if (reached && i < k && layout.solid && archive_entry_filetype(e) == AE_IFREG) {
                char sink[16384];
                la_ssize_t got;
                while ((got = archive_read_data(a.get(), sink, sizeof sink)) > 0) {
                }
                known = known && got == 0;
            }
        }
        if (!known) {
            o.unknown[names[k]] = true;
            continue;
        }
        if (!reached || archive_entry_filetype(e) != AE_IFREG)
            continue;
        std::string bytes;
        char chunk[16384];
        la_ssize_t n;
        while ((n = archive_read_data(a.get(), chunk, sizeof chunk)) > 0 && bytes.size() < (64u << 20))
            bytes.append(chunk, static_cast<size_t>(n));
        // libarchive 3.6.2 may hand a RAR 4.x member's decoder output past
        // the size its header declares when the caller's buffer is large;
        // the member is its declared bytes.
        const auto declared = static_cast<uint64_t>(archive_entry_size(e));
        if (archive_entry_size_is_set(e) && bytes.size() > declared)
            bytes.resize(static_cast<size_t>(declared));
        const bool sized = !archive_entry_size_is_set(e) || declared == bytes.size();
        if (n == 0 && sized)
            o.clean[names[k]] = bytes;
    }
    return o;
}

// The bytes the oracle expects under name: its own, or for a hard link or
// file copy the bytes of the earlier member it names.
const std::string* expected(const Oracle& o, const RarLayout& layout, const std::string& name, int depth = 0)
{
    for (const RarFileHeader& h : layout.files) {
        if (folded(h.name) != name || !h.regular)
            continue;
        if ((h.redirection == 4 || h.redirection == 5) && depth < 8)
            return expected(o, layout, folded(h.redirectionTarget), depth + 1);
        break;
    }
    const auto it = o.clean.find(name);
    return it == o.clean.end() ? nullptr : &it->second;
}

// The header whose data a member of this exact name is (a hard link or file
// copy followed to the earlier member it names), or null.
const RarFileHeader* sourceOf(const RarLayout& layout, const std::string& name, int depth = 0)
{
    for (const RarFileHeader& h : layout.files) {
        if (h.name != name || !h.regular)
            continue;
        if ((h.redirection == 4 || h.redirection == 5) && depth < 8)
            return sourceOf(layout, h.redirectionTarget, depth + 1);
        return &h;
    }
    return nullptr;
}

[[noreturn]] void fail(const char* why)
{
    if (std::getenv("RAR_FUZZ_DEBUG"))
        std::fprintf(stderr, "trap: %s\n", why);
    __builtin_trap();
}

std::string take(int ok, unsigned char* block, unsigned long length)
{
    if (!ok) {
        if (block || length)
            fail("a refusal left a block");
        return std::string("\0refused", 8);
    }
    std::string bytes(reinterpret_cast<char*>(block), length);
    std::free(block);
    return bytes;
}

uint32_t crcOf(const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); }

// Rewrites every header CRC it can reach from the first signature, moving
// from header to header as the walk does; stops where a size does not fit.
void refreshCrcs(uint8_t* data, size_t size)
{
    const uint8_t* sig = static_cast<const uint8_t*>(memmem(data, std::min<size_t>(size, 1 << 16), "Rar!\x1A\x07", 6));
    if (!sig || static_cast<size_t>(sig - data) + 8 > size)
        return;
    size_t pos = static_cast<size_t>(sig - data);
    if (sig[6] == 0) {
        pos += 7;
        while (pos + 7 <= size) {
            uint8_t* h = data + pos;
            const uint8_t type = h[2];
            const uint16_t flags = static_cast<uint16_t>(h[3] | h[4] << 8);
            const uint16_t hsize = static_cast<uint16_t>(h[5] | h[6] << 8);
            if (hsize < 7 || hsize > size - pos)
                return;
            const uint32_t crc = crcOf(h + 2, hsize - 2);
            h[0] = static_cast<uint8_t>(crc);
            h[1] = static_cast<uint8_t>(crc >> 8);
            uint64_t dataSize = 0;
            if ((type == 0x74 || type == 0x7A || (flags & 0x8000)) && hsize >= 11)
                dataSize = h[7] | h[8] << 8 | h[9] << 16 | static_cast<uint32_t>(h[10]) << 24;
            if (dataSize > size - pos - hsize)
                return;
            pos += hsize + static_cast<size_t>(dataSize);
        }
    } else if (sig[6] == 1) {
        pos += 8;
        while (pos + 5 <= size) {
            uint8_t* h = data + pos;
            size_t i = 4;
            uint64_t hsize, type, flags, extra = 0, dataSize = 0;
            if (!readVint(h, size - pos, i, hsize) || hsize == 0 || hsize > size - pos - i)
                return;
            const size_t total = i + static_cast<size_t>(hsize);
            const uint32_t crc = crcOf(h + 4, total - 4);
            std::memcpy(h, &crc, 4);  // little-endian, as RAR writes it
            if (!readVint(h, total, i, type) || !readVint(h, total, i, flags))
                return;
            if ((flags & 1) && !readVint(h, total, i, extra))
                return;
            if ((flags & 2) && !readVint(h, total, i, dataSize))
                return;
            if (dataSize > size - pos - total)
                return;
            pos += total + static_cast<size_t>(dataSize);
        }
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    refreshCrcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputFile file(data, size);
    // An archive at rest: lookups take the kept readers, as for any file
    // not written in the last moments.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    utimensat(AT_FDCWD, file.path().c_str(), times, 0);

    RarLayout layout;
    {
        const FileReader reader(file.path());
        walkRarHeaders(reader, layout);
    }
    const Oracle oracle = libarchivePass(Prefix{data, size}, layout);

    RarFileSystem rar(file.path());
    // Names that differ only by '\\' and '/' are members each, and
    // libarchive's names cannot tell them apart: the oracle says nothing.
    std::map<std::string, int> namesPerKey;
    for (const RarEntry& e : rar.getDirectory())
        ++namesPerKey[folded(e.name)];
    std::vector<std::string> names, served;
    for (const RarEntry& e : rar.getDirectory()) {
        names.push_back(e.name);
        std::unique_ptr<DataBuffer> b(rar.getFile(e.name));
        served.push_back(b ? std::string(reinterpret_cast<const char*>(b->getPtr(0)),
                                         static_cast<size_t>(b->getLength()))
                           : std::string("\0refused", 8));
        if (!b)
            continue;
        const std::string key = folded(e.name);
        const std::string* want = expected(oracle, layout, key);
        if (oracle.unknown.count(key) || namesPerKey[key] > 1)
            continue;
        // A stored member is read by the source itself, and may be served
        // where libarchive fails on the archive: then it must be its data
        // area, byte for byte.
        if (!want) {
            const RarFileHeader* h = sourceOf(layout, e.name);
            if (h && h->stored && h->dataEnd <= size &&
                served.back() == std::string(reinterpret_cast<const char*>(data) + h->dataStart,
                                             static_cast<size_t>(h->dataEnd - h->dataStart)))
                continue;
        }
        if (want ? *want != served.back() : (oracle.seen.count(key) || oracle.reachedEnd)) {
            if (std::getenv("RAR_FUZZ_DEBUG"))
                std::fprintf(stderr, "%s: served %zu bytes; libarchive %s\n", key.c_str(), served.back().size(),
                             want ? "gives other bytes" : oracle.seen.count(key) ? "fails on it" : "never lists it");
            __builtin_trap();  // bytes libarchive does not give under this name
        }
    }

    // One open archive, forward and backwards, agrees with the source.
    const auto archive = RarArchive::open(file.path());
    if (!archive != names.empty() || (archive && archive->members().size() != names.size()))
        fail("the archive lists other members than the source");
    for (size_t pass = 0; archive && pass < 2; ++pass) {
        for (size_t k = 0; k < names.size(); ++k) {
            const size_t i = pass == 0 ? k : names.size() - 1 - k;
            const long index = archive->find(names[i]);
            if (index < 0 || static_cast<size_t>(index) > i)
                fail("a listed name is not found");
            unsigned char* block = nullptr;
            unsigned long length = 0;
            const int ok = archive->extract(static_cast<size_t>(index), &block, &length) ? 1 : 0;
            const std::string again = take(ok, block, length);
            if (again != served[static_cast<size_t>(index)]) {
                if (std::getenv("RAR_FUZZ_DEBUG"))
                    std::fprintf(stderr, "%s: %zu bytes, then %zu (pass %zu)\n", names[i].c_str(),
                                 served[static_cast<size_t>(index)].size(), again.size(), pass);
                fail("the order of lookups changes a member");
            }
        }
    }
    return 0;
}
