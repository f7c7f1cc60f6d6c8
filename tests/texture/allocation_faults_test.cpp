// Out of memory at every allocation of a load: for each decoder, a ZIP and
// a RAR member read, the archive opens, a copy of a ZIP directory,
// createTexture2DFromFile and the batch loader (in a GL context, so the
// test needs a display), the n-th allocation fails for every n that the
// call makes (tests/support/alloc_fault_driver under
// tests/support/alloc_fault_shim, one process per n). Each must end as a
// result: the right one, or a refusal, with nothing leaked, no exception
// out and no abort; a decode, a texture made and a ZIP member refused so
// report OutOfMemory. libarchive 3.6.2 crashes or exits at some of its own
// allocation points; those are counted apart when a frame of the stack lies
// in libarchive, and only for the RAR cases. createTexture2DFromFile's
// sweep fails GLU's allocations too; the GL driver's pass
// (docs/reliability.md says what it does when they fail).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/hdr_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/run_process.h"

namespace {

#ifdef DRIFTGLOW_ALLOC_SWEEP

// One command line for the driver: args hold the mode, then the file, then the members to name, if
// the mode takes them. archiveLibrary changes nothing in the run, only which outcomes pass.
struct Case {
    std::string name;
    std::vector<std::string> args;
    bool archiveLibrary;  // libarchive does the reading
};

// The GL driver's and GLU's own allocations pass unfailed in the batch
// cases: the sweep is of what the framework allocates, on every thread.
const char* const glLibraries = "_dri.so:libGLX:libGLU:libglapi:libLLVM:libGL.so";
const char* const glDriver = "_dri.so:libGLX:libglapi:libLLVM:libGL.so";

// Takes the word after "outcome=" up to a space or newline, so "outcome=refused calls=12" gives
// "refused". A printed outcome wins over a nonzero exit status; the status is reported only when
// there is none, and then fails the sweep like any unknown word.
std::string outcomeOf(const ProcessResult& r)
{
    const size_t at = r.out.find("outcome=");
    if (r.status != 0 && at == std::string::npos)
        return "status " + std::to_string(r.status);
    return at == std::string::npos ? "no outcome" : r.out.substr(at + 8, r.out.find_first_of(" \n", at) - at - 8);
}

std::string statusOf(const ProcessResult& r)
{
    const size_t at = r.out.find("status=");
    return at == std::string::npos ? "none" : r.out.substr(at + 7, r.out.find_first_of(" \n", at) - at - 7);
}

// Gives -1 when the driver printed no count, which the test's check for more than 0 catches. atol
// stops at the first character that is not a digit.
long callsOf(const ProcessResult& r)
{
    const size_t at = r.out.find("calls=");
    return at == std::string::npos ? -1 : std::atol(r.out.c_str() + at + 6);
}

std::string bmp24(int w, int h)
{
    BmpFields f;
    f.width = w;
    f.height = h;
    // Rows are padded to 4 bytes: width 33 has 99 bytes of pixels and a stride of 100, so 20 rows
    // take 2000 bytes.
    const int stride = (w * 3 + 3) & ~3;
    for (int i = 0; i < stride * h; ++i)
        f.pixels += static_cast<char>(i * 7);
    return bmpFile(f);
}

std::string tgaRle(int w, int h)
{
    TgaFields f;
    f.type = 10;
    f.width = w;
    f.height = h;
    // Each packet is 0x83, a run of 4 pixels, followed by one pixel as B, G, R, of which only B
    // changes. w * h must be a multiple of 4, or the last run would pass the end of the image;
    // 32x8 gives 64 packets.
    for (int i = 0; i < w * h; i += 4)
        f.pixels += std::string("\x83", 1) + static_cast<char>(i) + "\x10\x20";
    return tgaFile(f);
}

std::string dxt1(uint32_t side, uint32_t levels, size_t bytes)
{
    DdsFields f = fourCCFields("DXT1", side, side, levels);
    f.data = countingBytes(bytes, 1);
    return ddsFile(f);
}

std::string hdrOf(int w, int h, bool rle)
{
    HdrFields f;
    f.width = w;
    f.height = h;
    f.rle = rle;
    for (int i = 0; i < w * h; ++i)
        f.pixels += rgbe(static_cast<float>(i % 9), 0.5f, 2.0f);
    return hdrFile(f);
}

// 4x4 pixels of a typed DXGI format, three levels, `layers` array layers.
std::string typedDds(uint32_t dxgi, uint32_t layers)
{
    DdsFields f = dx10Fields(dxgi, 4, 4, 3);
    f.arraySize = layers;
    f.data = countingBytes(layers * 16 * (16 + 4 + 1), 3);
    return ddsFile(f);
}

TEST(AllocationFaultsTest, EveryAllocationFailureEndsAsAResult)
{
    TempDir dir;
    const std::string png = encodePng(patternPng(40, 30, 2, 8));
    const std::string pngMember = encodePng(patternPng(16, 16, 6, 8));
    const std::string payload = std::string(5000, 'z') + "tail";
    auto file = [&](const std::string& name, const std::string& bytes) { return writeFile(dir / name, bytes); };
    const std::string zip = file("pack.zip", buildZip({ZipMember("stored.bin", payload, 0), ZipMember("deflated.bin", payload, 8),
                                                       ZipMember("image.png", pngMember, 8)})
                                                 .bytes);
    const std::string methods = file("methods.zip", buildZip({ZipMember("b.bin", payload, 12), ZipMember("l.bin", payload, 14),
                                                             ZipMember("x.bin", payload, 95), ZipMember("z.bin", payload, 93)})
                                                       .bytes);
    // Names past the short-string size: each copy of the directory allocates
    // per entry.
    const std::string listed = file("listed.zip", buildZip({ZipMember("levels/first/a-long-member-name.bin", "1", 0),
                                                            ZipMember("levels/second/another-long-name.txt", "22"),
                                                            ZipMember("levels/third/and-a-third-long-name", "333")})
                                                      .bytes);
    const std::vector<RarMember> members = {RarMember("first.bin", payload), RarMember("image.png", pngMember)};
    const std::string rar5 = file("pack.rar", buildRar5(members));
    const std::string rar4 = file("pack4.rar", buildRar4(members));
    std::vector<Case> cases = {
        {"BMP 24-bit", {"decode", file("a.bmp", bmp24(33, 20))}, false},
        {"TGA run-length", {"decode", file("a.tga", tgaRle(32, 8))}, false},
        {"DDS DXT1 with levels", {"decode", file("a.dds", dxt1(16, 5, 128 + 32 + 8 + 8 + 8))}, false},
        {"JPEG baseline", {"decode", file("a.jpg", encodeJpeg(testPattern(48, 40, 3), false))}, false},
        {"JPEG progressive", {"decode", file("p.jpg", encodeJpeg(testPattern(48, 40, 3), true))}, false},
        {"JPEG greyscale", {"decode", file("g.jpeg", encodeJpeg(testPattern(24, 16, 1), false))}, false},
        {"PNG RGB", {"decode", file("a.png", png)}, false},
        {"PNG palette, interlaced", {"decode", file("p.png", encodePng(patternPng(20, 12, 3, 4, true)))}, false},
        {"PNG grey with alpha", {"decode", file("ga.png", encodePng(patternPng(9, 7, 4, 8)))}, false},
        {"no such file", {"decode", dir / "missing.png"}, false},
        {"Radiance RLE", {"decode", file("a.hdr", hdrOf(24, 6, true))}, false},
        {"Radiance flat", {"decode", file("f.pic", hdrOf(5, 3, false))}, false},
        {"PNG 16-bit kept", {"decode-wide", file("w.png", encodePng(patternPng(12, 9, 6, 16, true)))}, false},
        {"DDS float", {"decode", file("f.dds", typedDds(2, 1))}, false},
        {"DDS 10-10-10-2", {"decode", file("r.dds", typedDds(24, 1))}, false},
        {"DDS array, every level", {"decode-layered", file("l.dds", typedDds(10, 3))}, false},
        {"BMP as the first load", {"decode-cold", file("cold.bmp", bmp24(8, 4))}, false},
        // GLU scales 12x6 to a power of two first, with allocations of its own.
        {"2D texture, GLU mipmaps", {"create2d", file("t.bmp", bmp24(12, 6))}, false},
        {"2D texture, no mipmaps", {"create2d-flat", file("f.bmp", bmp24(12, 6))}, false},
        {"ZIP open", {"zip-open", zip, "stored.bin", "deflated.bin", "image.png"}, false},
        {"ZIP in memory open", {"zip-memory-open", zip, "stored.bin", "deflated.bin"}, false},
        {"ZIP stored member", {"zip-read", zip, "stored.bin"}, false},
        {"ZIP deflated member", {"zip-read", zip, "deflated.bin"}, false},
        {"ZIP bzip2 member", {"zip-read", methods, "b.bin"}, false},
        {"ZIP LZMA member", {"zip-read", methods, "l.bin"}, false},
        {"ZIP XZ member", {"zip-read", methods, "x.bin"}, false},
        {"ZIP Zstandard member", {"zip-read", methods, "z.bin"}, false},
        {"ZIP getDirectory", {"zip-directory", listed}, false},
        {"RAR5 open", {"rar-open", rar5, "first.bin", "image.png"}, true},
        {"RAR4 open", {"rar-open", rar4, "first.bin", "image.png"}, true},
        {"RAR5 member", {"rar-read", rar5, "image.png"}, true},
        {"RAR4 member", {"rar-read", rar4, "first.bin"}, true},
        {"RAR5 rarListEntries", {"rar-list", rar5}, true},
        {"RAR4 rarListEntries", {"rar-list", rar4}, true},
        {"RAR5 rarExtractEntry", {"rar-extract", rar5, "image.png"}, true},
        {"RAR4 rarExtractEntry", {"rar-extract", rar4, "first.bin"}, true},
    };
    // Three workers and the calling thread: the decodes, the chains built
    // on the workers, the threads started while others run, the set-up.
    const std::vector<std::string> batch = {file("b1.bmp", bmp24(16, 16)), file("b2.bmp", bmp24(33, 20)),
                                            dir / "missing.bmp", file("b3.dds", dxt1(16, 5, 128 + 32 + 8 + 8 + 8)),
                                            file("b4.png", encodePng(patternPng(32, 8, 2, 8))),
                                            file("b5.hdr", hdrOf(16, 4, true)), file("b6.dds", typedDds(10, 1))};
    for (const char* op : {"batch-chains", "batch", "batch-plain"}) {
        Case c{std::string("loadTextures (") + op + ")", {op}, false};
        c.args.insert(c.args.end(), batch.begin(), batch.end());
        cases.push_back(c);
    }

    // Compressed members, which only libarchive unpacks: from libarchive's
    // own test files where this machine has them.
    std::vector<Case> all = cases;
    const std::string real = DRIFTGLOW_RAR_FIXTURE_DIR;
    if (!real.empty()) {
        all.push_back({"RAR5 compressed rarExtractEntry",
                       {"rar-extract", real + "/test_read_format_rar5_compressed.rar", "test.bin"}, true});
        all.push_back({"RAR4 compressed member",
                       {"rar-read", real + "/test_read_format_rar_compress_normal.rar", "testdir/test.txt"}, true});
    } else {
        std::printf("compressed RAR cases skipped: no folder of libarchive's RAR test files\n");
    }
    std::map<std::string, int> total;
    for (const Case& c : all) {
        std::vector<std::string> argv = {DRIFTGLOW_ALLOC_DRIVER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string preload = std::string("LD_PRELOAD=") + DRIFTGLOW_ALLOC_SHIM;
        const std::string spare = std::string("DRIFTGLOW_ALLOC_FAULT_SPARE=") +
                                  (c.args[0].find("batch") == 0      ? glLibraries
                                   : c.args[0].find("create2d") == 0 ? glDriver
                                                                      : "");
        const ProcessResult clean = runProcess(argv, {preload, spare, "DRIFTGLOW_ALLOC_FAIL_AT=0"});
        ASSERT_EQ(outcomeOf(clean), "same") << c.name << ": " << clean.out << clean.err;
        const long calls = callsOf(clean);
        ASSERT_GT(calls, 0) << c.name;
        std::map<std::string, int> seen;
        std::string firstFault;
        for (long n = 1; n <= calls; ++n) {
            const ProcessResult r = runProcess(argv, {preload, spare, "DRIFTGLOW_ALLOC_FAIL_AT=" + std::to_string(n)});
            std::string outcome = outcomeOf(r);
            // A call that reports its result says it ran out of memory. (Not
            // yet a RAR read: some of libarchive's allocation failures come
            // back from it as no member at all, some end the process.)
            const bool reports = c.args[0] == "decode" || c.args[0].find("create2d") == 0 || c.args[0] == "zip-read";
            if (reports && outcome == "refused" && statusOf(r) != "OutOfMemory")
                outcome = "refused-as-" + statusOf(r);
            ++seen[outcome];
            ++total[outcome];
            const bool fine = outcome == "same" || outcome == "refused" ||
                              (c.archiveLibrary && (outcome == "crash-in-libarchive" || outcome == "exit-in-libarchive"));
            if (!fine && firstFault.empty())
                firstFault = "allocation " + std::to_string(n) + ": " + outcome + " " + r.out + r.err.substr(0, 2000);
            if (outcome.find("libarchive") != std::string::npos)
                std::printf("  %s, allocation %ld: %s%s", c.name.c_str(), n, r.out.c_str(), r.err.c_str());
        }
        std::string tally;
        for (const auto& [outcome, count] : seen)
            tally += " " + outcome + " " + std::to_string(count);
        std::printf("%-26s %4ld allocations:%s\n", c.name.c_str(), calls, tally.c_str());
        EXPECT_TRUE(firstFault.empty()) << c.name << ", " << firstFault;
    }
    std::string tally;
    for (const auto& [outcome, count] : total)
        tally += " " + outcome + " " + std::to_string(count);
    std::printf("all cases:%s\n", tally.c_str());
}

#else

// Carries the same name as the sweep, so a build without DRIFTGLOW_ALLOC_SWEEP reports the test as
// skipped and does not silently lack it.
TEST(AllocationFaultsTest, EveryAllocationFailureEndsAsAResult)
{
    GTEST_SKIP() << "AddressSanitizer replaces malloc, so the allocation fault shim cannot stand over it: "
                    "the sweep runs in the normal builds (scripts/test.sh, scripts/test.sh --release)";
}

#endif

}  // namespace
