// RAR extraction (RAR 4.x and 5.0, through libarchive): lists an archive's
// members and unpacks one named member into memory. Member names match
// exactly, letter case included: the member stored under exactly the name
// asked for, else the first in archive order whose name is the same with
// '\\' and '/' taken as one separator. Of two members with one stored name
// the first in archive order wins.
// A member comes back only when its bytes are complete and their CRC-32
// matches the one its file header records, for stored data as well as
// compressed; a hard link gives the bytes of the earlier member it names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace driftglow {

// One member of a listing; a chain ending in null.
struct RarEntryRecord {
    char* name;                 // UTF-8, zero-terminated
    unsigned int unpackedSize;  // 0 when the archive does not say or it does not fit
    RarEntryRecord* next;
};

// The number of members (regular files, and hard links to one of those),
// with *list set to a new chain in archive order; 0 with *list null when the
// archive cannot be opened, is no RAR archive, has no members or cannot be
// listed to its end.
int rarListEntries(const char* archiveName, RarEntryRecord** list);

// Releases every record and name of a chain from rarListEntries.
void rarFreeEntryList(RarEntryRecord* list);

// Out of memory, both give 0 as for a damaged archive (nothing is thrown).
//
// Unpacks the member: non-zero with *block a new malloc'd block of *size
// bytes; zero with *block null and *size 0 when the member is missing, is
// damaged (including a data CRC that does not match), is larger than 2 GiB,
// or the archive cannot be read. An empty or null password means none.
// Each call opens and lists the archive anew; RarArchive keeps it open.
int rarExtractEntry(unsigned char** block, unsigned long* size, const char* memberName, const char* archiveName,
                    const char* password);

// An archive listed once and kept open: a lookup reads only the member's own
// header and data (the positions come from the listing), and lookups in
// archive order continue one reader. Solid archives are read forward only:
// members that the reader unpacks (asked for, or on its way to a later one)
// are kept, up to
// kSolidBudget bytes in all for the archive's lifetime, so that lookups in
// any order cost one pass while the archive's unpacked total fits; a lookup
// behind the reader for a member not kept starts again from the top. The file stays open for the
// object's lifetime. members(), find() and extract() may be called from any
// number of threads at once.
class RarArchive {
public:
    struct Member {
        std::string name;  // UTF-8
        uint64_t size;     // unpacked
    };

    static constexpr uint64_t kSolidBudget = 64ull << 20;

    // Null in the cases where rarListEntries gives 0.
    static std::unique_ptr<RarArchive> open(const std::string& archiveName, const std::string& password = {});
    ~RarArchive();
    RarArchive(const RarArchive&) = delete;
    RarArchive& operator=(const RarArchive&) = delete;

    // The members in archive order, as rarListEntries lists them.
    const std::vector<Member>& members() const;
    // The index in members() of the member of this name, or -1; reads nothing.
    long find(const std::string& name) const;
    // As rarExtractEntry, for members()[index]. fresh: on a reader of its
    // own that starts anew and is not kept, holding no bytes read before.
    bool extract(size_t index, unsigned char** block, unsigned long* size, bool fresh = false);

    // Whether the archive's name still names the file listed, unchanged:
    // the same device, inode, size and times (internal/file_identity's
    // FileWatch: the open file's own status every time, the name at most
    // once a millisecond and at once when the open file lost its last
    // name). unsettled: so far the same, but changed so recently that a
    // rewrite of the same size could still leave the status as it was; it
    // lasts at most two seconds from the listing. The first call that finds
    // it settled walks the headers again and compares them with the
    // listing; otherwise it reads nothing.
    enum class State { current, unsettled, changed };
    State state() const;
    // Solid: members decode only in order, so a fresh reader costs a pass
    // from the top.
    bool solid() const;

    struct Impl;

private:
    explicit RarArchive(std::unique_ptr<Impl> impl);
    bool extractMember(size_t index, unsigned char** block, unsigned long* size, bool fresh);
    std::unique_ptr<Impl> impl;
};

}  // namespace driftglow
