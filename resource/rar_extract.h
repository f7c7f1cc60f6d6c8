// RAR extraction (RAR 4.x and 5.0, through libarchive): lists an archive's
// members and unpacks one named member into memory. Member names match
// exactly, letter case included, with '\\' and '/' taken as the same
// separator.
#pragma once

// One member of a listing; a chain ending in null.
struct RarEntryRecord {
    char* name;                 // UTF-8, zero-terminated
    unsigned int unpackedSize;  // 0 when the archive does not say
    RarEntryRecord* next;
};

// The number of regular-file members, with *list set to a new chain in
// archive order; 0 with *list null when the archive cannot be opened, is no
// RAR archive, has no members or cannot be listed to its end.
int rarListEntries(const char* archiveName, RarEntryRecord** list);

// Releases every record and name of a chain from rarListEntries.
void rarFreeEntryList(RarEntryRecord* list);

// Unpacks the member: non-zero with *block a new malloc'd block of *size
// bytes; zero with *block null and *size 0 when the member is missing, is
// damaged (including a data CRC that does not match), is larger than 2 GiB,
// or the archive cannot be read. An empty or null password means none.
int rarExtractEntry(unsigned char** block, unsigned long* size, const char* memberName, const char* archiveName,
                    const char* password);
