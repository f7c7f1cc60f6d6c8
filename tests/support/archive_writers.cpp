/*
 * Puts ZIP, RAR 4.x and RAR 5.0 archives together as byte strings in memory, with the real
 * compression libraries behind the ZIP methods and plain stored data for RAR. Each member becomes
 * a header and its data, and header fields are computed from the data unless the member carries an
 * override, so one path makes both sound and deliberately malformed archives. Lengths and
 * checksums come before the bytes they describe, so inner pieces are built first and wrapped
 * afterwards. The ZIP builder also returns the offsets it recorded, which the stub function needs
 * to place a second directory. The builders keep no state between calls; only the file helpers at
 * the end touch the disk.
 */
#include "tests/support/archive_writers.h"

#include "tests/support/bytes.h"

#include <blake2.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Low half first, which continues put32's little-endian order across all eight bytes.
void put64(std::string& s, uint64_t v)
{
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

// Plain CRC-32 as ZIP and RAR 5.0 record it; rar4Block keeps only its low 16 bits.
uint32_t crcOf(const std::string& s)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Compresses in a single deflate call. Negative window bits give a bare deflate stream without
// zlib's header and trailer, which is what ZIP method 8 holds.
std::string rawDeflate(const std::string& data)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound leaves room for the whole result, so Z_FINISH must reach Z_STREAM_END at the first
    // call; anything else is treated as an error.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string bzip2(const std::string& data)
{
    // In and out: first the room available, then the compressed length. libbz2 asks for the input
    // plus 1% plus 600 bytes, so 1000 bytes of input get 1610.
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    std::string out(size, '\0');
    if (BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(data.data()), static_cast<unsigned int>(data.size()),
                                 9, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzBuffToBuffCompress");
    out.resize(size);
    return out;
}

// A small dictionary keeps the encoders' memory low; the decoder is told
// nothing about it but what the stream says.
lzma_options_lzma lzmaOptions()
{
    lzma_options_lzma o;
    // This call returns true on failure, unlike the lzma_ret functions below.
    if (lzma_lzma_preset(&o, 6))
        throw std::runtime_error("lzma_lzma_preset");
    // Set after the preset, which fills in the whole structure and would overwrite it.
    o.dict_size = 1 << 16;
    return o;
}

// Runs an encoder the caller has already initialised over all of data, and releases it; the caller
// must not use z afterwards.
std::string runLzmaEncoder(lzma_stream& z, const std::string& data)
{
    // All output must fit here, since lzma_code is called once: if the room ran out it would
    // return LZMA_OK, not LZMA_STREAM_END, and the function would throw.
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    z.next_in = reinterpret_cast<const uint8_t*>(data.data());
    z.avail_in = data.size();
    z.next_out = reinterpret_cast<uint8_t*>(&out[0]);
    z.avail_out = out.size();
    const lzma_ret r = lzma_code(&z, LZMA_FINISH);
    out.resize(out.size() - z.avail_out);
    // Released before the result is checked, so that the throw does not leak the encoder.
    lzma_end(&z);
    if (r != LZMA_STREAM_END)
        throw std::runtime_error("lzma_code");
    return out;
}

// ZIP's LZMA: the SDK version, the properties' size, the properties, then
// raw LZMA1 with or without the end marker.
std::string zipLzma(const std::string& data, bool endMarker)
{
    lzma_options_lzma o = lzmaOptions();
    // Without this flag the LZMA1EXT encoder leaves the end marker out, and a reader has to stop
    // at the uncompressed size from the ZIP header.
    o.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK)
        throw std::runtime_error("lzma_raw_encoder");
    std::string header = "\x09\x14\x05";
    // Appended by itself because a string made from a literal stops at the first zero byte. With
    // the 5 before it, this is the properties' size in two bytes: one packed byte and four of
    // dictionary size.
    header += '\0';
    // Packs three small settings into one byte. Preset 6 has pb 2, lp 0 and lc 3, which gives (2 *
    // 5 + 0) * 9 + 3 = 93, or 0x5D.
    header += static_cast<char>((o.pb * 5 + o.lp) * 9 + o.lc);
    put32(header, o.dict_size);
    return header + runLzmaEncoder(z, data);
}

// A complete .xz stream: the container describes its own filter and dictionary, so nothing goes in
// front of it as in zipLzma.
std::string xz(const std::string& data)
{
    lzma_options_lzma o = lzmaOptions();
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_encoder(&z, filters, LZMA_CHECK_CRC64) != LZMA_OK)
        throw std::runtime_error("lzma_stream_encoder");
    return runLzmaEncoder(z, data);
}

std::string zstdFrame(const std::string& data, bool contentSize)
{
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 9);
    // ZSTD_compress2 knows the input's size and would record it by default; with the flag off, a
    // reader cannot learn the unpacked size from the frame.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const size_t n = ZSTD_compress2(c, &out[0], out.size(), data.data(), data.size());
    // Freed before the error check, so that the throw does not leak the context.
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(n))
        throw std::runtime_error("ZSTD_compress2");
    out.resize(n);
    return out;
}

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop runs at least once, so zero is written as one zero byte.
void vint(std::string& s, uint64_t v)
{
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        s += static_cast<char>(b);
    } while (v);
}

// A RAR5 header: CRC32, size, then the body (type onwards).
std::string rar5Header(const std::string& body)
{
    // The size counts the body alone, while the CRC covers the size field as well, so the two are
    // joined before the CRC is taken.
    std::string sized;
    vint(sized, body.size());
    sized += body;
    std::string h;
    put32(h, crcOf(sized));
    return h + sized;
}

// The 8-bit stand-in, a zero byte, then the UTF-16 units, each written whole
// (the encoding's two-byte code, flag bits 10): the plainest form.
std::string rar4UnicodeName(const std::string& utf8)
{
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many continuation bytes follow, and the mask below keeps its
        // payload bits: C3 A9 has one, so C3 & 1F = 3, then 3 << 6 | 29 = E9. A sequence cut off
        // by the end of the string is decoded from the bytes there are.
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        // Beyond 16 bits a surrogate pair is needed: 1F600 less 10000 is F600, which splits into
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    std::string s;
    for (char16_t u : units)
        s += u < 0x80 ? static_cast<char>(u) : '_';
    s += '\0';
    s += '\0';  // high byte, unused by the two-byte code
    // Units go in groups of up to four, each group led by one byte that holds two flag bits for
    // each unit.
    for (size_t i = 0; i < units.size(); i += 4) {
        const size_t n = std::min<size_t>(4, units.size() - i);
        // Flags fill the byte from the top, and the shift clears the pairs that have no unit: four
        // units give AA, three A8, one 80.
        s += static_cast<char>(0xAA & (0xFF << (8 - 2 * n)));
        for (size_t k = 0; k < n; ++k) {
            s += static_cast<char>(units[i + k] & 0xFF);
            s += static_cast<char>(units[i + k] >> 8);
        }
    }
    return s;
}

}  // namespace

std::string zipMemberData(const ZipMember& m)
{
    // Comes before the method is looked at, so the bytes can disagree with the method the headers
    // name.
    if (m.raw)
        return m.data;
    switch (m.method) {
    case 8:
        return rawDeflate(m.data);
    case 12:
        return bzip2(m.data);
    case 14:
        return zipLzma(m.data, m.lzmaEndMarker);
    case 93:
        // Two complete frames back to back, which a reader must treat as one member: it has to go
        // on after the first frame ends. Five bytes are split into two and three.
        if (m.twoFrames)
            return zstdFrame(m.data.substr(0, m.data.size() / 2), false) +
                   zstdFrame(m.data.substr(m.data.size() / 2), false);
        return zstdFrame(m.data, true);
    case 95:
        return xz(m.data);
    default:
        return m.data;
    }
}

ZipLayout buildZip(const std::vector<ZipMember>& members, const std::string& archiveComment, ZipEnd end)
{
    ZipLayout z;
    std::string central;
    for (const ZipMember& m : members) {
        std::string stored = zipMemberData(m);
        // The marker bit is added only when zipLzma really writes the marker; for raw data the
        // caller's flags stand alone.
        const uint16_t flags = m.flags | (m.method == 14 && m.lzmaEndMarker && !m.raw ? 0x0002 : 0);
        // Cut before the sizes are taken, so the headers record the shortened length unless
        // withCompressedSize says otherwise. A cut longer than the data leaves nothing.
        stored.resize(stored.size() - std::min(m.cutData, stored.size()));
        // CRC and uncompressed size describe m.data before compression. For a raw member that is
        // the very data written, so a caller passing ready-compressed bytes must override both to
        // describe the unpacked content.
        const uint32_t crc = m.crc.value_or(crcOf(m.data));
        const uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
        const uint32_t usize = m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size()));
        // Taken before the header is appended, since the central record must point at the header's
        // first byte.
        const size_t local = z.bytes.size();
        z.localOffsets.push_back(local);
        const bool zip64 = m.zip64 != Zip64::none;
        const std::string& localName = m.localName.value_or(m.name);

        std::string localExtra;
        // Written for markersOnly too: in that case only the central record lacks the values
        // behind its markers.
        if (zip64) {
            put16(localExtra, 1);
            put16(localExtra, 16);
            put64(localExtra, usize);
            put64(localExtra, csize);
        }
        std::string lh;
        put32(lh, 0x04034B50);
        put16(lh, zip64 ? 45 : 20);
        put16(lh, flags);
        put16(lh, m.method);
        put16(lh, 0);
        // A DOS date of 1 January 1980, the earliest there is: year 0, month 1 << 5, day 1. Being
        // fixed, it keeps the output independent of the clock.
        put16(lh, 0x21);
        put32(lh, crc);
        put32(lh, zip64 ? 0xFFFFFFFF : csize);
        put32(lh, zip64 ? 0xFFFFFFFF : usize);
        put16(lh, static_cast<uint32_t>(localName.size()));
        put16(lh, static_cast<uint32_t>(localExtra.size()));
        z.bytes += lh + localName + localExtra + stored;

        std::string extra;
        if (m.zip64 == Zip64::values) {
            put16(extra, 1);
            // Three values of eight bytes, in the order the format fixes: uncompressed size,
            // compressed size, offset. The local field has no offset and so is 16 long.
            put16(extra, 24);
            put64(extra, usize);
            put64(extra, csize);
            put64(extra, local);
        }
        // The member's own extra data goes into the central record only, after any ZIP64 field.
        extra += m.extra;
        put32(central, 0x02014B50);
        put16(central, zip64 ? 45 : 20);
        put16(central, zip64 ? 45 : 20);
        put16(central, flags);
        put16(central, m.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, zip64 ? 0xFFFFFFFF : csize);
        put32(central, zip64 ? 0xFFFFFFFF : usize);
        put16(central, static_cast<uint32_t>(m.name.size()));
        put16(central, static_cast<uint32_t>(extra.size()));
        put16(central, static_cast<uint32_t>(m.comment.size()));
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(local));
        central += m.name + extra + m.comment;
    }
    z.directoryOffset = z.bytes.size();
    z.bytes += central;
    // Depends on the end argument alone: ZIP64 members can sit before a plain end record, and
    // plain members before a ZIP64 one.
    const bool zip64 = end == ZipEnd::zip64;
    if (zip64) {
        z.zip64EndOffset = z.bytes.size();
        std::string record;
        put32(record, 0x06064B50);
        // Two versions of 2 bytes, two disk numbers of 4 and four values of 8 make 44; the
        // signature and this field bring the record to 56.
        put64(record, 44);  // the record's size after this field
        put16(record, 45);
        put16(record, 45);
        put32(record, 0);
        put32(record, 0);
        put64(record, members.size());
        put64(record, members.size());
        put64(record, central.size());
        put64(record, z.directoryOffset);
        put32(record, 0x07064B50);  // the locator
        put32(record, 0);
        put64(record, z.zip64EndOffset);
        put32(record, 1);
        z.bytes += record;
    }
    // Lies after any ZIP64 record and locator, so bytes cut at this offset still include them.
    z.endRecordOffset = z.bytes.size();
    const uint32_t count = zip64 ? 0xFFFF : static_cast<uint32_t>(members.size());
    std::string record;
    put32(record, 0x06054B50);
    put16(record, 0);
    put16(record, 0);
    put16(record, count);
    put16(record, count);
    put32(record, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
    put32(record, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(z.directoryOffset));
    put16(record, static_cast<uint32_t>(archiveComment.size()));
    z.bytes += record + archiveComment;
    return z;
}

std::string rar4Start()
{
    // The lengths are given because the literals contain zero bytes. These headers are constants
    // that already include their CRC, so a change to one needs its first two bytes worked out
    // again; the same holds for rar4End.
    return std::string("Rar!\x1A\x07\x00", 7) + std::string("\xCF\x90\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00", 13);
}

std::string rar4End() { return std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7); }

std::string rar4Block(uint8_t type, uint16_t flags, const std::string& rest)
{
    std::string h;
    h += static_cast<char>(type);
    put16(h, flags);
    // The 7 is the fixed part: CRC 2, type 1, flags 2, size 2. Data that follows the block is not
    // counted.
    put16(h, static_cast<uint32_t>(7 + rest.size()));
    h += rest;
    std::string full;
    put16(full, crcOf(h) & 0xFFFF);
    return full + h;
}

std::string rar4MemberBytes(const RarMember& m)
{
    // A name field given by hand wins over the Unicode form, and that over the plain name.
    const std::string name = !m.nameField.empty() ? m.nameField : m.unicodeName ? rar4UnicodeName(m.name) : m.name;
    std::string rest;
    // Packed and unpacked size, equal because the data is stored.
    put32(rest, static_cast<uint32_t>(m.data.size()));
    put32(rest, static_cast<uint32_t>(m.data.size()));
    rest += static_cast<char>(3);  // Unix
    put32(rest, m.crc.value_or(crcOf(m.data)));
    put32(rest, 0x5A8E3C21);  // a DOS date and time
    rest += static_cast<char>(20);
    rest += static_cast<char>(0x30);
    put16(rest, static_cast<uint32_t>(name.size()));
    put32(rest, 0100644);
    rest += name;
    // 0x8000 says that data follows the header, 0x0200 that the name is in Unicode form. With
    // unicodeFlagOnly the flag is set while the name stays plain.
    const bool unicode = m.unicodeName || m.unicodeFlagOnly || !m.nameField.empty();
    return rar4Block(0x74, unicode ? 0x8200 : 0x8000, rest) + m.data;
}

std::string buildRar4(const std::vector<RarMember>& members)
{
    std::string s = rar4Start();
    for (const RarMember& m : members)
        s += rar4MemberBytes(m);
    return s + rar4End();
}

void putVint(std::string& s, uint64_t v) { vint(s, v); }

std::string rar5Block(const std::string& body) { return rar5Header(body); }

std::string rar5Start(bool solid)
{
    // Eight bytes with an explicit length, as the marker ends in a zero that would otherwise be
    // lost.
    std::string s("Rar!\x1A\x07\x01\x00", 8);
    std::string mainBody;
    vint(mainBody, 1);  // main header
    vint(mainBody, 0);
    vint(mainBody, solid ? 0x0004 : 0);
    return s + rar5Header(mainBody);
}

std::string rar5End() { return rar5Header(std::string("\x05\x00\x00", 3)); }

std::string rar5MemberBytes(const RarMember& m)
{
    const bool link = !m.linkTarget.empty();
    std::string extra;
    if (link) {
        std::string record;
        vint(record, 5);  // file system redirection
        vint(record, static_cast<uint64_t>(m.redirection));
        vint(record, 0);
        vint(record, m.linkTarget.size());
        record += m.linkTarget;
        // A record's size counts from its type onwards and not the size field itself, so the
        // record is finished first.
        vint(extra, record.size());
        extra += record;
    }
    if (m.blake2) {
        std::string record;
        vint(record, 2);  // hash
        vint(record, 0);  // BLAKE2sp
        uint8_t hash[32];
        // No key, so this is the plain hash of m.data.
        blake2sp(hash, m.data.data(), nullptr, sizeof hash, m.data.size(), 0);
        // One flipped bit keeps the record well formed, so only a comparison of the hash can
        // notice it.
        if (m.blake2Lies)
            hash[7] ^= 0x40;
        record.append(reinterpret_cast<const char*>(hash), sizeof hash);
        vint(extra, record.size());
        extra += record;
    }
    const std::string data = link ? std::string() : m.data;
    // A CRC set with withCrc has no effect on a link or a member with a BLAKE2sp record, as the
    // field is then left out.
    const bool withCrc = !link && !m.blake2;
    std::string body;
    vint(body, 2);  // file header
    // The flags decide which fields follow. The data area bit is always set, so its size is
    // written even when it is zero; the extra area's size appears only with bit 1, and must come
    // first.
    vint(body, extra.empty() ? 0x0002 : 0x0003);  // data area (empty for a link), extra area
    if (!extra.empty())
        vint(body, extra.size());
    vint(body, data.size());
    vint(body, withCrc ? 0x0004 : 0);  // data CRC32 present
    // The unpacked size: a link has no data area but still records the length of m.data here.
    vint(body, link ? m.data.size() : data.size());
    vint(body, m.mode);
    if (withCrc)
        put32(body, m.crc.value_or(crcOf(data)));
    vint(body, 0);  // stored
    vint(body, 1);  // Unix
    vint(body, m.name.size());
    // The extra area is the header's last part, after the name. The data comes after the whole
    // header, outside its size and CRC.
    body += m.name + extra;
    return rar5Header(body) + data;
}

std::string buildRar5(const std::vector<RarMember>& members, bool solid)
{
    std::string s = rar5Start(solid);
    for (const RarMember& m : members)
        s += rar5MemberBytes(m);
    return s + rar5End();
}

// Byte j of member i is (i * 131 + j * 7) mod 256, so member 1 starts 131, 138, 145. Members fewer
// than 256 apart differ at every position, which shows up data taken from the wrong one; member
// 256 repeats member 0.
std::vector<RarMember> numberedRarMembers(size_t count, size_t bytes)
{
    std::vector<RarMember> members;
    members.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string data(bytes, '\0');
        for (size_t j = 0; j < bytes; ++j)
            data[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
        members.push_back({"dir/member" + std::to_string(i) + ".bin", std::move(data)});
    }
    return members;
}

// Returns at once when the file cannot be examined or its last change is already old enough.
void waitUntilSettled(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    // Takes the later of the content and the inode change, as either can be the newer one.
    // Fractions of a second are dropped and a full second added, so the time is never too early: a
    // change at 100.4 counts as 101, and the wait ends at 103.
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec)) + std::chrono::milliseconds(1000));
    std::this_thread::sleep_until(changed + std::chrono::seconds(2));
}

// Replaces a file that already exists. The stream closes on return, so the bytes have left its
// buffer before the caller uses the path.
std::string writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TempDir::TempDir()
{
    // A writable array, because mkdtemp puts the chosen name over the X characters in place.
    char pattern[] = "/tmp/driftglow-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    dir = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The real archive's offsets still count from its own first byte. Read from the start of the
// joined file, its directory offset therefore lands in the stub, and hits the fake directory when
// both archives' members take equally many bytes. With whole set, the fake needs at least one
// member and a plain end.
std::string zipBehindStubDirectory(const ZipLayout& real, const ZipLayout& fake, bool whole)
{
    std::string stub = fake.bytes.substr(0, fake.endRecordOffset);
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise turn negative
    // and spoil the sum.
    const auto le16 = [](const std::string& b, size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    if (whole) {
        // The last central record's comment: 16 bytes of the stub, then the
        // real archive up to its end record.
        size_t last = fake.directoryOffset;
        // Walks the records to find where the last one starts: 46 fixed bytes, then name, extra
        // field and comment, whose lengths stand at 28, 30 and 32.
        for (size_t at = last; at < fake.endRecordOffset;) {
            last = at;
            at += 46 + le16(stub, at + 28) + le16(stub, at + 30) + le16(stub, at + 32);
        }
        // The comment's own length, the 16 filler bytes and everything before the real end record.
        // With no comment and that record at 300 it is 316, written as 3C 01. The field has two
        // bytes, so the sum must stay below 65536.
        const size_t comment = le16(stub, last + 32) + 16 + real.endRecordOffset;
        stub[last + 32] = static_cast<char>(comment);
        stub[last + 33] = static_cast<char>(comment >> 8);
        stub += std::string(16, 'c');
    }
    return stub + real.bytes;
}
