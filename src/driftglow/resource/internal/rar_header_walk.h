// A walk of our own over the block headers of a RAR 4.x or 5.0 archive,
// beside libarchive: where each file header sits, the data CRC and BLAKE2sp
// hash it records (libarchive checks the CRC only for compressed data, and
// the hash never) and, for RAR 4.x names in the Unicode form, the name in
// UTF-8 (libarchive converts those to the locale's charset only, which
// fails in the C locale).
//
// The walk moves from block to block as the RAR tools and libarchive do:
// the data size of RAR 4.x file (0x74) and service (0x7A) blocks always
// counts, other blocks' only with flag 0x8000; only the first main header
// is the archive's. Where libarchive would read the bytes differently (a
// RAR 4.x block type it does not know, a RAR 5.0 header type it does not
// know, whose body it would parse as headers), the walk stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driftglow {

class FileReader;

struct RarFileHeader {
    // Where the blocks leading up to this file header begin: the end of the
    // previous file header's data, or 0 for the first. libarchive reports
    // the same position as the header position of the member.
    uint64_t runStart = 0;
    uint64_t offset = 0;     // of the file header itself
    uint64_t dataStart = 0;  // the end of the header, where its data area begins
    uint64_t dataEnd = 0;    // the end of its data area
    uint64_t unpackedSize = 0;
    uint32_t dataCrc = 0;
    bool hasDataCrc = false;
    bool hasBlake2 = false;  // RAR 5.0 hash record of type BLAKE2sp
    uint8_t blake2[32] = {};
    bool sizeKnown = true;
    bool regular = false;  // a plain file by its flags, host and attributes, as libarchive types it
    bool unicodeName = false;  // RAR 4.x name in the Unicode form
    // RAR 4.x: the Unicode form could not be decoded (a unit 0, a lone
    // surrogate, a copy past the 8-bit part); name is then the 8-bit part.
    bool nameUndecodable = false;
    std::string name;          // UTF-8; empty when the recorded name cannot be decoded
    // RAR 5.0 file system redirection: 0 none, 1 and 2 symbolic links, 3 a
    // junction, 4 a hard link, 5 a copy of the member named by the target,
    // -1 a kind not known.
    int redirection = 0;
    std::string redirectionTarget;  // UTF-8
    // Stored (no compression), not encrypted, not split across volumes: the
    // data area is the member's bytes.
    bool stored = false;
    bool encrypted = false;  // RAR 5.0: an encryption record
};

struct RarLayout {
    int version = 0;  // 4 or 5
    uint64_t signatureOffset = 0;
    uint64_t mainEnd = 0;  // the end of the main archive header
    bool solid = false;    // the archive or any member says solid
    bool readFailed = false;  // a read error (not the file's end) cut the walk short
    std::vector<RarFileHeader> files;
};

// Follows the headers from the signature to the end-of-archive block.
// Stops at the first header that is cut, fails its CRC or holds a field that
// does not fit, or where a read fails; `layout` then keeps the file headers
// read before it, and the result is false.
bool walkRarHeaders(const FileReader& file, RarLayout& layout);

// RAR 5.0's variable-length number at p[i], within [0, n): 7 bits a byte,
// least significant first. False, with i moved on, when it runs past n or
// past 64 bits.
bool readVint(const uint8_t* p, size_t n, size_t& i, uint64_t& v);

// The UTF-8 form of a RAR 4.x Unicode name field (the 8-bit name, a zero
// byte, then the encoded UTF-16 units); empty when it does not decode.
std::string decodeRar4UnicodeName(const uint8_t* field, size_t size);

}  // namespace driftglow
