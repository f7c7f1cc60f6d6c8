/*
 * Checks where library messages go: to a handler the program sets, to the default one, or nowhere
 * when the handler is null. The handler is global to the process, so each test that changes it
 * puts the default back. Texts are posted directly, or provoked by loading damaged images, so that
 * the decoding libraries' own messages are covered too. The default handler's verbose mode needs a
 * child process, because its setting comes from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/encoders.h"
#include "tests/support/run_process.h"

using namespace driftglow;

namespace {

// Collects what reaches the handler; restores the default when done.
struct Collected {
    // Guards texts, since posts may come from several threads at once.
    std::mutex mutex;
    std::vector<std::pair<MessageKind, std::string>> texts;

    // The handler is given this object's address, so the object must stay alive and in place while
    // messages can arrive.
    Collected() { setMessageHandler(&Collected::take, this); }
    // Restores the default, not the handler set before, so two of these cannot be nested.
    ~Collected() { setMessageHandler(defaultMessageHandler); }

    static void take(MessageKind kind, const char* text, void* context)
    {
        auto* self = static_cast<Collected*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Copies the text into a string, so nothing depends on how long the caller's buffer lives.
        self->texts.emplace_back(kind, text);
    }
    // Joins the texts of one kind in order of arrival. It takes no lock: call it only when no
    // other thread is posting.
    std::string all(MessageKind kind)
    {
        std::string joined;
        for (const auto& t : texts)
            if (t.first == kind)
                joined += t.second;
        return joined;
    }
};

TEST(MessagesTest, HandlerGetsEveryKindWithItsWholeLines)
{
    Collected c;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    postMessage(MessageKind::Info, "Added zip source: %s\n", "a.zip");
    postMessage(MessageKind::Error, "Cannot load \"%s\"\n", "b.bmp");
    postRefusal("BmpLoader", "b.bmp", "side %d over %d", 32801, 16384);
    // With an empty file name the line loses that part and its colon: "ZipFileSystem: not an
    // archive".
    postRefusal("ZipFileSystem", "", "not an archive");
    // Longer than any fixed buffer a formatter might use.
    const std::string longName(3000, 'n');
    postMessage(MessageKind::Error, "Cannot load \"%s\"\n", longName.c_str());
    // A name as a string and a null one read as the characters do.
    postRefusal("PngLoader", std::string("d.png"), "bad CRC");
    postRefusal("DdsLoader", static_cast<const char*>(nullptr), "no name");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // An assertion that stops the test, because texts[4], the long name's message, is read below.
    ASSERT_EQ(c.texts.size(), 7u);
    EXPECT_EQ(c.all(MessageKind::Info), "Added zip source: a.zip\n");
    EXPECT_EQ(c.all(MessageKind::Refusal), "BmpLoader: b.bmp: side 32801 over 16384\nZipFileSystem: not an archive\n"
                                           "PngLoader: d.png: bad CRC\nDdsLoader: no name\n");
    EXPECT_EQ(c.texts[4].second, "Cannot load \"" + longName + "\"\n");
}

TEST(MessagesTest, DefaultWritesTodaysBytesToTodaysStreamsAndDropsReasons)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    postMessage(MessageKind::Info, "Added zip source: %s\n", "a.zip");
    postMessage(MessageKind::Error, "No loader for %s !!!\n", "c.tga");
    postMessage(MessageKind::Library, "%s\n", "Premature end of JPEG file");
    postRefusal("TgaLoader", "c.tga", "pixels cut");
    // Info goes to stdout, Error and Library go to stderr, and the refusal appears in neither.
    // This holds only while DRIFTGLOW_VERBOSE is not 1 in the test's own environment.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Added zip source: a.zip\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No loader for c.tga !!!\nPremature end of JPEG file\n");
}

TEST(MessagesTest, NullHandlerSilencesEverything)
{
    TempDir dir;
    const std::string jpeg = encodeJpeg(testPattern(256, 256, 3), false);
    // Keeping the first three quarters leaves the headers whole and cuts the image data, so the
    // decoder warns but still delivers a picture.
    const std::string cut = writeFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4));
    setMessageHandler(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<Texture> t(loadTextureImage(cut.c_str()));
    std::unique_ptr<Texture> missing(loadTextureImage((dir / "absent.bmp").c_str()));
    postMessage(MessageKind::Info, "Added zip source: %s\n", "x.zip");
    // Both captures end before the default handler returns, so they cover only the time without a
    // handler.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    setMessageHandler(defaultMessageHandler);
    EXPECT_NE(t, nullptr);  // a truncated JPEG still loads
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// The decoding libraries' own texts reach the handler instead of stderr,
// and a refusal names its reader, its file and why.
TEST(MessagesTest, LibraryTextsAndReasonsReachTheHandler)
{
    TempDir dir;
    const std::string jpeg = encodeJpeg(testPattern(256, 256, 3), false);
    const std::string cutJpeg = writeFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4));
    // Starts as a JPEG does, so JpegLoader takes it up and has to refuse it, unlike the cut file,
    // which still loads.
    const std::string notJpeg = writeFile(dir / "bad.jpg", std::string("\xFF\xD8\xFF\xC0", 4) + std::string(40, '\x01'));
    std::string png = encodePng(patternPng(16, 16, 2, 8));
    // The closing IEND chunk takes the last 12 bytes, so this byte belongs to the chunk before it.
    // Changing it makes that chunk's CRC wrong.
    png[png.size() - 20] ^= 0x55;  // inside the image data or its CRC
    const std::string badPng = writeFile(dir / "bad.png", png);

    // Set up only after the input files are written, so it collects what the three loads post.
    Collected c;
    testing::internal::CaptureStderr();
    std::unique_ptr<Texture> a(loadTextureImage(cutJpeg.c_str()));
    std::unique_ptr<Texture> b(loadTextureImage(notJpeg.c_str()));
    std::unique_ptr<Texture> p(loadTextureImage(badPng.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(p, nullptr);
    // Searched for, not compared whole, as the three loads share one collector and their Library
    // texts are joined.
    EXPECT_NE(c.all(MessageKind::Library).find("Premature end of JPEG file\n"), std::string::npos)
        << c.all(MessageKind::Library);
    const std::string reasons = c.all(MessageKind::Refusal);
    // Only the reader and file are fixed here; the wording of the reason is left open.
    EXPECT_NE(reasons.find("JpegLoader: " + notJpeg + ": "), std::string::npos) << reasons;
    EXPECT_NE(reasons.find("PngLoader: " + badPng + ": "), std::string::npos) << reasons;
    EXPECT_NE(c.all(MessageKind::Library).find("libpng error: "), std::string::npos) << c.all(MessageKind::Library);
    // The refusal comes in addition to the general error, not in its place.
    EXPECT_NE(c.all(MessageKind::Error).find("No loader for " + notJpeg + " !!!\n"), std::string::npos);
}

TEST(MessagesTest, HandlerMayBeCalledFromManyThreads)
{
    Collected c;
    std::vector<std::thread> threads;
    // i is captured by value: the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            for (int n = 0; n < 200; ++n)
                postRefusal("Reader", "file" + std::to_string(i), "reason %d", n);
        });
    for (auto& t : threads)
        t.join();
    // 8 threads of 200 posts make 1600; a lost or doubled post would change the count. Reading
    // without the lock is fine after the joins.
    EXPECT_EQ(c.texts.size(), 1600u);
}

// DRIFTGLOW_VERBOSE=1 is read once per process, so the default handler's
// verbose mode is seen in a child: this binary again, on the case below.
TEST(MessagesTest, VerboseDefaultPrintsReasonsToStderr)
{
    // "0" is tried as well, to show that the value counts and not merely that the variable is set.
    for (const char* verbose : {"1", "0"}) {
        // The second variable tells the helper it really is the child; without it the helper skips
        // and posts nothing.
        const ProcessResult r = runProcess(
            {"/proc/self/exe", "--gtest_filter=MessagesChild.DISABLED_PostsOneRefusal", "--gtest_also_run_disabled_tests"},
            {std::string("DRIFTGLOW_VERBOSE=") + verbose, "DRIFTGLOW_MESSAGES_CHILD=1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, std::string(verbose) == "1" ? "ZipFileSystem: a.zip: data CRC mismatch\n" : "") << verbose;
    }
}

// Disabled: a helper for the case above, not a test of its own.
TEST(MessagesChild, DISABLED_PostsOneRefusal)
{
    // Keeps an ordinary run that includes disabled tests from posting the refusal.
    if (!std::getenv("DRIFTGLOW_MESSAGES_CHILD"))
        GTEST_SKIP() << "runs only as the child of VerboseDefaultPrintsReasonsToStderr";
    postRefusal("ZipFileSystem", "a.zip", "data CRC mismatch");
}

}  // namespace
