// Writes the fuzzers' seed inputs, made by the same writers the tests use:
//   make_fuzz_seeds DIR   ->  DIR/zip/*, DIR/rar/*
#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/hdr_writer.h"
#include "tests/support/ktx_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"

#include <png.h>
#include <zlib.h>

// Builds small archives and pictures in memory and writes them below the folder named by the first
// argument, one subfolder per format. A member list or a struct of header fields is filled in, a
// writer from the test support code turns it into bytes, and put stores those bytes under a fixed
// name. Many blocks copy or go on changing a struct from an earlier block, so their order matters,
// and an edit to a shared base such as text, pixels, dxt, rgb or k1 changes the seeds built from
// it later. Beside regular files there are ones with forced CRCs, a link to an absent member and
// cube maps that lack faces.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::filesystem::path root(argv[1]);
    // An existing folder is no error here, so a second run into the same DIR gets past this step.
    // A folder that cannot be made throws, and nothing catches it, so the program ends before it
    // writes a seed.
    std::filesystem::create_directories(root / "zip");
    std::filesystem::create_directories(root / "rar");
    std::filesystem::create_directories(root / "bmp");
    std::filesystem::create_directories(root / "tga");
    std::filesystem::create_directories(root / "dds");
    std::filesystem::create_directories(root / "hdr");
    std::filesystem::create_directories(root / "jpeg");
    std::filesystem::create_directories(root / "png");
    std::filesystem::create_directories(root / "ktx");
    std::filesystem::create_directories(root / "ktx2");
    // The contents travel as std::string because they hold zero bytes. The subfolder has to be one
    // of those created above, since nothing is created here.
    const auto put = [&](const std::string& sub, const std::string& name, const std::string& bytes) {
        writeFile((root / sub / name).string(), bytes);
    };
    std::string text;
    // The counter makes each line different while the rest repeats, so the text compresses well
    // without being one long run. It comes to 8590 bytes, which leaves room for the 2000-byte
    // prefix and the two halves cut from it below.
    for (int i = 0; i < 300; ++i)
        text += "driftglow soft particles " + std::to_string(i) + "\n";
    put("zip", "mixed.zip", buildZip({{"a.txt", text}, {"Dir/B.bin", "stored", 0}, {"empty", ""}}).bytes);
    put("zip", "comment.zip", buildZip({{"x", "y"}}, std::string(100, 'c')).bytes);
    put("zip", "extra.zip", buildZip({{"n", "v", 0, "EXTRA", "comment"}}).bytes);
    put("zip", "badcrc.zip", buildZip({ZipMember("m", text).withCrc(1)}).bytes);
    put("zip", "zip64.zip",
        buildZip({ZipMember("a.txt", text).withZip64(), ZipMember("s", "stored", 0).withZip64()}, {}, ZipEnd::zip64)
            .bytes);
    // The number after the contents is the ZIP method: 12 is bzip2, 14 LZMA, 93 zstd, 95 xz and 9
    // Deflate64. Bit 0 of a member's flags, set on the last one, marks it as encrypted.
    put("zip", "methods.zip",
        buildZip({{"b.bz2", text, 12}, {"l.lzma", text, 14}, ZipMember("n.lzma", text, 14).withoutEndMarker(),
                  {"z.zst", text, 93}, ZipMember("two.zst", text, 93).inTwoFrames(), {"x.xz", text, 95},
                  {"d64", "x", 9}, ZipMember("enc", "x", 0).withFlags(1)})
            .bytes);
    // The script in front is 17 bytes long, so offsets counted from the start of the ZIP data fall
    // 17 bytes short of the real positions in the file. The first name has a backslash as its
    // separator.
    put("zip", "prefixed.zip", "#!/bin/sh\nexit 0\n" + buildZip({{"Dir\\A.txt", text}, {"s", "stored", 0}}).bytes);
    put("zip", "prefixed64.zip",
        std::string(64, '\0') + buildZip({ZipMember("a", text).withZip64(), {"b", "b", 0}}, {}, ZipEnd::zip64).bytes);
    // A stub that carries a directory of its own where the real end
    // record's offset points, whole and crafted only.
    const ZipLayout real = buildZip({{"a.txt", "alpha", 0}, {"b.txt", text}});
    // The filler makes this archive's directory start at the same offset as the real one's. A
    // local header is 30 bytes, so a.txt takes 30 + 5 + 5 = 40 and the header and name of b.txt
    // take 35, together 75; the filler supplies the rest up to real.directoryOffset. Both members
    // are stored, so their sizes are exact. A change to a name or to "ALPHA" has to change the 75
    // too.
    const ZipLayout fake = buildZip({{"a.txt", "ALPHA", 0}, ZipMember("b.txt", std::string(real.directoryOffset - 75, 'B'), 0)});
    put("zip", "stubdir-whole.zip", zipBehindStubDirectory(real, fake, true));
    put("zip", "stubdir-crafted.zip", zipBehindStubDirectory(real, fake, false));
    // Names that fold to one another; members of more than one stream; a
    // claim past the expansion ratio.
    put("zip", "twins.zip", buildZip({{"dir/a.txt", "slash"}, {"dir\\a.txt", "backslash"}, {"DIR/A.TXT", "caps"}}).bytes);
    // The first 4295 of the 8590 bytes. The two-stream member below compresses the halves
    // separately, and only both together give the whole text again.
    const std::string half = text.substr(0, text.size() / 2);
    const std::string xz = zipMemberData(ZipMember("m", half, 95));
    const std::string zstd = zipMemberData(ZipMember("m", text, 93));
    // The CRC of the whole text, for members whose contents are handed over already compressed:
    // they have to state the checksum and size of what comes out, not of the bytes given.
    const uint32_t textCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                         static_cast<uInt>(text.size())));
    // two.xz is two complete xz streams with four zero bytes between them; xz allows such padding
    // in multiples of four. Its stated size and CRC cover both halves, so a reader that stops
    // after the first stream comes up 4295 bytes short. after.zst has stray bytes behind its
    // frame, and claim.bz2 holds one compressed byte but claims 0x20000000, which is 512 MiB.
    put("zip", "streams.zip",
        buildZip({ZipMember("two.xz", xz + std::string(4, '\0') + zipMemberData(ZipMember("m", text.substr(half.size()), 95)), 95)
                      .asRawData()
                      .withCrc(textCrc)
                      .withUncompressedSize(static_cast<uint32_t>(text.size())),
                  ZipMember("after.zst", zstd + "trailing bytes", 93).asRawData().withCrc(textCrc).withUncompressedSize(
                      static_cast<uint32_t>(text.size())),
                  ZipMember("claim.bz2", zipMemberData(ZipMember("m", "x", 12)), 12).asRawData().withUncompressedSize(
                      0x20000000u)})
            .bytes);
    // A forged end record at the end of the real one's comment.
    put("zip", "forged.zip",
        buildZip({{"a", text}}, std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0\x10\0\0\0\0\0\0\0\0\0", 22)).bytes);
    // The decoders alone: method index, declared size (3 bytes), stream.
    for (int i = 1; i < 6; ++i) {
        // The position in this table is what the seed's first byte carries, while the file name
        // carries the method number: i = 2 gives decoder12, whose first byte is 2. The loop starts
        // at 1, so method 0, plain storage, gets no seed. Reordering the table changes what the
        // first byte selects.
        static const uint16_t ids[] = {0, 8, 12, 14, 93, 95};
        const std::string stream = zipMemberData(ZipMember("m", text.substr(0, 2000), ids[i]));
        // The declared size goes low byte first: 2000 is 0x07D0, so the bytes are D0, 07, 00. It
        // has to match the 2000 characters compressed above.
        put("zip", "decoder" + std::to_string(ids[i]),
            std::string{static_cast<char>(i), static_cast<char>(2000 & 0xFF), static_cast<char>(2000 >> 8), '\0'} +
                stream);
    }
    // One list for three archives, so the RAR 4, RAR 5 and solid RAR 5 seeds differ in their
    // container and not in their contents. The empty member covers a size of zero.
    const std::vector<RarMember> members = {{"a.txt", text}, {"b/c.bin", "stored bytes"}, {"empty", ""}};
    put("rar", "stored4.rar", buildRar4(members));
    put("rar", "stored5.rar", buildRar5(members));
    put("rar", "solid5.rar", buildRar5(members, true));
    // The first link names a member that comes before it; the second names one the archive does
    // not have.
    put("rar", "links5.rar", buildRar5({{"a.txt", text}, RarMember("l", text).linkingTo("a.txt"),
                                        RarMember("gone", "x").linkingTo("none")}));
    // The first name is UTF-8 with two-byte and three-byte characters, and the last member states
    // 7 as its CRC.
    put("rar", "unicode4.rar", buildRar4({RarMember("Caf\xC3\xA9 \xE3\x83\x86.txt", text).withUnicodeName(),
                                          {"plain", "p"}, RarMember("bad", "crc").withCrc(7)}));

    // Images: every depth and encoding the decoders read.
    std::string pixels;
    // 576 bytes, enough for the largest bitmap below: 13 x 9 at 32 bits takes 468. Since 37 is
    // odd, the low byte runs through all 256 values before it repeats.
    for (int i = 0; i < 16 * 9 * 4; ++i)
        pixels += static_cast<char>(i * 37);
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 256; ++i)
        palette.push_back(i * 0x010203);
    // At 13 pixels a row ends short of a four-byte boundary at each of these depths but 32, so the
    // row padding of BMP comes into play: 24 bits give 39 bytes, stored as 40.
    for (int bits : {1, 2, 4, 8, 24, 32}) {
        BmpFields f;
        f.width = 13;
        f.height = 9;
        f.bits = bits;
        f.pixels = pixels;
        // Only indexed depths get a palette, cut to the number of colours the depth can address:
        // 2, 4, 16 or 256.
        if (bits <= 8)
            f.palette.assign(palette.begin(), palette.begin() + (1 << bits));
        put("bmp", "bits" + std::to_string(bits) + ".bmp", bmpFile(f));
    }
    // Every info header size, and the bit-field layouts writers use.
    for (uint32_t size : {12u, 16u, 52u, 56u, 64u, 108u, 124u}) {
        BmpFields f;
        f.width = 13;
        f.height = 9;
        f.bits = 8;
        f.infoSize = size;
        f.pixels = pixels;
        f.palette = palette;
        put("bmp", "header" + std::to_string(size) + ".bmp", bmpFile(f));
    }
    // The masks stand in the order red, green, blue, alpha. A list of three has no alpha mask, and
    // an empty one leaves the layout to the format's default.
    const struct {
        const char* name;
        int bits, compression;
        uint32_t infoSize;
        std::vector<uint32_t> masks;
    } layouts[] = {
        {"rgb555", 16, 0, 40, {}},
        {"rgb565", 16, 3, 40, {0xF800, 0x07E0, 0x001F}},
        {"argb1555", 16, 3, 56, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"argb4444", 16, 6, 40, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"bgra-v4", 32, 3, 108, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {"bgrx-v5", 32, 3, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
        {"rgb10a2", 32, 3, 124, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
    };
    for (const auto& l : layouts) {
        BmpFields f;
        f.width = 13;
        // A negative height marks a bitmap whose rows run from the top down, so these layouts also
        // cover that row order.
        f.height = -9;
        f.bits = l.bits;
        f.compression = l.compression;
        f.infoSize = l.infoSize;
        f.masks = l.masks;
        f.pixels = pixels;
        put("bmp", std::string(l.name) + ".bmp", bmpFile(f));
    }
    BmpFields rle;
    rle.width = 8;
    rle.height = 4;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = palette;
    // The length has to be given: the data contains zero bytes, and without it the string would
    // end at the first of them, after two bytes.
    rle.pixels = std::string("\x03\x07\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x02\x01\x04\x09\x00\x01", 18);
    put("bmp", "rle8.bmp", bmpFile(rle));
    // The same struct and the same bytes again, now declared as 4-bit data, so the 8-bit file has
    // to be written before this point. The palette shrinks to the 16 colours four bits can
    // address.
    rle.compression = 2;
    rle.bits = 4;
    rle.palette.resize(16);
    put("bmp", "rle4.bmp", bmpFile(rle));
    for (int type : {1, 2, 3, 9, 10, 11})
        for (int depth : {8, 16, 24, 32}) {
            // Types 3 and 11 are the greyscale ones, written at 8 and 16 bits only. That leaves 20
            // files: four types at four depths and two types at two.
            if ((type == 3 || type == 11) && depth > 16)
                continue;
            TgaFields f;
            f.type = type;
            f.width = 11;
            f.height = 7;
            f.depth = depth;
            // Each of the four row and column orders somewhere.
            f.descriptor = type == 10 ? 0x20 : type == 9 ? 0x10 : type == 2 ? 0x30 : 0;
            if (type == 1 || type == 9) {
                f.mapLength = 256;
                f.mapBits = 24;
                f.map = pixels.substr(0, 768);
            }
            // Types from 9 up are the run-length ones and share one 20-byte stream at all their
            // depths; its length is explicit because it contains a zero byte. The others take the
            // shared pixels, of which 11 x 7 at 32 bits uses 308 bytes.
            f.pixels = type >= 9 ? std::string("\x85\x01\x02\x03\x04\x03\x09\x08\x07\x06\x05\x04\x03\x02\x01\x00\x09\x08\x07\x06", 20) : pixels;
            put("tga", "type" + std::to_string(type) + "-" + std::to_string(depth) + ".tga", tgaFile(f));
        }

    // 33 x 17 is no multiple of 8 or 16, so the last column and row of blocks are only partly
    // covered by the picture.
    put("jpeg", "baseline.jpg", encodeJpeg(testPattern(33, 17, 3), false));
    put("jpeg", "progressive.jpg", encodeJpeg(testPattern(33, 17, 3), true));
    put("jpeg", "grey.jpg", encodeJpeg(testPattern(17, 9, 1), false));
    put("jpeg", "cmyk.jpg", encodeJpeg(testPattern(8, 8, 4), false));
    put("jpeg", "ycck.jpg", encodeCmykJpeg(testPattern(16, 8, 4), true));
    const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY_ALPHA,
                         PNG_COLOR_TYPE_RGB_ALPHA};
    for (int type : types)
        for (int depth : {1, 2, 4, 8, 16}) {
            // PNG allows depths below 8 only for grey and palette pictures, and no 16-bit palette.
            // The skip below leaves 15 files: five grey, four palette and two for each of the
            // other three types.
            const bool packedOk = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE;
            if ((depth < 8 && !packedOk) || (depth == 16 && type == PNG_COLOR_TYPE_PALETTE))
                continue;
            put("png", "t" + std::to_string(type) + "-" + std::to_string(depth) + ".png",
                encodePng(patternPng(13, 7, type, depth, depth == 4)));
        }
    DdsFields dxt = fourCCFields("DXT1", 16, 8, 5);
    // One term per level, at 8 bytes for each 4 x 4 block: 16 x 8 is eight blocks, 8 x 4 is two,
    // and the three smaller levels still take a whole block each.
    dxt.data = countingBytes(64 + 16 + 8 + 8 + 8, 1);
    put("dds", "dxt1.dds", ddsFile(dxt));
    DdsFields cube = dxt;
    cube.fourCC = "DXT5";
    cube.caps1 |= 0x8;
    cube.caps2 = 0x200 | 0x400 | 0x8000;
    // Two face bits are set, so there are two chains of levels. DXT5 blocks are 16 bytes, which
    // doubles each term of the DXT1 sum above.
    cube.data = countingBytes(2 * (128 + 32 + 16 + 16 + 16), 2);
    put("dds", "cube.dds", ddsFile(cube));
    // Cube maps for texture_file's createCubeMapFromDds: complete ones with
    // and without levels, compressed and not, one that lacks a face, and one
    // that holds only its -Z face (the layout that once crashed Mesa when
    // mipmaps were built for it).
    const uint32_t allFaces = 0x200 | 0xFC00;
    // Takes the fields by copy, so the caller's struct keeps its own caps and data and can serve
    // for the next cube.
    const auto cubeOf = [&](DdsFields f, uint32_t faces, size_t faceBytes, int seed) {
        f.caps1 |= 0x8 | 0x400000;
        f.caps2 = faces;
        int count = 0;
        // Counts the six face bits, 0x400 to 0x8000, and passes over 0x200, which marks the cube
        // map itself. Data is made only for faces whose bit is set: all faces at 128 bytes give
        // 768, the -Z face alone gives 128.
        for (uint32_t bit = 0x400; bit <= 0x8000; bit <<= 1)
            count += (faces & bit) ? 1 : 0;
        f.data = countingBytes(static_cast<size_t>(count) * faceBytes, seed);
        return ddsFile(f);
    };
    DdsFields square = dxt;
    square.height = 16;
    put("dds", "cube-dxt1-levels.dds", cubeOf(square, allFaces, 128 + 32 + 8 + 8 + 8, 3));
    square.mipCount = 1;
    // The mipmap-count flag goes together with the count: a file with one level does not claim to
    // have a chain. The three cubes that follow use this form.
    square.flags &= ~0x20000u;
    put("dds", "cube-dxt1.dds", cubeOf(square, allFaces, 128, 4));
    put("dds", "cube-no-positive-y.dds", cubeOf(square, allFaces & ~0x1000u, 128, 5));
    put("dds", "cube-negative-z-only.dds", cubeOf(square, 0x200 | 0x8000, 128, 6));
    DdsFields rgbCube;
    rgbCube.width = 4;
    rgbCube.height = 4;
    // Levels of 4 x 4, 2 x 2 and 1 x 1 pixels. At three bytes a pixel their rows are 12, 6 and 3
    // bytes, padded to 12, 8 and 4, which gives the sizes 48, 16 and 4 used below.
    rgbCube.mipCount = 3;
    rgbCube.flags |= 0x20000;
    rgbCube.formatFlags = 0x40;
    rgbCube.bitCount = 24;
    rgbCube.masks[0] = 0xFF0000;
    rgbCube.masks[1] = 0xFF00;
    rgbCube.masks[2] = 0xFF;
    // Rows of uncompressed levels are padded to 4 bytes.
    put("dds", "cube-rgb24-levels.dds", cubeOf(rgbCube, allFaces, 48 + 16 + 4, 7));
    DdsFields rgb;
    rgb.width = 5;
    rgb.height = 3;
    rgb.formatFlags = 0x40;
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        rgb.bitCount = bits;
        rgb.masks[0] = bits == 16 ? 0xF800 : 0xFF;
        rgb.masks[1] = bits == 16 ? 0x07E0 : 0;
        rgb.masks[2] = bits == 16 ? 0x001F : 0;
        // Three rows of 20 bytes, the size at 32 bits. The narrower depths need less and get the
        // same amount.
        rgb.data = countingBytes(3 * 20, static_cast<int>(bits));
        put("dds", "rgb" + std::to_string(bits) + ".dds", ddsFile(rgb));
    }
    // Masks of other layouts, luminance, and the newer block formats with and
    // without the extended header (a cube among them).
    DdsFields rgb10a2 = rgb;
    rgb10a2.bitCount = 32;
    rgb10a2.formatFlags = 0x41;
    const uint32_t masks10[4] = {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000};
    std::copy(masks10, masks10 + 4, rgb10a2.masks);
    rgb10a2.data = countingBytes(5 * 3 * 4, 7);
    put("dds", "rgb10a2.dds", ddsFile(rgb10a2));
    DdsFields greyAlpha = rgb;
    greyAlpha.bitCount = 16;
    greyAlpha.formatFlags = 0x20001;
    const uint32_t masksLa[4] = {0xFF, 0, 0, 0xFF00};
    std::copy(masksLa, masksLa + 4, greyAlpha.masks);
    // Five 16-bit pixels make a row of 10 bytes, padded to 12.
    greyAlpha.data = countingBytes(3 * 12, 8);
    put("dds", "luminance-alpha.dds", ddsFile(greyAlpha));
    DdsFields ati2 = dxt;
    ati2.fourCC = "ATI2";
    ati2.data = countingBytes(128 + 32 + 16 + 16 + 16, 3);
    put("dds", "ati2.dds", ddsFile(ati2));
    // The data carries over from ati2 unchanged, because both formats use 16-byte blocks; only the
    // way the header names the format differs.
    DdsFields bc7 = ati2;
    bc7.fourCC = "DX10";
    bc7.dxgiFormat = 98;
    put("dds", "dx10-bc7.dds", ddsFile(bc7));
    DdsFields dx10Cube = bc7;
    dx10Cube.dxgiFormat = 80;
    dx10Cube.miscFlag = 0x4;
    dx10Cube.mipCount = 1;
    dx10Cube.data = countingBytes(6 * 16, 4);
    put("dds", "dx10-cube-bc4.dds", ddsFile(dx10Cube));
    // Typed DXGI formats and D3D9 codes, a few with levels, and the
    // layered kinds: an array, a cube array and a volume.
    DdsFields typed = fourCCFields("DX10", 5, 3, 3);
    for (uint32_t code : {2u, 10u, 11u, 24u, 34u, 41u, 49u, 56u, 61u, 65u, 85u, 86u, 115u, 29u, 93u}) {
        typed.dxgiFormat = code;
        // The levels have 15, 2 and 1 pixels, so 320 bytes are enough even at 16 bytes a pixel,
        // and the length need not follow the format.
        typed.data = countingBytes(16 * (15 + 4 + 1), static_cast<int>(code));
        put("dds", "dxgi-" + std::to_string(code) + ".dds", ddsFile(typed));
    }
    for (uint32_t code : {36u, 111u, 113u, 116u}) {
        DdsFields d3d = typed;
        // These codes are plain numbers in the four-character field: the code in the low byte and
        // three zero bytes after it.
        d3d.fourCC = std::string(1, static_cast<char>(code)) + std::string(3, '\0');
        put("dds", "d3d9-" + std::to_string(code) + ".dds", ddsFile(d3d));
    }
    DdsFields array = typed;
    array.dxgiFormat = 28;
    array.arraySize = 3;
    array.data = countingBytes(3 * 4 * (15 + 4 + 1), 9);
    put("dds", "dx10-array.dds", ddsFile(array));
    DdsFields cubeArray = dx10Cube;
    cubeArray.arraySize = 2;
    cubeArray.data = countingBytes(12 * 16, 5);
    put("dds", "dx10-cube-array.dds", ddsFile(cubeArray));
    DdsFields volume = typed;
    volume.dxgiFormat = 10;
    volume.resourceDimension = 4;
    volume.flags |= 0x800000;
    volume.depth = 4;
    // 60 is 5 x 3 x 4, the pixels of the first level over its four slices, at 8 bytes each.
    volume.data = countingBytes(8 * (60 + 8 + 1), 11);
    put("dds", "dx10-volume.dds", ddsFile(volume));
    // Radiance pictures: RLE and flat, the eight orders, the old repeats.
    HdrFields hdr;
    hdr.width = 16;
    hdr.height = 4;
    for (int i = 0; i < 16 * 4; ++i)
        hdr.pixels += rgbe(i < 20 ? 1.0f : static_cast<float>(i) / 7, 0.5f, static_cast<float>(i % 5));
    put("hdr", "rle.hdr", hdrFile(hdr));
    // Stays off for the row-order files below, so those are flat too.
    hdr.rle = false;
    put("hdr", "flat.hdr", hdrFile(hdr));
    const char* orders[] = {"-Y 4 -X 16", "+Y 4 +X 16", "+Y 4 -X 16", "+X 16 -Y 4", "+X 16 +Y 4", "-X 16 -Y 4",
                            "-X 16 +Y 4"};
    for (size_t i = 0; i < sizeof orders / sizeof *orders; ++i) {
        // Only the resolution line changes. Each order describes the same 64 pixels, as 4 lines of
        // 16 or, with X first, 16 lines of 4.
        hdr.resolution = orders[i];
        put("hdr", "order-" + std::to_string(i) + ".hdr", hdrFile(hdr));
    }
    HdrFields repeats;
    repeats.header = {"#?RGBE", "EXPOSURE=2"};
    repeats.resolution = "-Y 2 +X 300";
    repeats.rle = false;
    repeats.pixels = rgbe(1, 2, 3) + std::string("\1\1\1\3", 4) + std::string("\1\1\1\1", 4) + rgbe(4, 4, 4);
    repeats.pixels += repeats.pixels.substr(0, 8) + std::string("\1\1\1\x2a", 4) + rgbe(0, 0, 1);
    put("hdr", "old-repeats.hdr", hdrFile(repeats));
    // KTX: pixels with their levels, big-endian 16-bit, blocks, an array, a
    // cube map and a volume, with key/value pairs; KTX 2 the same, stored,
    // zstd and zlib.
    Ktx1Fields k1;
    k1.width = 8;
    k1.height = 4;
    k1.levels = 2;
    k1.keyValues = {{"KTXorientation", "S=r,T=d"}, {"KTXwriter", "seeds"}};
    // Four bytes a pixel: 8 x 4 gives 128 and 4 x 2 gives 32. The KTX 1 structs below start as
    // copies of this one and replace the data whenever size or format changes.
    k1.levelData = {countingBytes(128, 1), countingBytes(32, 2)};
    put("ktx", "rgba8.ktx", ktx1File(k1));
    Ktx1Fields rgb8 = k1;
    rgb8.width = 5;
    rgb8.glFormat = 0x1907;
    rgb8.glInternalFormat = 0x8051;
    rgb8.pixelBytes = 3;
    // These are the sizes without padding: 5 x 4 x 3 = 60 and 2 x 2 x 3 = 12. KTX 1 keeps rows at
    // multiples of four bytes, so a 15-byte row takes 16 in a file.
    rgb8.levelData = {countingBytes(60, 1), countingBytes(12, 2)};
    put("ktx", "rgb8-padded.ktx", ktx1File(rgb8));
    Ktx1Fields big = k1;
    big.bigEndian = true;
    big.glType = 0x1403;
    big.glTypeSize = 2;
    big.pixelBytes = 8;
    big.levelData = {countingBytes(256, 3), countingBytes(64, 4)};
    put("ktx", "rgba16-big-endian.ktx", ktx1File(big));
    Ktx1Fields blocks = k1;
    // KTX has type and format at zero for compressed data, so the internal format alone says what
    // the blocks are. With 16-byte blocks, 8 x 4 takes two and 4 x 2 takes one.
    blocks.glType = 0;
    blocks.glFormat = 0;
    blocks.glInternalFormat = 0x93B0;  // ASTC 4x4
    blocks.levelData = {countingBytes(32, 5), countingBytes(16, 6)};
    put("ktx", "astc.ktx", ktx1File(blocks));
    Ktx1Fields layers = k1;
    layers.height = 8;
    layers.arrayElements = 2;
    layers.faces = 6;
    // Two array elements of six faces make 12 pictures per level, of 8 x 8 x 4 = 256 and 4 x 4 x 4
    // = 64 bytes.
    layers.levelData = {countingBytes(12 * 256, 7), countingBytes(12 * 64, 8)};
    put("ktx", "cube-array.ktx", ktx1File(layers));
    // Zero means no array at all, so only the six faces are left and the data halves.
    layers.arrayElements = 0;
    layers.levelData = {countingBytes(6 * 256, 7), countingBytes(6 * 64, 8)};
    put("ktx", "cube.ktx", ktx1File(layers));
    Ktx1Fields volume3d = k1;
    volume3d.depth = 4;
    // Depth halves from level to level as well: 8 x 4 x 4 pixels, then 4 x 2 x 2, at four bytes
    // each.
    volume3d.levelData = {countingBytes(512, 9), countingBytes(64, 10)};
    put("ktx", "volume.ktx", ktx1File(volume3d));
    for (uint32_t scheme : {0u, 2u, 3u}) {
        // A fresh struct per scheme, then changed step by step for four files. What one step sets
        // stays for the next unless it is replaced, so the steps cannot be reordered freely.
        Ktx2Fields k2;
        k2.width = 8;
        k2.height = 4;
        k2.levels = 2;
        k2.scheme = scheme;
        k2.keyValues = {{"KTXorientation", "rd"}};
        k2.levelData = {countingBytes(128, 1), countingBytes(32, 2)};
        const std::string suffix = "-" + std::to_string(scheme) + ".ktx2";
        put("ktx2", "rgba8" + suffix, ktx2File(k2));
        k2.vkFormat = 151;  // ETC2 RGBA
        k2.levelData = {countingBytes(32, 3), countingBytes(16, 4)};
        put("ktx2", "etc2" + suffix, ktx2File(k2));
        k2.vkFormat = 97;  // RGBA16F
        k2.typeSize = 2;
        k2.layers = 3;
        k2.levelData = {countingBytes(3 * 256, 5), countingBytes(3 * 64, 6)};
        put("ktx2", "array-half" + suffix, ktx2File(k2));
        // Ends the array from the step before; otherwise the volume would also claim three layers.
        k2.layers = 0;
        k2.depth = 4;
        k2.vkFormat = 100;  // R32F
        k2.typeSize = 4;
        k2.levelData = {countingBytes(512, 7), countingBytes(64, 8)};
        put("ktx2", "volume-float" + suffix, ktx2File(k2));
    }
    return 0;
}
