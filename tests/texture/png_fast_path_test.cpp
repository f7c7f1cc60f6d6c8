// The PNG fast path against libpng's decode of the same bytes: every file
// gives the same texture (or none) and the same texts both ways, and the
// fast path takes exactly the files it is meant to.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/internal/png_fast_path.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"

using namespace driftglow;

namespace {

// Holds neither length nor CRC: fileOf works both out when writing, so a test can edit type or
// data freely and still get a well-formed chunk. Setting badCrc is the one way to get a wrong sum.
struct Chunk {
    std::string type, data;
    bool badCrc = false;
};

// Reads through unsigned char, so bytes of 0x80 and up are not sign-extended into the higher ones.
// The caller must make sure that four bytes exist at the position.
uint32_t be32(const std::string& s, size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Skips the 8-byte signature, then steps by 12 bytes of framing (length, type, CRC) plus the data.
// IHDR at 8 with 13 bytes of data has its type at 12 and its data at 16, and the next chunk starts
// at 33. Stored CRCs are dropped, so the input should be a sound file.
std::vector<Chunk> chunksOf(const std::string& file)
{
    std::vector<Chunk> out;
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = be32(file, pos);
        out.push_back({file.substr(pos + 4, 4), file.substr(pos + 8, length)});
        pos += 12 + length;
    }
    return out;
}

// The inverse of chunksOf. The CRC covers type and data but not the length, as PNG defines it, and
// badCrc flips its lowest bit so that it cannot match.
std::string fileOf(const std::vector<Chunk>& chunks)
{
    std::string out("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& c : chunks) {
        const std::string body = c.type + c.data;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        out += be32(static_cast<uint32_t>(c.data.size())) + body + be32(static_cast<uint32_t>(crc) ^ (c.badCrc ? 1 : 0));
    }
    return out;
}

// The IDAT data as one chunk, or split into pieces of `piece` bytes.
std::vector<Chunk> withIdat(const std::vector<Chunk>& chunks, const std::string& stream, size_t piece)
{
    std::vector<Chunk> out;
    bool placed = false;
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT") {
            out.push_back(c);
            continue;
        }
        // The new pieces all stand where the first IDAT was; later original ones are dropped, or
        // their data would appear twice.
        if (placed)
            continue;
        placed = true;
        // The piece size must not be zero, or the loop would not advance. An empty stream leaves
        // the file with no IDAT.
        for (size_t at = 0; at < stream.size(); at += piece)
            out.push_back({"IDAT", stream.substr(at, piece)});
    }
    return out;
}

// PNG spreads a single zlib stream over its IDAT chunks, so their data is joined in file order
// before it can be inflated or changed.
std::string idatStream(const std::vector<Chunk>& chunks)
{
    std::string s;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            s += c.data;
    return s;
}

// Works on its own copy, so the caller's list stays as it was and can serve further cases. Without
// a chunk of the wanted type the list comes back unchanged.
std::vector<Chunk> insertBefore(std::vector<Chunk> chunks, const std::string& type, const Chunk& extra)
{
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) {
            chunks.insert(chunks.begin() + static_cast<long>(i), extra);
            // The insertion pushes the match to the next index, where it would match again without
            // this break.
            break;
        }
    return chunks;
}

// Every text posted while it lives, whatever its kind.
struct Texts {
    std::string all;
    // The handler keeps a pointer to this object, so it must stay in place while it lives. The
    // destructor restores the default handler, not the previous one, so two of these must not
    // overlap.
    Texts() { setMessageHandler(&Texts::take, this); }
    ~Texts() { setMessageHandler(defaultMessageHandler); }
    static void take(MessageKind, const char* line, void* context) { static_cast<Texts*>(context)->all += line; }
};

struct Decoded {
    std::unique_ptr<Texture> texture;
    std::string texts;
};

// The buffer is made before the capture starts, so only messages from decoding are collected. The
// raw pointer that decode returns becomes owned here, and the texts are copied out before the
// capture ends.
Decoded run(const std::string& file, const std::function<Texture*(DataBuffer*)>& decode)
{
    auto buffer = bufferOf(file);
    Texts texts;
    Decoded d;
    d.texture.reset(decode(buffer.get()));
    d.texts = texts.all;
    return d;
}

// Puts the dimensions before the bytes, so a 2x3 and a 3x2 image with equal data still differ. A
// missing texture gives "none", which lets two refusals compare as equal. The size counts one byte
// per component.
std::string pixelsOf(const Texture* t)
{
    if (!t)
        return "none";
    const size_t n = static_cast<size_t>(t->getWidth()) * t->getHeight() * t->getNumComponents();
    return std::to_string(t->getWidth()) + "x" + std::to_string(t->getHeight()) + "x" +
           std::to_string(t->getNumComponents()) + ":" + std::string(reinterpret_cast<const char*>(t->getData()), n);
}

// The loader (fast path first) and libpng alone agree on the texture and
// the texts; the fast path alone takes the file or not as expected.
void expectSameBothWays(const std::string& file, bool fast)
{
    const Decoded loader = run(file, [](DataBuffer* b) { return PngLoader().load(b); });
    const Decoded libpng = run(file, [](DataBuffer* b) { return decodePngWithLibpng(b); });
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole images of raw bytes.
    EXPECT_TRUE(pixelsOf(loader.texture.get()) == pixelsOf(libpng.texture.get()));
    EXPECT_EQ(loader.texts, libpng.texts);
    // Starts only after both runs, since the end of each run's capture puts the default handler
    // back.
    Texts quiet;
    std::unique_ptr<Texture> alone(decodePngFast(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    EXPECT_EQ(alone != nullptr, fast);
    EXPECT_EQ(quiet.all, "") << "the fast path posts nothing";
    if (alone) {
        EXPECT_TRUE(pixelsOf(alone.get()) == pixelsOf(libpng.texture.get()));
    }
}

// Fast is true just for the five 8-bit formats without interlacing. The others must be declined by
// the fast path and still come out of the loader as libpng decodes them.
TEST(PngFastPathTest, EveryColourTypeDepthAndSizeMatchesLibpng)
{
    const struct {
        int colourType, bitDepth;
        bool interlaced, fast;
    } formats[] = {
        {PNG_COLOR_TYPE_RGB, 8, false, true},         {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
        {PNG_COLOR_TYPE_GRAY, 8, false, true},        {PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true},  {PNG_COLOR_TYPE_RGB, 8, true, false},
        {PNG_COLOR_TYPE_RGB, 16, false, false},       {PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
        {PNG_COLOR_TYPE_GRAY, 1, false, false},       {PNG_COLOR_TYPE_GRAY, 4, true, false},
        {PNG_COLOR_TYPE_GRAY, 16, false, false},      {PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {PNG_COLOR_TYPE_PALETTE, 4, true, false},     {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
    };
    // One pixel, odd sides, and one past libpng's small-image window.
    const int sides[][2] = {{1, 1}, {29, 17}, {3, 200}, {300, 70}};
    for (const auto& f : formats)
        for (const auto& side : sides) {
            SCOPED_TRACE(testing::Message() << "colour type " << f.colourType << ", " << f.bitDepth << " bits"
                                            << (f.interlaced ? ", interlaced " : " ") << side[0] << "x" << side[1]);
            expectSameBothWays(encodePng(patternPng(side[0], side[1], f.colourType, f.bitDepth, f.interlaced)), f.fast);
        }
}

// Every filter type on rows of every pixel size, as libpng's writer picks
// them for a noisy image.
TEST(PngFastPathTest, EveryFilterMatchesLibpng)
{
    for (int colourType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        PngFields s = patternPng(67, 41, colourType, 8);
        // A fixed seed and unsigned wraparound give the same noise on every run, so the writer's
        // filter choices are repeatable.
        unsigned seed = 7;
        for (auto& row : s.rows)
            for (auto& v : row) {
                seed = seed * 1103515245u + 12345u;
                // Adds 0 to 31 to each sample, wrapping past 255.
                v = static_cast<uint8_t>(v + ((seed >> 16) & 31));
            }
        const std::string file = encodePng(s);
        // The filtered rows' first bytes, one per row: every filter is there.
        std::string rows(static_cast<size_t>(41) * (1 + 67 * (colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4)), '\0');
        const std::string z = idatStream(chunksOf(file));
        // In and out: the room in the buffer going in, the inflated length coming back.
        uLongf n = static_cast<uLongf>(rows.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&rows[0]), &n, reinterpret_cast<const Bytef*>(z.data()),
                             static_cast<uLong>(z.size())), Z_OK);
        bool seen[5] = {};
        // Each row is a filter byte and its pixels: for RGB 1 + 67 * 3 = 202 bytes, so row i's
        // filter type is at i * 202.
        const size_t stride = rows.size() / 41;
        for (size_t i = 0; i < 41; ++i)
            seen[static_cast<unsigned char>(rows[i * stride]) % 5] = true;
        SCOPED_TRACE(testing::Message() << "colour type " << colourType);
        // Types 1 to 4 are Sub, Up, Average and Paeth. Type 0, rows stored unfiltered, is not
        // required.
        EXPECT_TRUE(seen[1] && seen[2] && seen[3] && seen[4]) << "the writer used every filter";
        expectSameBothWays(file, true);
    }
}

// Each case changes the chunk list or stream of a good file and rebuilds it, so CRCs are right
// unless a case spoils them. A false flag says that the fast path declines, not that no texture
// results: whatever libpng makes of the file, the loader must match it.
TEST(PngFastPathTest, ChunkLayoutsAndFaultsMatchLibpng)
{
    const std::string plain = encodePng(patternPng(61, 37, PNG_COLOR_TYPE_RGB, 8));
    const std::vector<Chunk> chunks = chunksOf(plain);
    const std::string z = idatStream(chunks);
    // The pattern's indices go up to 6: a palette of 4 leaves some past it.
    auto shortPalette = chunksOf(encodePng(patternPng(5, 3, PNG_COLOR_TYPE_PALETTE, 8)));
    // Keeps four entries of three bytes, so indices 4 to 6 have no colour.
    for (Chunk& c : shortPalette)
        if (c.type == "PLTE")
            c.data.resize(3 * 4);
    std::string badAdler = z;
    // A zlib stream ends with its Adler-32, so the pixel data still inflates and only the checksum
    // is wrong.
    badAdler.back() ^= 0x10;
    std::string smallWindow = z;
    // The low four bits, 8, mean deflate; the high four, 4, give a window of 2^(4 + 8) = 4096
    // bytes. The rows take 37 * (1 + 61 * 3) = 6808.
    smallWindow[0] = 0x48;  // 4 KiB, less than the rows
    // The first two bytes, read as a big-endian number, must divide by 31. Here 18432 leaves 18,
    // so the second byte is 13 and 18445 = 31 * 595. The outer remainder turns 31 into 0. Without
    // this the header itself would be invalid and the window size would go untested.
    smallWindow[1] = static_cast<char>((31 - (0x48 * 256) % 31) % 31);
    auto damagedIdat = chunks;
    for (Chunk& c : damagedIdat)
        if (c.type == "IDAT")
            c.badCrc = true;
    // Two bytes follow the finished stream inside the same IDAT; pieces of 1 MiB keep it all in
    // one chunk.
    auto trailing = withIdat(chunks, z + std::string("\x03\x00", 2), 1 << 20);
    auto splitAfter = insertBefore(withIdat(chunks, z, 200), "IEND", {"tEXt", std::string("a\0b", 3)});
    auto idatAfterText = splitAfter;
    // Goes in just before IEND and so after the text chunk, which breaks PNG's rule that IDAT
    // chunks follow one another directly. Being empty, it adds nothing to the stream.
    idatAfterText.insert(idatAfterText.end() - 1, {"IDAT", ""});
    auto noEnd = chunks;
    noEnd.pop_back();
    auto iendData = chunks;
    iendData.back().data = "x";
    // libpng keeps at most 256 ancillary chunks (chunk cache limit).
    auto manyTexts = chunks;
    // Inserting at index 1 keeps IHDR first, as PNG requires.
    for (int i = 0; i < 300; ++i)
        manyTexts.insert(manyTexts.begin() + 1, {"tEXt", "k\0" + std::to_string(i)});
    PngFields transparent = patternPng(5, 3, PNG_COLOR_TYPE_PALETTE, 8);
    // PNG allows fewer alpha values than palette entries; the entries left over are opaque.
    transparent.transparency = {0, 128};
    const struct {
        const char* name;
        std::string file;
        bool fast;
    } cases[] = {
        {"one IDAT", fileOf(withIdat(chunks, z, 1 << 20)), true},
        {"IDAT in 1-byte pieces", fileOf(withIdat(chunks, z, 1)), true},
        {"IDAT in 997-byte pieces", fileOf(withIdat(chunks, z, 997)), true},
        {"an empty IDAT after the data", fileOf(insertBefore(chunks, "IEND", {"IDAT", ""})), true},
        {"ancillary chunks before and after the data",
         fileOf(insertBefore(insertBefore(chunks, "IDAT", {"gAMA", be32(45455)}), "IEND", {"tIME", "1234567"})), true},
        {"a damaged pCAL", fileOf(insertBefore(chunks, "IDAT", {"pCAL", "PLTE"})), true},
        {"a palette with transparency", encodePng(transparent), true},
        {"a chunk after IEND", plain + "garbage after the end", true},
        {"300 text chunks", fileOf(manyTexts), true},
        {"text between the IDAT pieces' end and IEND", fileOf(splitAfter), true},
        {"a damaged IDAT CRC", fileOf(damagedIdat), false},
        {"a damaged ancillary CRC", fileOf(insertBefore(chunks, "IDAT", {"gAMA", be32(45455), true})), false},
        {"a damaged Adler-32", fileOf(withIdat(chunks, badAdler, 1 << 20)), false},
        {"a 4 KiB window for 7 KiB of rows", fileOf(withIdat(chunks, smallWindow, 1 << 20)), false},
        {"compressed data past the stream's end", fileOf(trailing), false},
        {"the stream cut short", fileOf(withIdat(chunks, z.substr(0, z.size() / 2), 1 << 20)), false},
        {"an IDAT after other chunks", fileOf(idatAfterText), false},
        {"an unknown critical chunk", fileOf(insertBefore(chunks, "IDAT", {"CRIT", "x"})), false},
        {"a chunk name with a digit", fileOf(insertBefore(chunks, "IDAT", {"a1cd", "x"})), false},
        {"a palette in an RGB image", fileOf(insertBefore(chunks, "IDAT", {"PLTE", "abc"})), false},
        {"no IEND", fileOf(noEnd), false},
        {"an IEND with data", fileOf(iendData), false},
        {"a palette index past the palette", fileOf(shortPalette), false},
        {"a cut file", plain.substr(0, plain.size() - 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameBothWays(c.file, c.fast);
    }
}

TEST(PngFastPathTest, PixelBudgetIsTheLibpngPathsToReport)
{
    // Over the pixel budget: the fast path declines, the loader refuses in
    // the libpng path's words.
    const std::string file = encodePng(patternPng(64, 64, PNG_COLOR_TYPE_RGB, 8));
    // The image has 64 * 64 = 4096 pixels, against a budget of 4032.
    setImagePixelBudget(64 * 63);
    expectSameBothWays(file, false);
    // The budget outlasts this test, so it has to be put back for later ones. The same file then
    // takes the fast path, which shows that the budget alone made it decline.
    setImagePixelBudget(defaultImagePixelBudget);
    expectSameBothWays(file, true);
}

}  // namespace
