/*
 * Checks the Radiance HDR decoder by building small files in memory, decoding them and comparing
 * the floats with stb_image's, with literal values or with another decode. The files are described
 * in HdrFields and written by hdrFile, decode runs the loader on their bytes, and topFirstFloats
 * puts the result in the row order of the references. Broken files must give null and one exact
 * message. Two tests go through a temporary directory instead: one takes its HDR file from
 * ImageMagick, the other loads by path to check the file extensions.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/hdr_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/bytes.h"
#include "tests/support/hdr_writer.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

// Calls the loader directly, so no file name or registry takes part. The unique_ptr takes over the
// raw pointer; null means the file was refused.
std::unique_ptr<Texture> decode(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<Texture>(HdrLoader().load(buffer.get()));
}

// The texture's floats, top row first, as stb_image gives them.
std::vector<float> topFirstFloats(const Texture& t)
{
    std::vector<float> out;
    for (int r = t.getHeight() - 1; r >= 0; --r) {
        // The row is read as packed RGB floats, so the texture must have three float components.
        const float* row = reinterpret_cast<const float*>(t.rowPtr(r));
        out.insert(out.end(), row, row + 3 * t.getWidth());
    }
    return out;
}

// The last argument of the stb call asks for three channels whatever the file holds, and n
// receives the file's own count. A failed decode gives an empty vector, and callers start w and h
// at 0 so that their size checks catch it.
std::vector<float> stbFloats(const std::string& file, int& w, int& h)
{
    int n = 0;
    float* p = stbi_loadf_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()),
                                      &w, &h, &n, 3);
    if (!p)
        return {};
    std::vector<float> out(p, p + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    stbi_image_free(p);
    return out;
}

// RGBE pixels with runs, zeros (exponent 0), mantissas of every size and
// exponents far from 128.
std::string patternPixels(int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Columns 2 to 6 of even rows hold the same pixel, a run of five in each component.
            if (x >= 2 && x < 7 && y % 2 == 0) {
                s += bytes({200, 100, 50, 130});  // a run
            } else if (x == w - 1) {
                s += std::string(4, '\0');
            } else {
                // In column 0 the blue byte is 128 whatever y is, so a flat row cannot pass for an
                // RLE scanline, which starts with 2, 2 and a length whose high byte is below 128.
                s += static_cast<char>((x * 37 + y * 11) & 0xFF);
                s += static_cast<char>((x * 5 + y * 71 + 3) & 0xFF);
                s += static_cast<char>((x * y * 13 + 128) & 0xFF);
                s += static_cast<char>(100 + (x + 3 * y) % 60);
            }
        }
    return s;
}

// Flat and RLE scanlines, wide enough for RLE and too narrow for it,
// decode to exactly what stb_image's stbi_loadf gives: row 0 the bottom.
TEST(HdrLoaderTest, MatchesStbImageForFlatAndRleScanlines)
{
    // RLE scanlines must be 8 to 32767 pixels wide, so 11 can be stored either way and 3 must be
    // flat. The 300 wide row needs both length bytes (1 x 256 + 44) and several packets per
    // component, as one packet holds at most 128 values.
    const struct {
        const char* what;
        int w, h;
        bool rle;
    } cases[] = {
        {"RLE", 11, 5, true},
        {"flat", 11, 5, false},
        {"narrower than RLE allows", 3, 4, false},
        {"one long RLE row", 300, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HdrFields f;
        f.width = c.w;
        f.height = c.h;
        f.rle = c.rle;
        f.pixels = patternPixels(c.w, c.h);
        const std::string file = hdrFile(f);
        if (c.rle) {
            // A count byte over 128 marks a run: 0x85 is 128 + 5 and 0xC8 is 200. Without this
            // check a writer that stored literals would leave the decoder's run path untested.
            EXPECT_NE(file.find("\x85\xC8"), std::string::npos);  // the run of five reds of 200, as a run
        }
        auto t = decode(file);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getComponentType(), ComponentType::Float);
        EXPECT_EQ(t->getNumComponents(), 3);
        EXPECT_EQ(t->getFormat(), GL_RGB);
        EXPECT_EQ(t->getInternalFormat(), GL_RGB32F);
        int w = 0, h = 0;
        const std::vector<float> reference = stbFloats(file, w, h);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        // Exact equality holds because stb_image gives mantissa x 2^(exponent - 136), so 200 with
        // exponent 130 is 3.125. A decoder that added half a mantissa step would fail here.
        EXPECT_EQ(topFirstFloats(*t), reference);
    }
}

// The eight scanline orders of one 3x2 picture give the same texture.
TEST(HdrLoaderTest, EveryScanlineOrderGivesTheSamePicture)
{
    // The picture, top row first: a b c / d e f, one pixel each.
    const std::string px[2][3] = {{rgbe(1, 0, 0), rgbe(2, 0, 0), rgbe(4, 0, 0)},
                                  {rgbe(0, 1, 0), rgbe(0, 2, 0), rgbe(0, 4, 0)}};
    // The first axis of a resolution line is the slow one, stepping once per scanline, and the
    // second runs along the scanline. slowUp and fastUp say whether that axis's coordinate grows,
    // which is its plus sign.
    const struct {
        const char* resolution;
        bool columns, slowUp, fastUp;
    } orders[] = {
        {"-Y 2 +X 3", false, false, true}, {"-Y 2 -X 3", false, false, false}, {"+Y 2 +X 3", false, true, true},
        {"+Y 2 -X 3", false, true, false}, {"+X 3 -Y 2", true, true, false},  {"+X 3 +Y 2", true, true, true},
        {"-X 3 -Y 2", true, false, false}, {"-X 3 +Y 2", true, false, true},
    };
    std::vector<float> expected;
    for (const auto& o : orders) {
        SCOPED_TRACE(o.resolution);
        HdrFields f;
        f.resolution = o.resolution;
        f.rle = false;
        const int scanlines = o.columns ? 3 : 2, length = o.columns ? 2 : 3;
        for (int s = 0; s < scanlines; ++s)
            for (int k = 0; k < length; ++k) {
                // Rows of px count from the top; Y counts up from the bottom.
                const int slow = o.slowUp ? s : scanlines - 1 - s, fast = o.fastUp ? k : length - 1 - k;
                // For "+X 3 -Y 2" the first pixel has slow 0 and fast 1, so x = 0, y = 1 and
                // px[0][0], the top left one, is written; the next has fast 0 and takes px[1][0]
                // below it.
                const int y = o.columns ? fast : slow, x = o.columns ? slow : fast;
                f.pixels += px[1 - y][x];
            }
        auto t = decode(hdrFile(f));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getWidth(), 3);
        EXPECT_EQ(t->getHeight(), 2);
        const std::vector<float> got = topFirstFloats(*t);
        // The first order is held against literal values, otherwise all eight could agree on the
        // same wrong picture.
        if (expected.empty()) {
            expected = got;
            EXPECT_EQ(got, (std::vector<float>{1, 0, 0, 2, 0, 0, 4, 0, 0, 0, 1, 0, 0, 2, 0, 0, 4, 0}));
        }
        EXPECT_EQ(got, expected);
    }
}

// Header lines: exposure is left as stored, the magic may name another
// program, FORMAT may be missing; the old repeat codes in flat scanlines
// repeat the pixel before, 8 bits further up for each one in a row.
TEST(HdrLoaderTest, HeaderVariantsAndOldRepeats)
{
    HdrFields plain;
    plain.width = 9;
    plain.height = 2;
    plain.pixels = patternPixels(9, 2);
    auto base = decode(hdrFile(plain));
    ASSERT_NE(base, nullptr);
    const std::vector<std::vector<std::string>> headers = {
        {"#?RADIANCE", "# made by a test", "FORMAT=32-bit_rle_rgbe", "EXPOSURE=2.5", "SOFTWARE=driftglow"},
        {"#?RGBE", "FORMAT=32-bit_rle_rgbe"},
        {"#?RADIANCE"},
    };
    for (const auto& header : headers) {
        // The headers have 5, 2 and 1 lines, so the size tells which one failed.
        SCOPED_TRACE(header.size());
        HdrFields f = plain;
        f.header = header;
        auto t = decode(hdrFile(f));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(topFirstFloats(*t), topFirstFloats(*base));
    }

    // 1 + 3 + (2 << 8) copies of the first pixel, then one more: 516 wide.
    HdrFields old;
    old.width = 517;
    old.height = 1;
    // 517 pixels are wide enough for RLE, and the repeat codes below belong to flat data.
    old.rle = false;
    old.pixels = rgbe(0.5f, 0.25f, 1) + bytes({1, 1, 1, 3}) + bytes({1, 1, 1, 2}) + rgbe(8, 8, 8);
    old.resolution = "-Y 1 +X 517";
    auto t = decode(hdrFile(old));
    ASSERT_NE(t, nullptr);
    // With a height of 1 the data starts at the only row, so no flipping is needed.
    const float* v = reinterpret_cast<const float*>(t->getData());
    for (int x = 0; x < 516; ++x)
        ASSERT_EQ(std::vector<float>(v + 3 * x, v + 3 * x + 3), (std::vector<float>{0.5f, 0.25f, 1})) << x;
    EXPECT_EQ(std::vector<float>(v + 3 * 516, v + 3 * 517), (std::vector<float>{8, 8, 8}));
}

TEST(HdrLoaderTest, RefusalsSayWhy)
{
    HdrFields good;
    good.width = 8;
    good.height = 2;
    good.pixels = patternPixels(8, 2);
    const std::string file = hdrFile(good);
    // Points just past the resolution line, at the first scanline: bytes 0 to 3 are 2, 2, 0, 8
    // (the marker and the width), and byte 4 is the first count byte of the red component. The
    // edits below rely on that layout; 128 + 9, for example, asks for a run of 9 in a scanline of
    // 8.
    const size_t data = file.find("+X 8\n") + 5;
    std::string zeroRun = file, longRun = file, otherLength = file;
    zeroRun[data + 4] = 0;
    longRun[data + 4] = static_cast<char>(128 + 9);
    otherLength[data + 3] = 9;
    HdrFields xyze = good;
    xyze.header[1] = "FORMAT=32-bit_rle_xyze";
    HdrFields other = good;
    other.header[1] = "FORMAT=16-bit_float";
    HdrFields flat = good;
    flat.rle = false;
    HdrFields repeatFirst = good;
    repeatFirst.rle = false;
    // The code replaces the first four bytes, one whole pixel, so the data keeps its length and
    // cannot be refused as cut short.
    repeatFirst.pixels = bytes({1, 1, 1, 1}) + good.pixels.substr(4);
    HdrFields wide = good;
    wide.resolution = "-Y 2 +X 16385";
    HdrFields budget = good;
    // Both sides are within 16384, but 4096 x 4097 is 16781312, one row over the budget. The file
    // still holds only 8 x 2 pixels, so the size has to be refused before the pixel data is found
    // too short.
    budget.resolution = "-Y 4097 +X 4096";
    // The 70000 byte comment line is followed by a proper end of header, so that case passes only
    // if the search for the end stops at its limit.
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"magic", "P6\n" + file, "not a Radiance picture"},
        {"no empty line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "header without an end"},
        {"header past 64 KiB", "#?RADIANCE\n#" + std::string(70000, 'x') + "\n\n-Y 1 +X 1\n" + std::string(4, '\1'),
         "header without an end"},
        {"XYZE", hdrFile(xyze), "XYZE pixels unsupported"},
        {"format", hdrFile(other), "pixel format '16-bit_float' unsupported"},
        {"resolution", "#?RADIANCE\n\n-Z 2 +X 8\n", "resolution '-Z 2 +X 8' unsupported"},
        {"no resolution", "#?RADIANCE\n\n", "no resolution line"},
        {"side", hdrFile(wide), "resolution '-Y 2 +X 16385' unsupported"},
        {"budget", hdrFile(budget), "4096x4097 pixels over the budget of 16777216 (setImagePixelBudget)"},
        {"RLE cut", file.substr(0, file.size() - 3), "pixel data cut short"},
        {"flat cut", hdrFile(flat).substr(0, hdrFile(flat).size() - 1), "pixel data cut short"},
        {"zero run", zeroRun, "zero-length run"},
        {"run past the scanline", longRun, "run past the end of its scanline"},
        {"RLE length", otherLength, "RLE scanline of another length"},
        {"repeat first", hdrFile(repeatFirst), "repeat code with no pixel before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Refusals refusals;
        EXPECT_EQ(decode(c.file), nullptr);
        // The whole text is compared, so a second message or another prefix fails as well.
        EXPECT_EQ(refusals.text, std::string("HdrLoader: ") + c.reason + "\n");
    }
}

// ImageMagick's HDR writer (RLE, "-Y h +X w"): our decode is stb_image's,
// and the picture is the 8-bit one it was made from, within rounding.
TEST(HdrLoaderTest, ImageMagickFilesMatchStbImage)
{
    TempDir dir;
    const int w = 37, h = 9;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // Red climbs by one per pixel, green stays at 200 and blue varies, giving the writer both runs
    // and literals.
    for (int i = 0; i < w * h * 3; ++i)
        ppm += static_cast<char>(i % 3 == 0 ? (i / 3) % 256 : i % 3 == 1 ? 200 : (i * 7) % 256);
    const std::string in = writeFile(dir / "in.ppm", ppm);
    const std::string out = dir / "out.hdr";
    ASSERT_TRUE(imageMagick("'" + in + "' '" + out + "'")) << "ImageMagick could not write HDR";
    const std::string file = readFile(out);
    auto t = decode(file);
    ASSERT_NE(t, nullptr);
    int sw = 0, sh = 0;
    const std::vector<float> reference = stbFloats(file, sw, sh);
    ASSERT_EQ(sw, w);
    ASSERT_EQ(sh, h);
    const std::vector<float> ours = topFirstFloats(*t);
    EXPECT_EQ(ours, reference);
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // The samples are the tail of the PPM: 1011 bytes less 999 samples skips the 12 byte
        // header. Both sides run top row first, so the indices match.
        const double original = static_cast<unsigned char>(ppm[ppm.size() - ours.size() + i]) / 255.0;
        worst = std::max(worst, std::fabs(ours[i] - original));
    }
    // Green keeps the largest component at 200 / 255 or more, so the shared exponent gives steps
    // of 1/256, or 1/128 when a component reaches 1. Even a full step of 0.0078 lost to truncation
    // stays under the limit.
    EXPECT_LT(worst, 0.01);
}

// The upper-case name checks that the case of the extension does not matter, and the float
// component type that the pixels were not reduced to 8 bits.
TEST(HdrLoaderTest, BothExtensionsReachTheLoader)
{
    TempDir dir;
    HdrFields f;
    f.width = 8;
    f.height = 1;
    f.pixels = patternPixels(8, 1);
    for (const char* name : {"a.hdr", "b.pic", "c.HDR"}) {
        SCOPED_TRACE(name);
        const std::string path = writeFile(dir / name, hdrFile(f));
        std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getComponentType(), ComponentType::Float);
    }
}

}  // namespace
