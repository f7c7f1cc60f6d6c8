// Archive fixtures written byte by byte: ZIP (members stored or compressed by
// the real libraries: deflate with zlib, bzip2 with libbz2, LZMA and XZ with
// liblzma, Zstandard with libzstd) and stored-method RAR 4.x and 5.0, which
// no tool here creates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ZIP64 in a member's records: sizes and offset as 0xFFFFFFFF markers with
// their values in a ZIP64 extra field (tag 1) in the local and central
// records, or the central markers without any extra field to back them.
enum class Zip64 { none, values, markersOnly };

struct ZipMember {
    ZipMember(std::string name_, std::string data_, uint16_t method_ = 8, std::string extra_ = {},
              std::string comment_ = {})
        : name(std::move(name_)), data(std::move(data_)), method(method_), extra(std::move(extra_)),
          comment(std::move(comment_))
    {
    }
    ZipMember& withCrc(uint32_t v) { crc = v; return *this; }
    ZipMember& withCompressedSize(uint32_t v) { compressedSize = v; return *this; }
    ZipMember& withUncompressedSize(uint32_t v) { uncompressedSize = v; return *this; }
    ZipMember& withDataCut(size_t bytes) { cutData = bytes; return *this; }
    ZipMember& withLocalName(std::string v) { localName = std::move(v); return *this; }
    ZipMember& withZip64(Zip64 v = Zip64::values) { zip64 = v; return *this; }
    ZipMember& withFlags(uint16_t v) { flags = v; return *this; }
    // The data written as given, whatever the method.
    ZipMember& asRawData() { raw = true; return *this; }
    // LZMA (14): without the end marker (and with general-purpose bit 1
    // clear); by default the marker is written and the bit set.
    ZipMember& withoutEndMarker() { lzmaEndMarker = false; return *this; }
    // Zstandard (93): the data in two frames, written without their content
    // size.
    ZipMember& inTwoFrames() { twoFrames = true; return *this; }

    std::string name;
    std::string data;
    // 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 93 Zstandard, 95 XZ; any
    // other method is written as stored bytes.
    uint16_t method = 8;
    uint16_t flags = 0;  // general-purpose bits, beside LZMA's bit 1
    bool raw = false;
    bool lzmaEndMarker = true;
    bool twoFrames = false;
    std::string extra;
    std::string comment;
    // Header fields that lie, for the malformed cases.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> uncompressedSize;
    size_t cutData = 0;  // bytes dropped from the end of the member's data
    std::optional<std::string> localName;  // the local header's name, when not the central one
    Zip64 zip64 = Zip64::none;
};

// The end of the archive: the plain end record, or a ZIP64 end record and
// locator before an end record whose count, size and offset hold markers.
enum class ZipEnd { plain, zip64 };

struct ZipLayout {
    std::string bytes;
    std::vector<size_t> localOffsets;
    size_t directoryOffset = 0;
    size_t endRecordOffset = 0;
    size_t zip64EndOffset = 0;  // with ZipEnd::zip64; the locator follows its 56 bytes
};

ZipLayout buildZip(const std::vector<ZipMember>& members, const std::string& archiveComment = {},
                   ZipEnd end = ZipEnd::plain);

// A member's data as the archive holds it: compressed by its method.
std::string zipMemberData(const ZipMember& member);

// The real archive behind a stub that holds a second directory exactly
// where the real end record's offset points: the fake archive's local
// headers and directory, whose members must take as many bytes as the
// real ones. whole: the fake directory's last record has a comment that
// runs over the real archive up to its end record, so that it ends where
// a directory must, as many records as the end record counts; else it
// stops at the stub's end.
std::string zipBehindStubDirectory(const ZipLayout& real, const ZipLayout& fake, bool whole);

struct RarMember {
    RarMember(std::string name_, std::string data_) : name(std::move(name_)), data(std::move(data_)) {}
    // RAR5: a redirection to the member of this name, written with no data
    // (data then only gives the unpacked size the header records). Types: 4
    // hard link, 5 file copy; 1 and 2 symbolic links, 3 a junction.
    RarMember& linkingTo(std::string target, int type = 4)
    {
        linkTarget = std::move(target);
        redirection = type;
        return *this;
    }
    // RAR4: the name in the Unicode form (flag 0x0200) beside an 8-bit
    // stand-in with '_' for every character outside ASCII.
    RarMember& withUnicodeName() { unicodeName = true; return *this; }
    // A recorded data CRC that lies.
    RarMember& withCrc(uint32_t v) { crc = v; return *this; }
    // RAR5: a BLAKE2sp hash record in place of the CRC (as `rar -htb`
    // writes), or one whose hash lies when `lying`.
    RarMember& withBlake2(bool lying = false)
    {
        blake2 = true;
        blake2Lies = lying;
        return *this;
    }
    // RAR5: the Unix st_mode recorded (0100644 unless told).
    RarMember& withMode(uint32_t v) { mode = v; return *this; }
    // RAR4: the Unicode flag over a name written as plain UTF-8 (no zero byte).
    RarMember& withUnicodeFlagOnly() { unicodeFlagOnly = true; return *this; }
    // RAR4: the name field written as given, under the Unicode flag.
    RarMember& withNameField(std::string field)
    {
        nameField = std::move(field);
        return *this;
    }

    std::string name;
    std::string data;
    std::string linkTarget;
    int redirection = 4;
    bool unicodeName = false;
    std::optional<uint32_t> crc;
    bool blake2 = false;
    bool blake2Lies = false;
    bool unicodeFlagOnly = false;
    std::string nameField;
    uint32_t mode = 0100644;
};

// The pieces of the archives below, for archives put together by hand.
// The marker and main header, and the end block.
std::string rar4Start();
std::string rar4End();
// A block: CRC16 | type | flags | size | rest, the CRC over type to the end.
std::string rar4Block(uint8_t type, uint16_t flags, const std::string& rest);
// A member's file header and data.
std::string rar4MemberBytes(const RarMember& m);
std::string rar5Start(bool solid = false);
std::string rar5End();
// A header: CRC32 | size | body.
std::string rar5Block(const std::string& body);
std::string rar5MemberBytes(const RarMember& m);
// RAR 5.0's variable-length number.
void putVint(std::string& s, uint64_t v);

std::string buildRar4(const std::vector<RarMember>& members);
// Solid sets the archive's solid flag (the stored data is the same).
std::string buildRar5(const std::vector<RarMember>& members, bool solid = false);

// `count` members "dir/member<i>.bin" of `bytes` bytes each, their bytes made from i.
std::vector<RarMember> numberedRarMembers(size_t count, size_t bytes);

// Waits until the file's last change is old enough for the sources to
// trust its identity (FileIdentity::settleSeconds): before that they read
// every lookup on a fresh reader. At most a little over two seconds.
void waitUntilSettled(const std::string& path);

// Writes bytes to a file; returns the path.
std::string writeFile(const std::string& path, const std::string& bytes);

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};
