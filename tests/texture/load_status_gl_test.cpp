// What a program learns of a load without reading texts: every status of
// lastLoadResult and of the batch's results, through the public calls, for
// files on disk, in a folder source, in a ZIP and in a RAR archive; and the
// refusals, which name the file as it was asked for and the source it came
// from.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/core/status.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

// The places the same members are put in. Disk files are asked for by their path, while the other
// three are found through a registered source.
enum class Where { Disk, Folder, Zip, Rar };

const char* whereName(Where w)
{
    switch (w) {
    case Where::Disk:
        return "disk";
    case Where::Folder:
        return "folder";
    case Where::Zip:
        return "zip";
    case Where::Rar:
        return "rar";
    }
    return "?";
}

// A row of two 24-bit pixels is 6 bytes, padded to 8, so two rows take 16.
std::string goodBmp()
{
    BmpFields f;
    f.width = 2;
    f.height = 2;
    f.pixels = std::string(16, '\x40');
    return bmpFile(f);
}

// libjpeg's own refusal: a Huffman table whose counts add up past 256.
std::string bogusHuffmanJpeg()
{
    std::string jpeg = encodeJpeg(testPattern(8, 8, 3), false);
    // Five bytes are skipped from the marker: two of the marker itself, two of the segment length
    // and one naming the table. The 16 code-length counts follow, and setting each to 127 makes
    // them add up to 2032.
    const size_t dht = jpeg.find("\xFF\xC4");
    for (size_t i = dht + 5; i < dht + 5 + 16; ++i)
        jpeg[i] = '\x7F';
    return jpeg;
}

// A single 4x4 block of 8 bytes, the smallest file that needs the compressed upload path.
std::string dxt1Dds()
{
    DdsFields f;
    f.width = 4;
    f.height = 4;
    f.formatFlags = 0x4;
    f.fourCC = "DXT1";
    f.data = countingBytes(8, 3);
    return ddsFile(f);
}

struct Member {
    const char* name;
    std::string bytes;
};

// The same files in every place; the pixel budget is 64 pixels, so the
// 16x16 PNG is over it.
std::vector<Member> levelMembers()
{
    // The names must match those in the cases table below. pics/missing.bmp appears there but not
    // here, which is how the NotFound case comes about.
    return {
        {"pics/good.bmp", goodBmp()},
        {"pics/broken.png", "not a png"},
        {"pics/broken.jpg", bogusHuffmanJpeg()},
        {"pics/big.png", encodePng(patternPng(16, 16, 2, 8))},
        {"pics/notes.xyz", "text"},
        {"pics/empty.bmp", ""},
        {"pics/dxt.dds", dxt1Dds()},
    };
}

// Runs each test inside its own scratch folder, so that sources have short relative names such as
// level1.zip and the refusals can be compared as whole texts. File sources, pixel budget and
// working directory belong to the process, so they are set before each test and put back after it.
class LoadStatusTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A source left over from an earlier test could answer for a name that this test expects
        // to be missing.
        resetFileSourcesForTesting();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        setImagePixelBudget(64);
    }
    void TearDown() override
    {
        setImagePixelBudget(defaultImagePixelBudget);
        // TearDown runs before the fixture's members are destroyed, so the process has left the
        // scratch folder by the time dir goes.
        std::filesystem::current_path(previous);
        resetFileSourcesForTesting();
    }

    // Puts the level in one place; the name a program asks for there.
    std::string prepare(Where where, const std::vector<Member>& members, const std::vector<ZipMember>& extraZip = {},
                        const std::vector<RarMember>& extraRar = {})
    {
        // Disk and Folder write the same files and differ only in whether the folder is
        // registered. They take no notice of the extra archive members, which serve the two
        // archive places alone.
        switch (where) {
        case Where::Disk:
        case Where::Folder:
            std::filesystem::create_directories("level/pics");
            for (const Member& m : members)
                writeFile(std::string("level/") + m.name, m.bytes);
            if (where == Where::Folder) {
                EXPECT_TRUE(addFolderSource("level"));
            }
            // On disk the caller must name the folder itself, giving level/pics/good.bmp. Through
            // a source the name is just pics/good.bmp.
            return where == Where::Disk ? "level/" : "";
        case Where::Zip: {
            std::vector<ZipMember> z;
            for (const Member& m : members)
                z.emplace_back(m.name, m.bytes);
            z.insert(z.end(), extraZip.begin(), extraZip.end());
            writeFile("level1.zip", buildZip(z).bytes);
            // Keeps whatever addZipSource prints on standard output out of the test log; the text
            // is not checked.
            testing::internal::CaptureStdout();
            EXPECT_TRUE(addZipSource("level1.zip"));
            testing::internal::GetCapturedStdout();
            return "";
        }
        case Where::Rar: {
            std::vector<RarMember> r;
            for (const Member& m : members)
                r.emplace_back(m.name, m.bytes);
            r.insert(r.end(), extraRar.begin(), extraRar.end());
            writeFile("level1.rar", buildRar5(r));
            EXPECT_TRUE(addRarSource("level1.rar"));
            return "";
        }
        }
        return "";
    }

    TempDir dir;
    // The working directory to return to when the test ends.
    std::filesystem::path previous;
};

// How a name is spoken of in a refusal, from each place.
std::string named(Where where, const std::string& asked)
{
    // The source is spoken of by the very text prepare registered it with, so the names here and
    // there must change together. A disk file has no source and stands by its path alone.
    switch (where) {
    case Where::Disk:
        return asked;
    case Where::Folder:
        return asked + " (in level)";
    case Where::Zip:
        return asked + " (in level1.zip)";
    case Where::Rar:
        return asked + " (in level1.rar)";
    }
    return asked;
}

// One member and what is expected of it. The two statuses differ where the bytes can be fetched
// but give no texture: broken.png is Loaded for the lookup and Refused for the texture calls.
struct Case {
    const char* member;
    LoadStatus lookup;  // openResourceFile's
    LoadStatus status;  // the texture calls'
    const char* reader; // the refusal's reader, or null for no refusal
    const char* why;
};

// The batch test builds its paths from this table and compares results by index, so the order of
// the rows is also the order of the batch.
const Case cases[] = {
    {"pics/good.bmp", LoadStatus::Loaded, LoadStatus::Loaded, nullptr, nullptr},
    {"pics/dxt.dds", LoadStatus::Loaded, LoadStatus::Loaded, nullptr, nullptr},
    {"pics/broken.png", LoadStatus::Loaded, LoadStatus::Refused, "PngLoader", "not a PNG file"},
    {"pics/broken.jpg", LoadStatus::Loaded, LoadStatus::Refused, "JpegLoader", "Bogus Huffman table definition"},
    {"pics/big.png", LoadStatus::Loaded, LoadStatus::OverBudget, "PngLoader",
     "16x16 pixels over the budget of 64 (setImagePixelBudget)"},
    {"pics/notes.xyz", LoadStatus::Loaded, LoadStatus::NoLoader, nullptr, nullptr},
    {"pics/empty.bmp", LoadStatus::Loaded, LoadStatus::Unreadable, nullptr, nullptr},
    {"pics/missing.bmp", LoadStatus::NotFound, LoadStatus::NotFound, nullptr, nullptr},
};

// Puts together the full refusal, for example "PngLoader: pics/broken.png (in level1.zip): not a
// PNG file". Cases without a reader expect an empty reason, even when their status is a failure.
std::string expectedReason(const Case& c, Where where, const std::string& asked)
{
    return c.reader ? std::string(c.reader) + ": " + named(where, asked) + ": " + c.why : "";
}

// Sends each case through four calls: the bare lookup, the decoded image, the upload into a
// texture of the caller's and the creation of a new one. The last result is read right after each
// call, because the next load replaces it.
TEST_F(LoadStatusTest, EveryCallGivesItsStatusFromEveryPlace)
{
    for (Where where : {Where::Disk, Where::Folder, Where::Zip, Where::Rar}) {
        // Drops the source of the round before, which holds the same names and would otherwise be
        // a second place to find them. Files written under level/ stay on disk, but pics/... does
        // not reach them from the working directory.
        resetFileSourcesForTesting();
        const std::string prefix = prepare(where, levelMembers());
        for (const Case& c : cases) {
            const std::string asked = prefix + c.member;
            SCOPED_TRACE(std::string(whereName(where)) + " " + asked);
            const std::string reason = expectedReason(c, where, asked);

            std::unique_ptr<DataBuffer> buffer(openResourceFile(asked.c_str()));
            LoadResult r = lastLoadResult();
            // Compares the names of the statuses rather than the enumerators, so a failure prints
            // words.
            EXPECT_EQ(loadStatusName(r.status), loadStatusName(c.lookup));
            // A lookup makes no texture and, in all of these cases, leaves no reason, not even
            // when the file is missing.
            EXPECT_EQ(r.texture, 0u);
            EXPECT_EQ(r.reason, "");

            // The capture spans all three texture calls and keeps their messages out of the log.
            // Googletest allows one capture of standard error at a time, so it has to end before
            // the next case starts its own.
            testing::internal::CaptureStderr();
            std::unique_ptr<Texture> image(loadTextureImage(asked.c_str()));
            r = lastLoadResult();
            EXPECT_EQ(loadStatusName(r.status), loadStatusName(c.status));
            EXPECT_EQ(image != nullptr, c.status == LoadStatus::Loaded);
            EXPECT_EQ(r.reason, reason);

            // uploadTextureFile fills the texture bound to the target, so the test makes and binds
            // one, and deletes it whether or not the upload succeeded.
            GLuint object = 0;
            glGenTextures(1, &object);
            glBindTexture(GL_TEXTURE_2D, object);
            const bool uploaded = uploadTextureFile(GL_TEXTURE_2D, false, asked.c_str());
            r = lastLoadResult();
            EXPECT_EQ(uploaded, c.status == LoadStatus::Loaded);
            EXPECT_EQ(loadStatusName(r.status), loadStatusName(c.status));
            EXPECT_EQ(r.reason, reason);
            glDeleteTextures(1, &object);

            // The handler gets exactly the reason, and nothing else refuses.
            std::string refused;
            {
                Refusals refusals;
                const GLuint t = createTexture2DFromFile(false, asked.c_str());
                // Copied out here because the collector lives only to the end of this block, while
                // the comparison comes after it.
                refused = refusals.text;
                r = lastLoadResult();
                EXPECT_EQ(r.texture, t);
                EXPECT_EQ(t != 0, c.status == LoadStatus::Loaded);
                // GL ignores the name 0, so the cases that failed need no branch of their own.
                glDeleteTextures(1, &t);
            }
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(loadStatusName(r.status), loadStatusName(c.status));
            EXPECT_EQ(r.reason, reason);
            // The handler's line is the reason plus a newline. For NoLoader, Unreadable and
            // NotFound in this table nothing is refused, so the collected text stays empty.
            EXPECT_EQ(refused, reason.empty() ? "" : reason + "\n");
        }
    }
}

// A member its archive refuses (its bytes do not match the recorded CRC):
// the lookup says the name is there but unreadable, with the archive's
// refusal, which names the member and the archive.
TEST_F(LoadStatusTest, MembersTheArchiveRefusesAreUnreadable)
{
    const std::string bmp = goodBmp();
    const struct {
        Where where;
        const char* why;
    } archives[] = {
        {Where::Zip, "ZipFileSystem: pics/crc.bmp (in level1.zip): data CRC mismatch"},
        {Where::Rar, "RarFileSystem: pics/crc.bmp (in level1.rar): "},
    };
    // Both archives hold a single member whose recorded CRC is replaced by 1. The RAR row ends
    // after the archive's name, so the wording that follows it is left open.
    for (const auto& a : archives) {
        SCOPED_TRACE(whereName(a.where));
        resetFileSourcesForTesting();
        // Both extra lists are handed over each time, and prepare uses the one that belongs to its
        // place.
        prepare(a.where, {}, {ZipMember("pics/crc.bmp", bmp).withCrc(1)}, {RarMember("pics/crc.bmp", bmp).withCrc(1)});
        std::unique_ptr<DataBuffer> buffer(openResourceFile("pics/crc.bmp"));
        // A refused member gives no buffer at all, unlike the directory and the folder miss in the
        // next test, which return a buffer that can be asked for its state.
        EXPECT_EQ(buffer, nullptr);
        LoadResult r = lastLoadResult();
        EXPECT_EQ(loadStatusName(r.status), loadStatusName(LoadStatus::Unreadable));
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the reason begins with the expected text.
        EXPECT_EQ(r.reason.rfind(a.why, 0), 0u) << r.reason;

        testing::internal::CaptureStderr();
        const GLuint t = createTexture2DFromFile(true, "pics/crc.bmp");
        // Standard error holds nothing but the general line. The archive's own words reach the
        // program through the reason checked below.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load \"pics/crc.bmp\"\n");
        EXPECT_EQ(t, 0u);
        r = lastLoadResult();
        EXPECT_EQ(loadStatusName(r.status), loadStatusName(LoadStatus::Unreadable));
        EXPECT_EQ(r.reason.rfind(a.why, 0), 0u) << r.reason;
    }
}

// A directory where a file is asked for: unreadable, not missing; a folder
// source's miss is missing.
TEST_F(LoadStatusTest, DirectoryIsUnreadableAndAFolderMissIsNotFound)
{
    // The directory carries a .bmp name, so only what it is, not how it is called, can make the
    // result Unreadable.
    std::filesystem::create_directories("level/pics/dir.bmp");
    std::unique_ptr<DataBuffer> b(openResourceFile("level/pics/dir.bmp"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::Unreadable));
    ASSERT_TRUE(addFolderSource("level"));
    b.reset(openResourceFile("pics/none.bmp"));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isOk());
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::NotFound));
    // The same directory asked for through the folder source gives the same status as by its
    // direct path.
    b.reset(openResourceFile("pics/dir.bmp"));
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::Unreadable));
}

// A driver without the compressed upload: decoded, then refused by GL's side.
TEST_F(LoadStatusTest, UploadTheDriverCannotTakeIsUploadRefused)
{
    prepare(Where::Zip, levelMembers());
    const GLuint first = createTexture2DFromFile(false, "pics/dxt.dds");  // loads the entry points
    ASSERT_NE(first, 0u);
    glDeleteTextures(1, &first);
    // Cleared only after the first load, since loading the entry points would set the pointer
    // again.
    const auto saved = glCompressedTexImage2DARB;
    glCompressedTexImage2DARB = nullptr;
    // The refusal names the upload step, although the program called createTexture2DFromFile.
    const std::string reason =
        "uploadTextureFile: pics/dxt.dds (in level1.zip): the driver offers no glCompressedTexImage2DARB";
    EXPECT_EQ(createTexture2DFromFile(false, "pics/dxt.dds"), 0u);
    LoadResult r = lastLoadResult();
    EXPECT_EQ(loadStatusName(r.status), loadStatusName(LoadStatus::UploadRefused));
    EXPECT_EQ(r.reason, reason);
    // good.bmp needs no compressed upload, so it still loads after the refusal before it: one
    // failed name does not end the batch.
    const std::vector<LoadResult> batch = loadTexturesWithResults({"pics/dxt.dds", "pics/good.bmp"});
    // Put back before the first ASSERT that follows, because a failing ASSERT leaves the test at
    // once and later tests would find the pointer still null.
    glCompressedTexImage2DARB = saved;
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(loadStatusName(batch[0].status), loadStatusName(LoadStatus::UploadRefused));
    EXPECT_EQ(batch[0].reason, reason);
    EXPECT_EQ(batch[0].texture, 0u);
    EXPECT_EQ(loadStatusName(batch[1].status), loadStatusName(LoadStatus::Loaded));
    EXPECT_NE(batch[1].texture, 0u);
    glDeleteTextures(1, &batch[1].texture);
}

TEST_F(LoadStatusTest, NothingTriedIsInvalidRequestAndNoDotIsNoLoader)
{
    EXPECT_EQ(openResourceFile(nullptr), nullptr);
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::InvalidRequest));
    EXPECT_EQ(loadTextureImage(nullptr), nullptr);
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::InvalidRequest));
    EXPECT_EQ(createTexture2DFromFile(false, nullptr), 0u);
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::InvalidRequest));
    testing::internal::CaptureStderr();
    // Without a dot there is no extension to look up, so the answer is NoLoader and not NotFound,
    // although no such file exists, and nothing is printed.
    EXPECT_EQ(createRectTextureFromFile("nodot"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::NoLoader));

    TextureBatchOptions options;
    options.target = 0x8513;  // a cube map: not one the batch makes
    // Neither file exists. InvalidRequest instead of NotFound shows that the target is judged
    // before the names, and each name still gets its own entry.
    const std::vector<LoadResult> batch = loadTexturesWithResults({"a.bmp", "b.bmp"}, options);
    ASSERT_EQ(batch.size(), 2u);
    for (const LoadResult& r : batch) {
        EXPECT_EQ(loadStatusName(r.status), loadStatusName(LoadStatus::InvalidRequest));
        EXPECT_EQ(r.texture, 0u);
    }
}

// A name longer than any fixed buffer of a message stays whole, in the
// text the handler gets and in the reason.
TEST_F(LoadStatusTest, LongNamesStayWhole)
{
    // Four parts of 200 letters make a folder of 809 characters, 820 with the file name. Each part
    // stays below the 255 that common file systems allow for one name.
    std::string folder = "level";
    for (int i = 0; i < 4; ++i)
        folder += "/" + std::string(200, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::string asked = folder + "/broken.png";
    writeFile(asked, "not a png");
    Refusals refusals;
    testing::internal::CaptureStderr();
    EXPECT_EQ(createTexture2DFromFile(false, asked.c_str()), 0u);
    testing::internal::GetCapturedStderr();
    const std::string reason = "PngLoader: " + asked + ": not a PNG file";
    EXPECT_EQ(refusals.text, reason + "\n");
    EXPECT_EQ(lastLoadResult().reason, reason);
}

// Each thread has its own last result.
TEST_F(LoadStatusTest, ResultIsPerThread)
{
    prepare(Where::Disk, levelMembers());
    std::unique_ptr<DataBuffer> b(openResourceFile("level/pics/missing.bmp"));
    // Starts as the status the main thread holds, so a thread that never stored its own would be
    // noticed.
    LoadStatus there = LoadStatus::NotFound;
    std::thread([&] {
        // Only decodes: a GL context is current on one thread, and this thread has made none
        // current.
        std::unique_ptr<Texture> t(loadTextureImage("level/pics/good.bmp"));
        there = lastLoadResult().status;
    }).join();
    EXPECT_EQ(loadStatusName(there), loadStatusName(LoadStatus::Loaded));
    EXPECT_EQ(loadStatusName(lastLoadResult().status), loadStatusName(LoadStatus::NotFound));
}

// Every text the framework posts, in order, with its kind.
struct AllTexts {
    std::string text;
    // The handler keeps the address of this object, so it has to stay where it is while in use.
    // The destructor installs the default handler rather than the one before, so two of these must
    // not be nested.
    AllTexts() { setMessageHandler(&AllTexts::take, this); }
    ~AllTexts() { setMessageHandler(defaultMessageHandler); }
    static void take(MessageKind kind, const char* line, void* context)
    {
        // Each line is preceded by its kind as a number, so the same words posted under another
        // kind do not compare equal.
        static_cast<AllTexts*>(context)->text += std::to_string(static_cast<int>(kind)) + " " + line;
    }
};

// The batch with results: the texts of loadTextures, and for every name the
// result createTexture2DFromFile leaves, from each place; the progress
// callback runs on the calling thread after each name, in order.
TEST_F(LoadStatusTest, BatchResultsAreThoseOfTheCallsOneByOne)
{
    for (Where where : {Where::Disk, Where::Folder, Where::Zip, Where::Rar}) {
        SCOPED_TRACE(whereName(where));
        resetFileSourcesForTesting();
        const std::string prefix = prepare(where, levelMembers());
        std::vector<std::string> paths;
        // Keeps paths[i] in step with cases[i], which the checks at the end rely on.
        for (const Case& c : cases)
            paths.push_back(prefix + c.member);

        // The yardstick: every name loaded alone, with its result and all texts posted on the way.
        // Both batch calls are then held to it.
        std::vector<LoadResult> single;
        std::string singleTexts;
        {
            AllTexts texts;
            for (const std::string& p : paths) {
                const GLuint t = createTexture2DFromFile(true, p.c_str());
                single.push_back(lastLoadResult());
                glDeleteTextures(1, &t);
            }
            singleTexts = texts.text;
        }
        std::string plainTexts;
        {
            AllTexts texts;
            TextureBatchOptions options;
            // With three threads the files may finish out of turn, so equal texts show that
            // messages are still posted in the order of the names.
            options.threads = 3;
            const std::vector<unsigned> names = loadTextures(paths, options);
            glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
            plainTexts = texts.text;
        }
        EXPECT_EQ(plainTexts, singleTexts);

        // One progress call as it was received, with a note of whether it came on the thread that
        // started the batch.
        struct Step {
            size_t done, total;
            std::string name;
            bool caller;
        };
        std::vector<Step> steps;
        const std::thread::id caller = std::this_thread::get_id();
        TextureBatchOptions options;
        options.threads = 3;
        options.progress = [&](size_t done, size_t total, const std::string& name) {
            steps.push_back({done, total, name, std::this_thread::get_id() == caller});
        };
        AllTexts texts;
        const std::vector<LoadResult> batch = loadTexturesWithResults(paths, options);
        EXPECT_EQ(texts.text, singleTexts);
        // Both sizes are settled with ASSERT, since the loop below indexes the lists together.
        ASSERT_EQ(batch.size(), paths.size());
        ASSERT_EQ(steps.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(loadStatusName(batch[i].status), loadStatusName(single[i].status));
            EXPECT_EQ(loadStatusName(batch[i].status), loadStatusName(cases[i].status));
            EXPECT_EQ(batch[i].reason, single[i].reason);
            EXPECT_EQ(batch[i].reason, expectedReason(cases[i], where, paths[i]));
            EXPECT_EQ(batch[i].texture != 0, batch[i].status == LoadStatus::Loaded);
            glDeleteTextures(1, &batch[i].texture);
            // The count includes the name just finished, so the eight names report 1 of 8 up to 8
            // of 8.
            EXPECT_EQ(steps[i].done, i + 1);
            EXPECT_EQ(steps[i].total, paths.size());
            EXPECT_EQ(steps[i].name, paths[i]);
            EXPECT_TRUE(steps[i].caller);
        }
    }
}

// A callback that throws is not called again; the batch still loads every name.
TEST_F(LoadStatusTest, ProgressThatThrowsIsDropped)
{
    const std::string prefix = prepare(Where::Disk, levelMembers());
    int calls = 0;
    TextureBatchOptions options;
    options.progress = [&](size_t, size_t, const std::string&) {
        // Counted before the throw, so a second call for the second name would make this 2.
        ++calls;
        throw std::runtime_error("no screen");
    };
    const std::vector<LoadResult> batch =
        loadTexturesWithResults({prefix + "pics/good.bmp", prefix + "pics/dxt.dds"}, options);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(batch.size(), 2u);
    for (const LoadResult& r : batch) {
        EXPECT_NE(r.texture, 0u);
        glDeleteTextures(1, &r.texture);
    }
}

}  // namespace
