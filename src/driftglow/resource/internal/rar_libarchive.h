// The libarchive side of reading RAR members: a reader of one format, fed
// from a view of the archive file, and a member read to its end.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <driftglow/resource/internal/file_reader.h>

namespace driftglow {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using LibArchive = std::unique_ptr<archive, ArchiveCloser>;

constexpr size_t kRarChunk = 1 << 18;
constexpr size_t kRarSmallRead = 1 << 12;

// A reader of the RAR version (4 or 5) the walk found, with the password
// (empty: none); null when libarchive cannot set one up.
LibArchive newRarReader(const std::string& password, int version);

// What a reader sees: `head` (the signature and main header), then the file
// from `next` to `end`.
struct RarView {
    const FileReader* file = nullptr;
    const std::string* head = nullptr;
    bool headDone = false;
    uint64_t next = 0;
    uint64_t end = 0;
    size_t nextRead = kRarChunk;  // the size of the next read, then kRarChunk again
    uint8_t* buffer = nullptr;    // kRarChunk bytes, the reader's own
};

// Feeds a's reads from the view and opens it; false when libarchive does not.
bool openOnView(archive* a, RarView* view);

// Reads the current member to its end into a new malloc'd block; false on
// any error or warning, or a size other than the one declared.
bool readWholeMember(archive* a, archive_entry* e, unsigned char** block, unsigned long* size);

bool isAscii(const char* s);

// The entry's name as libarchive reports it, in UTF-8 where it can.
const char* entryName(archive_entry* e);

}  // namespace driftglow
