/*
 * Exercises the way from a file name to a decoded texture: the extension picks a loader, the bytes
 * are fetched from disk or an archive, and the loader returns a texture or null. Most checks go
 * through the fixture's load, which pairs the texture with the text on standard error, so each
 * failure is known by its exact message. Loader bindings and file sources outlive a single test.
 * Loaders registered here are therefore static objects, and the archive test clears its sources
 * when it is done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <driftglow/core/status.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_loader.h>
#include "tests/support/archive_writers.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"
#include "tests/support/special_files.h"

using namespace driftglow;

namespace {

// A 2x1 24-bit BMP: red then blue.
std::string tinyBmp()
{
    // Pixels are stored blue, green, red, so 00 00 FF is red. The two fill 6 bytes and the row is
    // padded to 8. The length is passed because the text would otherwise end at its first zero
    // byte.
    BmpFields f;
    f.width = 2;
    f.height = 1;
    f.pixels = std::string("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8);
    return bmpFile(f);
}

// Moves into a scratch folder for each test, so files can be written and asked for by bare names
// and the messages hold no machine-dependent path.
class LoaderRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    // The decoded texture (may be null) and what went to standard error.
    std::pair<std::unique_ptr<Texture>, std::string> load(const char* path)
    {
        // The capture covers just the one load, so the returned text holds that call's output and
        // nothing from the setup around it.
        testing::internal::CaptureStderr();
        std::unique_ptr<Texture> t(loadTextureImage(path));
        return {std::move(t), testing::internal::GetCapturedStderr()};
    }
    TempDir dir;
    std::filesystem::path previous;
};

TEST_F(LoaderRegistryTest, ExtensionCaseDoesNotMatter)
{
    for (const char* name : {"a.bmp", "b.BMP", "c.Bmp"}) {
        writeFile(name, tinyBmp());
        auto [t, err] = load(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->getWidth(), 2);
        // The first byte of the first pixel is 255, so red comes first in the texture although the
        // file stores it last.
        EXPECT_EQ(t->rowPtr(0)[0], 255);
        EXPECT_EQ(err, "");
    }
}

TEST_F(LoaderRegistryTest, MissingEmptyAndUndecodableFiles)
{
    // An absent file and an empty one end in the same line. Text under a .bmp name is read but
    // yields no texture, and is then reported in the same words as an extension nobody bound.
    auto [missing, e1] = load("absent.bmp");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(e1, "Cannot load \"absent.bmp\"\n");

    writeFile("empty.tga", "");
    auto [empty, e2] = load("empty.tga");
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(e2, "Cannot load \"empty.tga\"\n");

    writeFile("text.bmp", "not a bitmap at all, just text that is long enough for the headers......");
    auto [bad, e3] = load("text.bmp");
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(e3, "No loader for text.bmp !!!\n");

    writeFile("image.xyz", tinyBmp());
    auto [unbound, e4] = load("image.xyz");
    EXPECT_EQ(unbound, nullptr);
    EXPECT_EQ(e4, "No loader for image.xyz !!!\n");
}

TEST_F(LoaderRegistryTest, SpecialFilesCannotBeLoaded)
{
    // Each special file gets a .bmp name, so a loader is bound and the failure comes from opening
    // or reading it.
    for (const SpecialFileCase& c : specialFileCases()) {
        const std::string name = std::string(c.name) + ".bmp";
        makeSpecialFile(c.kind, name);
        auto [t, err] = load(name.c_str());
        EXPECT_EQ(t, nullptr) << c.name;
        EXPECT_EQ(err, "Cannot load \"" + name + "\"\n");
    }
}

TEST_F(LoaderRegistryTest, KeyIsTheTextAfterTheLastDotOfTheWholePath)
{
    // The last dot is in the folder's name, so the key becomes "x/image", which matches no loader.
    // The folder below has no dot, and the load ends before any message.
    std::filesystem::create_directory("dir.x");
    writeFile("dir.x/image", tinyBmp());
    auto [t, err] = load("dir.x/image");
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(err, "No loader for dir.x/image !!!\n");

    std::filesystem::create_directory("nodot");
    writeFile("nodot/image", tinyBmp());
    auto [none, quiet] = load("nodot/image");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(quiet, "");  // nothing read, nothing printed
}

TEST_F(LoaderRegistryTest, ExtensionLengthLimits)
{
    struct Null : TextureLoader {
        Texture* load(DataBuffer*) override { return nullptr; }
    };
    // Static, so the pointer given to the registry stays valid after the test returns.
    static Null loader;
    // 127 characters are the longest extension accepted, and 128 are refused. The capital form of
    // the first is refused too, as case is ignored and the key is taken.
    EXPECT_TRUE(registerTextureLoader(std::string(127, 'e').c_str(), &loader));
    EXPECT_FALSE(registerTextureLoader(std::string(128, 'f').c_str(), &loader));
    EXPECT_FALSE(registerTextureLoader(std::string(127, 'E').c_str(), &loader));  // already bound
    // In a path the dot counts: 127 characters after it are refused unread.
    const std::string path = "file." + std::string(127, 'e');
    auto [t, err] = load(path.c_str());
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(err, "");
    // 126 letters and the dot make 127, which still fits. The load goes on to look for the file,
    // and the message shows that it got there.
    const std::string shorter = "missing." + std::string(126, 'e');
    auto [t2, err2] = load(shorter.c_str());
    EXPECT_EQ(err2, "Cannot load \"" + shorter + "\"\n");
}

TEST_F(LoaderRegistryTest, BuiltInBindingIsNotReplaced)
{
    // Binds the built-in loaders first, so the outcome does not depend on which tests ran earlier
    // in the process.
    registerStandardLoaders();
    struct Null : TextureLoader {
        Texture* load(DataBuffer*) override { return nullptr; }
    };
    static Null loader;
    EXPECT_FALSE(registerTextureLoader("BMP", &loader));
    writeFile("still.bmp", tinyBmp());
    auto [t, err] = load("still.bmp");
    // The loader offered above returns null for everything, so a texture here proves that the
    // built-in one is still bound.
    EXPECT_NE(t, nullptr);
}

// Gives up on every file, naming it as its buffer does: all a reader knows.
class RefusingLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override
    {
        postRefusal("RefusingLoader", buffer->getFileName(), "no thanks");
        return nullptr;
    }
};

// Every loader's refusal, a loader of the program's own included, names the
// file as the program asked for it and the archive it came from, though
// the loaders pass only their buffer's name (a member's has none); read
// directly, a loader's refusal stays as it is.
TEST_F(LoaderRegistryTest, RefusalsNameTheFileAskedForAndItsArchive)
{
    static RefusingLoader refusing;
    ASSERT_TRUE(registerTextureLoader("refuse", &refusing));
    const struct {
        const char* member;
        std::string bytes;
        const char* reader;
    } cases[] = {
        {"pics/a.bmp", "BM" + std::string(20, '\x01'), "BmpLoader"},
        {"pics/a.tga", "abc", "TgaLoader"},
        {"pics/a.dds", "DDS " + std::string(20, '\x01'), "DdsLoader"},
        {"pics/a.jpg", std::string("\xFF\xD8\xFF\xC0", 4) + std::string(40, '\x01'), "JpegLoader"},
        {"pics/a.png", "not a png", "PngLoader"},
        {"pics/a.hdr", "not radiance", "HdrLoader"},
        {"pics/a.ktx", "not a KTX file at all, only text", "KtxLoader"},
        {"pics/a.ktx2", "not a KTX2 file at all, only text", "Ktx2Loader"},
        {"pics/a.refuse", "anything", "RefusingLoader"},
    };
    // All members go into one archive, so each load below meets the same source name.
    std::vector<ZipMember> members;
    for (const auto& c : cases)
        members.emplace_back(c.member, c.bytes);
    writeFile("level1.zip", buildZip(members).bytes);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(addZipSource("level1.zip"));
    testing::internal::GetCapturedStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        std::string refused;
        {
            Refusals refusals;
            EXPECT_EQ(load(c.member).first, nullptr);
            // Taken inside the block, while the collector still exists.
            refused = refusals.text;
        }
        // For example "TgaLoader: pics/a.tga (in level1.zip): ". Only this beginning is compared,
        // and the loader's own explanation after it is left free.
        const std::string named = std::string(c.reader) + ": " + c.member + " (in level1.zip): ";
        EXPECT_EQ(refused.rfind(named, 0), 0u) << refused;
        // A single newline means that one load posts one refusal, not a second one with the
        // buffer's bare name.
        EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;
        EXPECT_EQ(lastLoadResult().reason + "\n", refused);
        EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::Refused));
    }
    // Outside a load the reader's own name stands: a member's buffer has none.
    std::unique_ptr<DataBuffer> direct(openResourceFile("pics/a.refuse"));
    ASSERT_NE(direct, nullptr);
    {
        Refusals refusals;
        // Called straight on the buffer, with no load around it to supply the name asked for, so
        // the middle part of the message is missing.
        EXPECT_EQ(refusing.load(direct.get()), nullptr);
        EXPECT_EQ(refusals.text, "RefusingLoader: no thanks\n");
    }
    // The fixture's TearDown restores only the working directory, so the archive is unregistered
    // here to keep it from later tests.
    resetFileSourcesForTesting();
}

}  // namespace
