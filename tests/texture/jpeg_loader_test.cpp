#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/jpeg_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

std::unique_ptr<Texture> decode(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<Texture>(JpegLoader().load(buffer.get()));
}

// Our texture against libjpeg's own decode of the same file: equal, since
// the same library decodes both; greyscale expands into three channels.
void expectSameAsLibjpeg(const std::string& file)
{
    auto t = decode(file);
    ASSERT_NE(t, nullptr);
    const Image ref = libjpegDecode(file);
    ASSERT_EQ(t->getWidth(), ref.width);
    ASSERT_EQ(t->getHeight(), ref.height);
    EXPECT_EQ(t->getNumComponents(), 3);
    const Image ours = topFirst(*t);
    size_t mismatches = 0;
    for (size_t i = 0; i < static_cast<size_t>(ref.width) * ref.height; ++i)
        for (int c = 0; c < 3; ++c)
            if (ours.pixels[i * 3 + c] != ref.pixels[i * ref.components + (ref.components == 1 ? 0 : c)])
                ++mismatches;
    EXPECT_EQ(mismatches, 0u);
}

TEST(JpegLoaderTest, BaselineProgressiveAndGreyscaleMatchLibjpeg)
{
    expectSameAsLibjpeg(encodeJpeg(testPattern(61, 37, 3), false));
    expectSameAsLibjpeg(encodeJpeg(testPattern(61, 37, 3), true));
    expectSameAsLibjpeg(encodeJpeg(testPattern(40, 24, 1), false));
    expectSameAsLibjpeg(encodeJpeg(testPattern(300, 200, 3), true, 75));
}

TEST(JpegLoaderTest, TopScanlineLandsInTheTopRowAndStbAgrees)
{
    // Top half white, bottom half black.
    Image image = testPattern(32, 32, 3);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = i < image.pixels.size() / 2 ? 255 : 0;
    const std::string file = encodeJpeg(image, false);
    auto t = decode(file);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->rowPtr(31)[0], 240);
    EXPECT_LT(t->rowPtr(0)[0], 15);
    // An independent decoder, within the slack of its own upsampling.
    const Image stb = referenceDecode(encodeJpeg(testPattern(61, 37, 3), false), 3);
    const Image ours = topFirst(*decode(encodeJpeg(testPattern(61, 37, 3), false)));
    ASSERT_EQ(stb.pixels.size(), ours.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < stb.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(stb.pixels[i]) - int(ours.pixels[i])));
    EXPECT_LE(worst, 12);
}

TEST(JpegLoaderTest, RefusalsEndNothingButTheDecode)
{
    EXPECT_EQ(decode(std::string("\x89PNG\r\n\x1a\n-not-a-jpeg-at-all", 26)), nullptr);
    EXPECT_EQ(decode(""), nullptr);
    EXPECT_EQ(decode(std::string(2000, '\xFF')), nullptr);
    // Cut in the middle of the entropy-coded data: the image ends where the
    // data does, and nothing is read past the buffer.
    const std::string full = encodeJpeg(testPattern(64, 64, 3), false);
    testing::internal::CaptureStderr();
    auto cut = decode(full.substr(0, full.size() / 2));
    const std::string warning = testing::internal::GetCapturedStderr();
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->getWidth(), 64);
    EXPECT_NE(warning.find("Premature end of JPEG file"), std::string::npos);
    // The header alone: libjpeg gives up on the missing scan data.
    EXPECT_EQ(decode(full.substr(0, 300)), nullptr);
}

// Four-component files come out as RGB the way ImageMagick shows them,
// pixel for pixel: libjpeg's CMYK (YCCK converted by libjpeg) with the
// Adobe writers' inverted values, R = C x K / 255 rounded, and so on.
TEST(JpegLoaderTest, CmykAndYcckMatchImageMagick)
{
    TempDir dir;
    const Image stored = testPattern(29, 13, 4);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"cmyk.jpg", encodeCmykJpeg(stored, false)},
        {"ycck.jpg", encodeCmykJpeg(stored, true)},
        {"magick.jpg", ""},  // ImageMagick's own writer, which stores YCCK
    };
    ASSERT_TRUE(imageMagick("-seed 5 -size 29x13 plasma: -colorspace CMYK -quality 92 '" + (dir / "magick.jpg") + "'"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file.empty() ? dir / c.name : writeFile(dir / c.name, c.file);
        auto t = decode(readFile(path));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getNumComponents(), 3);
        const Image ref = magickDecode(path, 29, 13, 3);
        ASSERT_TRUE(ref.ok());
        EXPECT_TRUE(topFirst(*t).pixels == ref.pixels);
    }
    // The formula on one solid colour: stored C, M, Y, K = 255, 128, 0, 200.
    Image solid;
    solid.width = solid.height = 8;
    solid.components = 4;
    for (int i = 0; i < 64; ++i)
        solid.pixels.insert(solid.pixels.end(), {255, 128, 0, 200});
    auto t = decode(encodeCmykJpeg(solid, false, 100));
    ASSERT_NE(t, nullptr);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(t->rowPtr(3)[3 * 3 + c], (std::vector<int>{200, 100, 0}[static_cast<size_t>(c)]), 1) << c;
}

// A baseline file whose frame header is turned into another process.
std::string withFrame(unsigned char marker, int precision)
{
    std::string file = encodeJpeg(testPattern(16, 16, 3), false);
    const size_t sof = file.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    file[sof + 1] = static_cast<char>(marker);
    file[sof + 4] = static_cast<char>(precision);
    return file;
}

// What libjpeg-turbo 2.1 cannot decode is refused with its reason.
TEST(JpegLoaderTest, TwelveBitAndLosslessAreRefusedWithTheirReason)
{
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"12-bit extended", withFrame(0xC1, 12), "Unsupported JPEG data precision 12"},
        {"lossless", withFrame(0xC3, 8), "Unsupported JPEG process: SOF type 0xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Refusals refusals;
        EXPECT_EQ(decode(c.file), nullptr);
        EXPECT_EQ(refusals.text, std::string("JpegLoader: ") + c.reason + "\n");
    }
}

// A small progressive file whose frame header claims another size: its
// scans run out at once, and libjpeg fills the rest of the image in grey.
std::string progressiveClaiming(int width, int height)
{
    std::string file = encodeJpeg(testPattern(8, 8, 3), true);
    const size_t sof = file.find("\xFF\xC2");
    EXPECT_NE(sof, std::string::npos);
    file[sof + 5] = static_cast<char>(height >> 8);
    file[sof + 6] = static_cast<char>(height & 0xFF);
    file[sof + 7] = static_cast<char>(width >> 8);
    file[sof + 8] = static_cast<char>(width & 0xFF);
    return file;
}

// A few hundred bytes must not cost gigabytes: the side limit refuses these
// before libjpeg allocates anything for the image.
TEST(JpegLoaderTest, TinyFileClaimingAHugeImageIsRefused)
{
    const struct {
        const char* name;
        int width, height;
        bool decodes;
    } cases[] = {
        {"32801 x 3572", 32801, 3572, false},
        {"60000 x 5000", 60000, 5000, false},
        {"one past the side limit", maxTextureDimension + 1, 8, false},
        {"the side limit", maxTextureDimension, 8, true},
    };
    for (const auto& c : cases) {
        const std::string file = progressiveClaiming(c.width, c.height);
        EXPECT_LT(file.size(), 1000u);
        testing::internal::CaptureStderr();
        Refusals refusals;
        auto t = decode(file);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t != nullptr, c.decodes) << c.name;
        if (!c.decodes) {
            EXPECT_EQ(refusals.text, "JpegLoader: side " + std::to_string(c.width) + " over 16384\n") << c.name;
        }
        if (t) {
            EXPECT_EQ(t->getWidth(), c.width) << c.name;
        }
    }
}

TEST(JpegLoaderTest, PngBytesNamedJpgGiveNullAndTheProcessGoesOn)
{
    TempDir dir;
    const std::string path = writeFile(dir / "fake.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
    testing::internal::CaptureStderr();
    std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(err, "No loader for " + path + " !!!\n");
    const std::string real = writeFile(dir / "real.JpEg", encodeJpeg(testPattern(8, 8, 3), false));
    std::unique_ptr<Texture> ok(loadTextureImage(real.c_str()));
    EXPECT_NE(ok, nullptr);
}

}  // namespace
