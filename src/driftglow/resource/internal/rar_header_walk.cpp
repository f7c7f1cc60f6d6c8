#include <driftglow/resource/internal/rar_header_walk.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <driftglow/resource/internal/file_reader.h>
#include <driftglow/resource/internal/little_endian.h>

namespace driftglow {

// RAR 4.x: a 7-byte marker, then blocks of CRC16 | type | flags | size, with
// a 32-bit data size after them when flag 0x8000 is set (file headers: the
// packed size, whose high half sits after the attributes with flag 0x0100).
// RAR 5.0: an 8-byte signature, then headers of CRC32 | size (vint) | type |
// flags | [extra size] | [data size] | fields. Every size is checked against
// the header and the file before it is used, and header CRCs are compared.

namespace {

constexpr size_t kSfxSearchLimit = 1 << 20;
constexpr size_t kMaxRar5Header = 2 << 20;
constexpr size_t kChunk = 1 << 16;
constexpr size_t kHeaderPiece = 1 << 12;

uint32_t crcOf(const uint8_t* p, size_t n)
{
    return libdeflate_crc32(0, p, n);
}

// Positioned reads through one buffer, so that a walk over small members
// reads the file in large pieces.
class Window {
public:
    Window(const FileReader& f, uint64_t size) : file(f), fileSize(size) {}

    uint64_t size() const { return fileSize; }
    // A read failed (not the end of the file): what follows is unknown.
    bool readFailed() const { return failed; }

    // n bytes at offset, or null when the file ends first.
    const uint8_t* at(uint64_t offset, size_t n)
    {
        if (n > fileSize || offset > fileSize - n)
            return nullptr;
        if (offset < start || offset - start > length || n > length - (offset - start)) {
            // A jump past the buffer skipped a member's data: members are
            // large, so read little more than the header.
            const size_t piece = offset > start + length ? kHeaderPiece : kChunk;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, piece), fileSize - offset));
            if (want > capacity) {
                buffer.reset(new uint8_t[want]);
                capacity = want;
            }
            bool error = false;
            length = file.readAt(offset, buffer.get(), want, &error);
            start = offset;
            failed = failed || error;
            if (length < n)
                return nullptr;
        }
        return buffer.get() + (offset - start);
    }

private:
    const FileReader& file;
    uint64_t fileSize;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    uint64_t start = 0;
    size_t length = 0;
    bool failed = false;
};

// The version of the first "Rar!\x1A\x07" marker that a version byte
// completes, at the start or (a self-extracting archive) within the first
// megabyte; 0 when there is none.
int findSignature(Window& w, uint64_t& at)
{
    const uint64_t limit = std::min<uint64_t>(w.size(), kSfxSearchLimit);
    for (uint64_t pos = 0; pos + 8 <= limit; pos += kChunk - 8) {
        const size_t span = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - pos));
        const uint8_t* p = w.at(pos, span);
        if (!p)
            return 0;
        for (size_t i = 0; i + 8 <= span; ++i) {
            if (p[i] != 'R' || std::memcmp(p + i, "Rar!\x1A\x07", 6) != 0)
                continue;
            at = pos + i;
            if (p[i + 6] == 0)
                return 4;
            if (p[i + 6] == 1 && p[i + 7] == 0)
                return 5;
        }
    }
    return 0;
}

void appendUtf8(std::string& s, uint32_t cp)
{
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool walkRar4(Window& w, RarLayout& layout)
{
    uint64_t pos = layout.signatureOffset + 7;
    uint64_t runStart = 0;
    bool sawMain = false;
    for (;;) {
        if (pos == w.size())
            return sawMain;  // an archive may end without its end block
        const uint8_t* base = w.at(pos, 7);
        if (!base)
            return false;
        const uint8_t type = base[2];
        const uint16_t flags = readLe16(base + 3);
        const uint16_t size = readLe16(base + 5);
        if (size < 7)
            return false;
        const uint8_t* h = w.at(pos, size);
        if (!h)
            return false;
        if (type != 0x73 && !sawMain)
            return false;
        // File and service blocks always have a data size; the others only
        // with flag 0x8000, as the RAR tools and libarchive read them.
        const bool fileLike = type == 0x74 || type == 0x7A;
        uint64_t dataSize = 0;
        if (fileLike || (flags & 0x8000)) {
            if (size < 11)
                return false;
            dataSize = readLe32(h + 7);
        }
        if (type == 0x73) {
            if ((crcOf(h + 2, size - 2) & 0xFFFF) != readLe16(h) || (flags & 0x0080))
                return false;  // damaged, or the headers are encrypted
            if (!sawMain)
                layout.mainEnd = pos + size;  // a later main header is a block like any other
            sawMain = true;
            layout.solid = layout.solid || (flags & 0x0008);
        } else if (fileLike) {
            if (size < 32 || (crcOf(h + 2, size - 2) & 0xFFFF) != readLe16(h))
                return false;
            const bool large = flags & 0x0100;
            const size_t nameAt = large ? 40 : 32;
            const uint16_t nameSize = readLe16(h + 26);
            if (nameAt > size || nameSize > size - nameAt)
                return false;
            if (large)
                dataSize |= static_cast<uint64_t>(readLe32(h + 32)) << 32;
            if (type == 0x74) {
                RarFileHeader f;
                f.runStart = runStart;
                f.offset = pos;
                f.dataStart = pos + size;
                f.unpackedSize = readLe32(h + 11);
                if (large)
                    f.unpackedSize |= static_cast<uint64_t>(readLe32(h + 36)) << 32;
                f.dataCrc = readLe32(h + 16);
                f.hasDataCrc = true;
                // Method 0x30, no password (0x0004), no split (0x0001, 0x0002).
                f.stored = h[25] == 0x30 && !(flags & 0x0007);
                const uint8_t hostOs = h[15];
                const uint32_t attributes = readLe32(h + 28);
                // Hosts 3-5 (Unix, Mac OS, BeOS) record st_mode, the others DOS attributes.
                if (hostOs >= 3 && hostOs <= 5)
                    f.regular = (attributes & 0170000) == 0100000;
                else if (hostOs < 3)
                    f.regular = !(attributes & 0x10);
                f.regular = f.regular && (flags & 0x00E0) != 0x00E0;
                const uint8_t* name = h + nameAt;
                const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(name, 0, nameSize));
                if ((flags & 0x0200) && zero) {
                    f.unicodeName = true;
                    f.name = decodeRar4UnicodeName(name, nameSize);
                    if (f.name.empty()) {
                        f.nameUndecodable = true;
                        f.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(zero - name));
                    }
                } else {
                    // Without the zero byte a Unicode-flagged name is UTF-8 as it stands.
                    f.name.assign(reinterpret_cast<const char*>(name), zero ? static_cast<size_t>(zero - name) : nameSize);
                }
                // RAR 4.x writers on Windows separate with '\'; libarchive lists '/'.
                std::replace(f.name.begin(), f.name.end(), '\\', '/');
                layout.solid = layout.solid || (flags & 0x0010);
                layout.files.push_back(std::move(f));
            }
        } else if (type == 0x7B) {
            return true;
        } else if (type < 0x75 || type > 0x79) {
            return false;  // a marker inside the archive, or a type libarchive refuses
        }
        const uint64_t end = pos + size;
        if (dataSize > w.size() - end) {
            if (type == 0x74)
                layout.files.pop_back();  // its data would run past the file
            return false;
        }
        pos = end + dataSize;
        if (type == 0x74) {
            layout.files.back().dataEnd = pos;
            runStart = pos;
        }
    }
}

// The hash and file system redirection records of a file header's extra
// area: records of size (vint, counting from the type) | type | data.
bool readExtraRecords(const uint8_t* extra, size_t n, RarFileHeader& f)
{
    size_t i = 0;
    while (i < n) {
        uint64_t size, type;
        if (!readVint(extra, n, i, size) || size > n - i)
            return false;
        const size_t end = i + static_cast<size_t>(size);
        if (!readVint(extra, end, i, type))
            return false;
        if (type == 1) {
            f.encrypted = true;
        } else if (type == 2) {
            uint64_t kind;
            if (!readVint(extra, end, i, kind))
                return false;
            if (kind == 0) {
                if (end - i < 32)
                    return false;
                std::memcpy(f.blake2, extra + i, 32);
                f.hasBlake2 = true;
            }
        } else if (type == 5) {
            uint64_t kind, flags, length;
            if (!readVint(extra, end, i, kind) || !readVint(extra, end, i, flags) ||
                !readVint(extra, end, i, length) || length > end - i)
                return false;
            f.redirection = kind >= 1 && kind <= 5 ? static_cast<int>(kind) : -1;
            f.redirectionTarget.assign(reinterpret_cast<const char*>(extra + i), static_cast<size_t>(length));
        }
        i = end;
    }
    return true;
}

bool walkRar5(Window& w, RarLayout& layout)
{
    uint64_t pos = layout.signatureOffset + 8;
    uint64_t runStart = 0;
    bool sawMain = false;
    for (;;) {
        if (pos == w.size())
            return sawMain;
        const size_t probe = static_cast<size_t>(std::min<uint64_t>(7, w.size() - pos));
        const uint8_t* start = w.at(pos, probe);
        if (!start || probe < 5)
            return false;
        size_t i = 4;
        uint64_t headerSize;
        if (!readVint(start, probe, i, headerSize) || headerSize == 0 || headerSize > kMaxRar5Header)
            return false;
        const size_t total = i + static_cast<size_t>(headerSize);
        const uint8_t* h = w.at(pos, total);
        if (!h || crcOf(h + 4, total - 4) != readLe32(h))
            return false;
        uint64_t type, flags, extraSize = 0, dataSize = 0;
        if (!readVint(h, total, i, type) || !readVint(h, total, i, flags))
            return false;
        if ((flags & 0x0001) && !readVint(h, total, i, extraSize))
            return false;
        if ((flags & 0x0002) && !readVint(h, total, i, dataSize))
            return false;
        if (extraSize > total - i)
            return false;
        const size_t fieldsEnd = total - static_cast<size_t>(extraSize);
        if (type != 1 && !sawMain)
            return false;
        if (type == 1) {
            uint64_t archiveFlags;
            if (!readVint(h, fieldsEnd, i, archiveFlags))
                return false;
            if (!sawMain)
                layout.mainEnd = pos + total;  // a later main header is a block like any other
            sawMain = true;
            layout.solid = layout.solid || (archiveFlags & 0x0004);
        } else if (type == 2) {
            uint64_t fileFlags, unpacked, attributes, compression, hostOs, nameSize;
            if (!readVint(h, fieldsEnd, i, fileFlags) || !readVint(h, fieldsEnd, i, unpacked) ||
                !readVint(h, fieldsEnd, i, attributes))
                return false;
            RarFileHeader f;
            if (fileFlags & 0x0002) {
                if (fieldsEnd - i < 4)
                    return false;
                i += 4;
            }
            if (fileFlags & 0x0004) {
                if (fieldsEnd - i < 4)
                    return false;
                f.dataCrc = readLe32(h + i);
                f.hasDataCrc = true;
                i += 4;
            }
            if (!readVint(h, fieldsEnd, i, compression) || !readVint(h, fieldsEnd, i, hostOs) ||
                !readVint(h, fieldsEnd, i, nameSize) || nameSize > fieldsEnd - i)
                return false;
            f.runStart = runStart;
            f.offset = pos;
            f.dataStart = pos + total;
            f.unpackedSize = unpacked;
            f.sizeKnown = !(fileFlags & 0x0008);
            if (hostOs == 1)
                f.regular = (attributes & 0170000) == 0100000;
            else if (hostOs == 0)
                f.regular = !(attributes & 0x10);
            f.regular = f.regular && !(fileFlags & 0x0001);
            f.name.assign(reinterpret_cast<const char*>(h + i), static_cast<size_t>(nameSize));
            if (!readExtraRecords(h + fieldsEnd, static_cast<size_t>(extraSize), f))
                return false;
            layout.solid = layout.solid || (compression & 0x0040);
            // Method 0 in bits 7-9; not continued from or into another
            // volume (header flags 0x0008, 0x0010).
            f.stored = (compression >> 7 & 7) == 0 && !f.encrypted && !(flags & 0x0018);
            layout.files.push_back(std::move(f));
        } else if (type == 4) {
            return false;  // encrypted headers
        } else if (type == 5 || type == 0) {
            return true;  // libarchive ends at a header of type 0 too
        } else if (type != 3) {
            // libarchive would read the body of an unknown header as headers
            // of their own, whatever its flags say.
            return false;
        }
        const uint64_t end = pos + total;
        if (dataSize > w.size() - end) {
            if (type == 2)
                layout.files.pop_back();  // its data would run past the file
            return false;
        }
        pos = end + dataSize;
        if (type == 2) {
            layout.files.back().dataEnd = pos;
            runStart = pos;
        }
    }
}

}  // namespace

std::string decodeRar4UnicodeName(const uint8_t* field, size_t size)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(field, 0, size));
    if (!zero)
        return {};
    const size_t plainSize = static_cast<size_t>(zero - field);
    const uint8_t* enc = zero + 1;
    const size_t encSize = size - plainSize - 1;
    if (encSize == 0)
        return {};
    // Each flag byte holds four 2-bit codes, high bits first: 0 a low byte
    // (high 0), 1 a low byte with the shared high byte, 2 both bytes, 3 a run
    // copied from the 8-bit name (with a correction added when bit 7 is set).
    std::u16string units;
    size_t e = 0;
    const uint8_t high = enc[e++];
    unsigned flags = 0;
    int flagBits = 0;
    while (e < encSize) {
        if (flagBits == 0) {
            flags = enc[e++];
            flagBits = 8;
            if (e >= encSize)
                break;
        }
        switch (flags >> 6 & 3) {
        case 0:
            units += static_cast<char16_t>(enc[e++]);
            break;
        case 1:
            units += static_cast<char16_t>(enc[e++] | high << 8);
            break;
        case 2:
            if (encSize - e < 2)
                return {};
            units += static_cast<char16_t>(enc[e] | enc[e + 1] << 8);
            e += 2;
            break;
        case 3: {
            unsigned length = enc[e++];
            unsigned correction = 0;
            const bool corrected = length & 0x80;
            if (corrected) {
                if (e >= encSize)
                    return {};
                correction = enc[e++];
            }
            length = (length & 0x7F) + 2;
            for (; length > 0; --length) {
                const size_t at = units.size();
                if (at >= plainSize)
                    return {};
                units += corrected ? static_cast<char16_t>(((field[at] + correction) & 0xFF) | high << 8)
                                   : static_cast<char16_t>(field[at]);
            }
            break;
        }
        }
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    std::string utf8;
    for (size_t k = 0; k < units.size(); ++k) {
        uint32_t cp = units[k];
        if (cp == 0)
            return {};
        if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            return {};
        appendUtf8(utf8, cp);
    }
    return utf8;
}

bool readVint(const uint8_t* p, size_t n, size_t& i, uint64_t& v)
{
    v = 0;
    for (int shift = 0; i < n && shift < 64; shift += 7) {
        const uint8_t b = p[i++];
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

bool walkRarHeaders(const FileReader& file, RarLayout& layout)
{
    layout = RarLayout{};
    const int64_t size = file.size();
    if (size <= 0)
        return false;
    Window w(file, static_cast<uint64_t>(size));
    layout.version = findSignature(w, layout.signatureOffset);
    bool whole = false;
    if (layout.version == 5)
        whole = walkRar5(w, layout);
    else if (layout.version == 4)
        whole = walkRar4(w, layout);
    layout.readFailed = w.readFailed();
    return whole && !layout.readFailed;
}

}  // namespace driftglow
