#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <chrono>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/rar_extract.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/internal/name_hash.h>
#include <driftglow/resource/internal/rar_header_walk.h>
#include <driftglow/resource/resource_lookup.h>
#include "tests/support/archive_writers.h"
#include "tests/support/refusals.h"
#include "tests/support/bytes.h"

using namespace driftglow;

namespace {

std::string contentOf(DataBuffer* b)
{
    return std::string(reinterpret_cast<const char*>(b->getPtr(0)), static_cast<size_t>(b->getLength()));
}

// Bytes this process has read through system calls so far.
long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Read system calls of this process so far (pread included).
long readCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

struct Format {
    const char* name;
    std::string (*build)(const std::vector<RarMember>&);
};

class RarTest : public ::testing::TestWithParam<Format> {
protected:
    std::string archive(const std::vector<RarMember>& members)
    {
        return writeFile(dir / "test.rar", GetParam().build(members));
    }
    TempDir dir;
};

const std::vector<RarMember> three = {
    {"textures/oak.bmp", std::string(3000, 'o')},
    {"readme.txt", "hello from rar"},
    {"Caf\xC3\xA9.txt", "unicode name"},
};

TEST_P(RarTest, ListsMembersInArchiveOrderWithSizes)
{
    RarFileSystem rar(archive(three));
    ASSERT_TRUE(rar.isOk());
    ASSERT_EQ(rar.getDirectory().size(), 3u);
    EXPECT_EQ(rar.getDirectory()[0].name, "textures/oak.bmp");
    EXPECT_EQ(rar.getDirectory()[0].size, 3000u);
    EXPECT_EQ(rar.getDirectory()[1].name, "readme.txt");
    EXPECT_EQ(rar.getDirectory()[1].size, 14u);
    EXPECT_EQ(rar.getDirectory()[2].name, "Caf\xC3\xA9.txt");
}

TEST_P(RarTest, ExtractsByteForByteAndMissesCleanly)
{
    RarFileSystem rar(archive(three));
    for (const RarMember& m : three) {
        std::unique_ptr<DataBuffer> b(rar.getFile(m.name));
        ASSERT_NE(b, nullptr) << m.name;
        EXPECT_EQ(contentOf(b.get()), m.data);
    }
    std::unique_ptr<DataBuffer> slashed(rar.getFile("textures\\oak.bmp"));
    EXPECT_NE(slashed, nullptr);
    EXPECT_EQ(rar.getFile("README.TXT"), nullptr);  // letter case must match
    EXPECT_EQ(rar.getFile("absent.txt"), nullptr);

    unsigned char* block = reinterpret_cast<unsigned char*>(1);
    unsigned long size = 99;
    EXPECT_EQ(rarExtractEntry(&block, &size, "absent.txt", (dir / "test.rar").c_str(), ""), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_P(RarTest, DamagedHeaderIsRefused)
{
    std::string bytes = GetParam().build(three);
    bytes[bytes.size() / 2 < 40 ? 30 : 25] ^= 0x5A;  // inside the first file header
    RarFileSystem rar(writeFile(dir / "damaged.rar", bytes));
    EXPECT_FALSE(rar.isOk());
}

// A flipped data byte or a recorded CRC that lies loses that member only.
TEST_P(RarTest, DataCrcMismatchGivesNothing)
{
    const std::vector<RarMember> members = {
        {"first.txt", "the first member"},
        {"flipped.bin", std::string(500, 'f')},
        RarMember("lying.txt", "its header records another CRC").withCrc(0x12345678),
        {"last.txt", "the last member"},
    };
    std::string bytes = GetParam().build(members);
    const size_t at = bytes.find(members[1].data);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 250] ^= 0x01;
    RarFileSystem rar(writeFile(dir / "flipped.rar", bytes));
    ASSERT_TRUE(rar.isOk());
    EXPECT_EQ(rar.getDirectory().size(), 4u);
    // Each refusal reaches the program's handler with its reason.
    std::string reasons;
    setMessageHandler(
        [](MessageKind kind, const char* text, void* context) {
            if (kind == MessageKind::Refusal)
                *static_cast<std::string*>(context) += text;
        },
        &reasons);
    for (const RarMember& m : members) {
        std::unique_ptr<DataBuffer> b(rar.getFile(m.name));
        const bool damaged = m.name == "flipped.bin" || m.name == "lying.txt";
        ASSERT_EQ(b == nullptr, damaged) << m.name;
        if (b) {
            EXPECT_EQ(contentOf(b.get()), m.data);
        }
    }
    setMessageHandler(defaultMessageHandler);
    EXPECT_EQ(reasons, "RarFileSystem: flipped.bin: data CRC mismatch\nRarFileSystem: lying.txt: data CRC mismatch\n");
    unsigned char* block = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(rarExtractEntry(&block, &size, "flipped.bin", (dir / "flipped.rar").c_str(), ""), 0);
    EXPECT_EQ(rarExtractEntry(&block, &size, "last.txt", (dir / "flipped.rar").c_str(), ""), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "the last member");
    std::free(block);
}

// Every order of lookups gives the same bytes: forward (one reader kept
// open), backwards, shuffled, repeated, with misses between.
TEST_P(RarTest, AnyLookupOrderGivesTheRightBytes)
{
    std::vector<RarMember> members = numberedRarMembers(40, 0);
    for (size_t i = 0; i < members.size(); ++i)
        members[i].data = std::string(i * 37 % 300, static_cast<char>('a' + i % 26));
    members.push_back({"dir/member3.bin", "a later duplicate"});
    RarFileSystem rar(archive(members));
    ASSERT_TRUE(rar.isOk());
    std::vector<size_t> order;
    for (size_t i = 0; i < 40; ++i)
        order.push_back(i);
    for (size_t i = 40; i-- > 0;)
        order.push_back(i);
    std::mt19937 shuffle(7);
    std::vector<size_t> shuffled(order.begin(), order.begin() + 40);
    std::shuffle(shuffled.begin(), shuffled.end(), shuffle);
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    order.insert(order.end(), {5, 5, 6, 6, 39, 0});
    for (size_t i : order) {
        std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(contentOf(b.get()), members[i].data) << i;
        EXPECT_EQ(rar.getFile("dir/absent" + std::to_string(i)), nullptr);
    }
}

// A miss reads nothing: the listing answers it.
TEST_P(RarTest, MissesReadNothing)
{
    RarFileSystem rar(archive(three));
    ASSERT_TRUE(rar.isOk());
    const long calibrate = readCalls();
    const long perCheck = readCalls() - calibrate;
    const long before = readCalls();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rar.getFile("missing/" + std::to_string(i) + ".txt"), nullptr);
    EXPECT_EQ(readCalls() - before, perCheck);
    const long beforeHit = readCalls();
    std::unique_ptr<DataBuffer> again(rar.getFile("textures/oak.bmp"));
    ASSERT_NE(again, nullptr);
    EXPECT_GT(readCalls() - beforeHit, perCheck);  // the count does see our reads
}

// Sets a file's modification time well into the past, so that a change
// made now shows in its time even within one tick of the clock.
void backdate(const std::string& path)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void overwriteInPlace(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

struct ChangeCase {
    const char* name;
    bool backdated;  // the archive was at rest before the change
    // Changes the archive at path (written from old); returns the bytes it
    // holds afterwards.
    std::string (*change)(const std::string& path, const std::string& old, const Format& format);
};

std::vector<RarMember> changeMembers(const char* tag)
{
    std::vector<RarMember> members = numberedRarMembers(6, 900);
    for (RarMember& m : members)
        for (size_t i = 0; i < m.data.size(); i += 50)
            m.data.replace(i, std::strlen(tag), tag);
    return members;
}

// An archive changed while its source is open: every lookup gives the
// member as the archive now holds it, or nothing; never the old bytes, and
// never bytes of both.
TEST_P(RarTest, ArchiveChangedWhileOpenIsListedAgain)
{
    const std::vector<ChangeCase> cases = {
        {"truncation", true,
         [](const std::string& path, const std::string& old, const Format&) {
             const std::string cut = old.substr(0, old.size() * 3 / 5);
             writeFile(path, cut);
             return cut;
         }},
        {"in-place rewrite", true,
         [](const std::string& path, const std::string&, const Format& f) {
             const std::string now = f.build(changeMembers("NEW"));
             overwriteInPlace(path, now);
             return now;
         }},
        {"in-place rewrite within one clock tick", false,
         [](const std::string& path, const std::string&, const Format& f) {
             const std::string now = f.build(changeMembers("NEW"));
             overwriteInPlace(path, now);
             return now;
         }},
        {"rename-over", false,
         [](const std::string& path, const std::string&, const Format& f) {
             std::vector<RarMember> members = changeMembers("NEW");
             std::swap(members[1], members[4]);
             const std::string now = f.build(members);
             writeFile(path + ".new", now);
             EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
             // The name is looked up again once a millisecond.
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
             return now;
         }},
        {"append", true,
         [](const std::string& path, const std::string& old, const Format& f) {
             std::vector<RarMember> members = changeMembers("OLD");
             members.push_back({"dir/appended.bin", std::string(400, 'A')});
             const std::string now = f.build(members);
             // The old archive up to its end block stays; the rest is appended.
             size_t common = 0;
             while (common < old.size() && old[common] == now[common])
                 ++common;
             EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(common)), 0);
             std::ofstream(path, std::ios::binary | std::ios::app).write(now.data() + common, now.size() - common);
             return now;
         }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = GetParam().build(changeMembers("OLD"));
        const std::string path = writeFile(dir / "changing.rar", old);
        if (c.backdated)
            backdate(path);
        RarFileSystem rar(path);
        ASSERT_TRUE(rar.isOk());
        // Readers are left mid-archive, with bytes of the old file in hand.
        for (const char* name : {"dir/member0.bin", "dir/member1.bin", "dir/member2.bin"}) {
            std::unique_ptr<DataBuffer> b(rar.getFile(name));
            ASSERT_NE(b, nullptr);
        }
        const std::string now = c.change(path, old, GetParam());
        RarFileSystem fresh(path);  // what the archive holds now, read anew
        size_t served = 0;
        std::vector<std::string> names;
        for (const RarMember& m : changeMembers("OLD"))
            names.push_back(m.name);
        names.push_back("dir/appended.bin");
        for (const std::string& name : names) {
            std::unique_ptr<DataBuffer> got(rar.getFile(name));
            std::unique_ptr<DataBuffer> truth(fresh.getFile(name));
            if (!got)
                continue;
            ++served;
            ASSERT_NE(truth, nullptr) << name;
            EXPECT_EQ(contentOf(got.get()), contentOf(truth.get())) << name;
        }
        // Once the change shows in the file's identity, the new archive is
        // served whole.
        if (c.backdated || std::string(c.name) == "rename-over") {
            EXPECT_EQ(served, fresh.getDirectory().size());
        }
    }
}

// Names that all fall on one slot under a known key (what a writer who knew
// the key could make) still each find their own member when that key is the
// one in use; with the process's own key they are ordinary names (the index's
// own test counts the slots looked at).
TEST_P(RarTest, NamesThatCollideUnderTheKeyStillFindTheirMembers)
{
    const NameHashKey key{42, 4242};
    const NameHash hash(key);
    std::vector<RarMember> members;
    for (uint64_t i = 0; members.size() < 300; ++i) {
        const std::string name = "c/" + std::to_string(i);
        if ((hash(name) & 1023) == 5)
            members.emplace_back(name, "data of " + name);
    }
    members.emplace_back(members[7].name, "a later duplicate");
    const std::string path = archive(members);
    setNameHashKeyForTesting(&key);
    RarFileSystem rar(path);
    setNameHashKeyForTesting(nullptr);
    ASSERT_EQ(rar.getDirectory().size(), members.size() - 1);
    for (size_t i = 0; i + 1 < members.size(); ++i) {
        std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
        ASSERT_NE(b, nullptr) << members[i].name;
        EXPECT_EQ(contentOf(b.get()), members[i].data);
    }
    EXPECT_EQ(rar.getFile("c/absent"), nullptr);
}

// A self-extracting archive: the archive follows a program, here a stand-in
// long enough that the signature lies beyond the first 64 KiB read.
TEST_P(RarTest, SelfExtractingArchiveIsRead)
{
    RarFileSystem rar(writeFile(dir / "sfx.exe", "MZ" + std::string(70000, '\0') + GetParam().build(three)));
    ASSERT_TRUE(rar.isOk());
    EXPECT_EQ(rar.getDirectory().size(), 3u);
    for (const char* name : {"readme.txt", "textures/oak.bmp", "readme.txt"}) {
        std::unique_ptr<DataBuffer> b(rar.getFile(name));
        ASSERT_NE(b, nullptr) << name;
    }
    std::unique_ptr<DataBuffer> b(rar.getFile("readme.txt"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(contentOf(b.get()), "hello from rar");
}

// The right bytes or none: in every copy with one byte flipped or cut short,
// each member either comes back as it was written or not at all.
TEST_P(RarTest, FlippedOrCutCopiesNeverGiveWrongBytes)
{
    const std::vector<RarMember> members = {
        {"one.txt", "first member's bytes"},
        {"dir/two.bin", std::string(40, 't')},
        {"three", "x"},
    };
    const std::string good = GetParam().build(members);
    std::vector<std::string> copies;
    for (size_t i = 0; i < good.size(); ++i) {
        for (int bit : {0x01, 0x80}) {
            std::string flipped = good;
            flipped[i] = static_cast<char>(flipped[i] ^ bit);
            copies.push_back(flipped);
        }
        copies.push_back(good.substr(0, i));
    }
    size_t served = 0;
    for (size_t c = 0; c < copies.size(); ++c) {
        RarFileSystem rar(writeFile(dir / "copy.rar", copies[c]));
        for (const RarMember& m : members) {
            std::unique_ptr<DataBuffer> b(rar.getFile(m.name));
            if (!b)
                continue;
            ++served;
            ASSERT_EQ(contentOf(b.get()), m.data) << "copy " << c << ", " << m.name;
        }
    }
    EXPECT_GT(served, copies.size() / 4);  // many copies still serve members: the check above is not idle
}

INSTANTIATE_TEST_SUITE_P(Formats, RarTest, ::testing::Values(Format{"rar4", buildRar4}, Format{"rar5", [](const std::vector<RarMember>& m) { return buildRar5(m); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RarSourceTest, NotARarArchiveOrMissingIsNotOk)
{
    TempDir dir;
    RarFileSystem text(writeFile(dir / "notes.txt", "just some text, not an archive\n"));
    EXPECT_FALSE(text.isOk());
    RarFileSystem missing(dir / "missing.rar");
    EXPECT_FALSE(missing.isOk());
    // A FIFO without a writer would block a reader that opened it plainly.
    ASSERT_EQ(mkfifo((dir / "fifo.rar").c_str(), 0600), 0);
    RarFileSystem fifo(dir / "fifo.rar");
    EXPECT_FALSE(fifo.isOk());
    RarFileSystem directory(dir.path());
    EXPECT_FALSE(directory.isOk());
    RarEntryRecord* list = reinterpret_cast<RarEntryRecord*>(1);
    EXPECT_EQ(rarListEntries((dir / "notes.txt").c_str(), &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(addRarSource(dir / "notes.txt"));
}

TEST(RarSourceTest, RegisteredArchiveServesLookups)
{
    TempDir dir;
    resetFileSourcesForTesting();
    ASSERT_TRUE(addRarSource(writeFile(dir / "pack.rar", buildRar5(three))));
    std::unique_ptr<DataBuffer> b(openResourceFile("readme.txt"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getLength(), 14);
    resetFileSourcesForTesting();
}

struct LinkCase {
    const char* name;
    std::vector<RarMember> members;
    const char* asked;
    const char* expected;  // null: no member comes back, and none is listed
};

TEST(RarHardLinkTest, LinkGivesTheBytesOfTheMemberItNames)
{
    const std::string body(2000, 'b');
    const std::vector<LinkCase> cases = {
        {"link to an earlier member", {{"a.txt", body}, RarMember("link.txt", body).linkingTo("a.txt")}, "link.txt",
         body.c_str()},
        {"link to a link", {{"a.txt", "abc"}, RarMember("l1", "abc").linkingTo("a.txt"),
                            RarMember("l2", "abc").linkingTo("l1")}, "l2", "abc"},
        {"separators differ", {{"d/a.txt", "abc"}, RarMember("link", "abc").linkingTo("d\\a.txt")}, "link", "abc"},
        {"target missing", {{"a.txt", "abc"}, RarMember("link", "abc").linkingTo("gone.txt")}, "link", nullptr},
        {"target comes later", {RarMember("link", "abc").linkingTo("a.txt"), {"a.txt", "abc"}}, "link", nullptr},
        {"link to itself", {{"a.txt", "abc"}, RarMember("self", "abc").linkingTo("self")}, "self", nullptr},
        {"file copy", {{"a.txt", body}, RarMember("copy", body).linkingTo("a.txt", 5)}, "copy", body.c_str()},
        {"junction", {{"a.txt", "abc"}, RarMember("j", "abc").linkingTo("a.txt", 3)}, "j", nullptr},
        {"symbolic link", {{"a.txt", "abc"}, RarMember("s", "abc").linkingTo("a.txt", 1)}, "s", nullptr},
        {"unknown redirection", {{"a.txt", "abc"}, RarMember("u", "abc").linkingTo("a.txt", 9)}, "u", nullptr},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RarFileSystem rar(writeFile(dir / "links.rar", buildRar5(c.members)));
        ASSERT_TRUE(rar.isOk());
        bool listed = false;
        for (const RarEntry& e : rar.getDirectory())
            if (e.name == c.asked) {
                listed = true;
                EXPECT_EQ(e.size, std::string(c.expected ? c.expected : "").size());
            }
        EXPECT_EQ(listed, c.expected != nullptr);
        std::unique_ptr<DataBuffer> b(rar.getFile(c.asked));
        ASSERT_EQ(b != nullptr, c.expected != nullptr);
        if (b) {
            EXPECT_EQ(contentOf(b.get()), c.expected);
        }
    }
}

// The process stays in the C locale, where libarchive cannot name these
// members; they and their neighbours are all served.
TEST(RarUnicodeNameTest, Rar4UnicodeNamesAreServedInTheCLocale)
{
    const std::vector<RarMember> members = {
        {"before.txt", "plain neighbour"},
        RarMember("abcdefghijklmnopqrs\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", "japanese").withUnicodeName(),
        RarMember("Caf\xC3\xA9/\xF0\x9F\x98\x80.txt", "outside the basic plane").withUnicodeName(),
        RarMember("ascii-in-unicode-form.txt", "ascii").withUnicodeName(),
        {"after.txt", "plain neighbour after"},
    };
    TempDir dir;
    RarFileSystem rar(writeFile(dir / "unicode.rar", buildRar4(members)));
    ASSERT_TRUE(rar.isOk());
    ASSERT_EQ(rar.getDirectory().size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(rar.getDirectory()[i].name, members[i].name);
        std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
        ASSERT_NE(b, nullptr) << members[i].name;
        EXPECT_EQ(contentOf(b.get()), members[i].data);
    }
}

struct NameCase {
    const char* name;
    std::string field;
    std::string expected;  // empty: refused
};

TEST(RarUnicodeNameTest, DecodesEveryFormOfTheNameField)
{
    using std::string;
    const std::vector<NameCase> cases = {
        // the 8-bit name, zero, the high byte, then flag bytes and their data
        {"low bytes", string("ab\0\0\x00" "ab", 7), "ab"},
        {"shared high byte", string("__\0\x30\x50\xC6\xB9", 7), "\xE3\x83\x86\xE3\x82\xB9"},
        {"both bytes", string("_\0\0\x80\xE9\x00", 6), "\xC3\xA9"},
        {"run from the 8-bit name", string("abcd\0\0\xC0\x02", 8), "abcd"},
        {"corrected run", string("FG\0\x30\xC0\x80\x80", 7), "\xE3\x83\x86\xE3\x83\x87"},
        {"surrogate pair", string("__\0\0\xA0\x3D\xD8\x00\xDE", 9), "\xF0\x9F\x98\x80"},
        {"no zero byte", string("abc", 3), ""},
        {"both bytes cut", string("_\0\0\x80\xE9", 5), ""},
        {"run past the 8-bit name", string("ab\0\0\xC0\x05", 6), ""},
        {"lone surrogate", string("_\0\0\x80\x3D\xD8", 6), ""},
        {"zero unit", string("_\0\0\x00\x00", 5), ""},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(decodeRar4UnicodeName(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size()), c.expected)
            << c.name;
}

// A solid archive is read forward from its start, and again from the start
// when a lookup goes back.
TEST(RarSolidTest, SolidArchiveServesLookupsInAnyOrder)
{
    const std::vector<RarMember> members = numberedRarMembers(12, 100);
    TempDir dir;
    RarFileSystem rar(writeFile(dir / "solid.rar", buildRar5(members, true)));
    ASSERT_TRUE(rar.isOk());
    for (size_t i : {0, 1, 5, 11, 3, 3, 0, 10}) {
        std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(contentOf(b.get()), members[i].data);
    }
}


// Archives that our header walk and libarchive could read differently. Each
// name must give its own bytes or nothing, whatever the lookup order.
struct IdentityCase {
    const char* name;
    std::string bytes;
    std::vector<RarMember> members;   // every member written, by name and bytes
    std::vector<std::string> served;  // the names that must come back
};

std::vector<IdentityCase> identityCases()
{
    const RarMember a("a.txt", "the first member's bytes");
    const RarMember b("b.txt", std::string(700, 'b'));
    const RarMember c("c.txt", "the last member");
    std::vector<IdentityCase> cases;

    // A RAR4 service block with flags 0 whose data size covers the next
    // file header: the data size of a service block always counts.
    {
        std::string rest;
        const std::string hidden = rar4MemberBytes(b);
        put32(rest, static_cast<uint32_t>(hidden.size()));
        put32(rest, static_cast<uint32_t>(hidden.size()));
        rest += '\3';
        put32(rest, 0);
        put32(rest, 0x5A8E3C21);
        rest += '\x14';
        rest += '\x30';
        put16(rest, 3);
        put32(rest, 0);
        rest += "CMT";
        cases.push_back({"rar4 service block over a file header",
                         rar4Start() + rar4MemberBytes(a) + rar4Block(0x7A, 0, rest) + hidden + rar4MemberBytes(c) +
                             rar4End(),
                         {a, b, c}, {"a.txt", "c.txt"}});
    }
    // A RAR5 header of a type nobody knows, "skip if unknown", whose body is
    // a well-formed file header that libarchive would read as one.
    {
        const std::string inner = rar5MemberBytes(RarMember("b.txt", std::string(700, 'X')));
        std::string body;
        putVint(body, 0x30);
        putVint(body, 0x0004);
        body += inner.substr(0, inner.size() - 700);
        cases.push_back({"rar5 unknown header holding a file header",
                         rar5Start() + rar5MemberBytes(a) + rar5Block(body) + rar5MemberBytes(b) +
                             rar5MemberBytes(c) + rar5End(),
                         {a, b, c}, {"a.txt"}});
    }
    // A second RAR4 main header between two members: only the first is the
    // archive's.
    {
        cases.push_back({"rar4 second main header",
                         rar4Start() + rar4MemberBytes(a) + rar4Start().substr(7) + rar4MemberBytes(b) +
                             rar4MemberBytes(c) + rar4End(),
                         {a, b, c}, {"a.txt", "b.txt", "c.txt"}});
    }
    return cases;
}

TEST(RarIdentityTest, EveryNameGivesItsOwnBytesOrNothingInEveryOrder)
{
    for (const IdentityCase& c : identityCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = writeFile(dir / "identity.rar", c.bytes);
        std::vector<size_t> order(c.members.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::set<std::string> seen;
        do {
            RarFileSystem rar(path);
            ASSERT_TRUE(rar.isOk());
            for (size_t i : order) {
                const RarMember& m = c.members[i];
                std::unique_ptr<DataBuffer> got(rar.getFile(m.name));
                if (got) {
                    EXPECT_EQ(contentOf(got.get()), m.data) << m.name;
                    seen.insert(m.name);
                }
            }
            // Twice through one source, so that readers left by the first
            // round serve the second.
            for (size_t i : order) {
                std::unique_ptr<DataBuffer> got(rar.getFile(c.members[i].name));
                if (got) {
                    EXPECT_EQ(contentOf(got.get()), c.members[i].data) << c.members[i].name;
                }
            }
        } while (std::next_permutation(order.begin(), order.end()));
        for (const std::string& name : c.served)
            EXPECT_TRUE(seen.count(name)) << name << " never came back";
    }
}

// The Unicode flag over a plain UTF-8 name, and '\\' between folders: each
// member is listed with '/' and served, and so are its neighbours.
TEST(RarUnicodeNameTest, FlaggedPlainNamesAndBackslashesAreListedWithSlashes)
{
    const std::vector<RarMember> members = {
        {"plain.txt", "plain neighbour"},
        RarMember("Caf\xC3\xA9/menu.txt", "utf-8 under the unicode flag").withUnicodeFlagOnly(),
        RarMember("dir\\sub\\\xE3\x83\x86.txt", "unicode form with backslashes").withUnicodeName(),
        {"win\\path.txt", "plain backslashes"},
        {"after.txt", "plain neighbour after"},
    };
    const std::vector<std::string> listed = {"plain.txt", "Caf\xC3\xA9/menu.txt", "dir/sub/\xE3\x83\x86.txt",
                                             "win/path.txt", "after.txt"};
    TempDir dir;
    RarFileSystem rar(writeFile(dir / "names.rar", buildRar4(members)));
    ASSERT_TRUE(rar.isOk());
    ASSERT_EQ(rar.getDirectory().size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(rar.getDirectory()[i].name, listed[i]);
        for (const std::string& asked : {listed[i], members[i].name}) {
            std::unique_ptr<DataBuffer> b(rar.getFile(asked));
            ASSERT_NE(b, nullptr) << asked;
            EXPECT_EQ(contentOf(b.get()), members[i].data);
        }
    }
}

// Found by the fuzzer: a name first held by an entry that is no file (a
// symbolic link by its mode alone, with data) and then by a file. The file
// is the member, as an extraction leaves it, in any order of lookups.
TEST(RarIdentityTest, NameFirstHeldByNoFileIsTheLaterFiles)
{
    const std::vector<RarMember> members = {
        RarMember("x", "target/of/a/link").withMode(0120777),
        {"x", "the file's own bytes"},
        {"y", "a neighbour"},
    };
    TempDir dir;
    const std::string path = writeFile(dir / "shadow.rar", buildRar5(members));
    for (const std::vector<std::string>& order :
         std::vector<std::vector<std::string>>{{"x", "y"}, {"y", "x"}, {"y", "x", "x"}}) {
        RarFileSystem rar(path);
        ASSERT_EQ(rar.getDirectory().size(), 2u);
        for (const std::string& name : order) {
            std::unique_ptr<DataBuffer> b(rar.getFile(name));
            ASSERT_NE(b, nullptr) << name;
            EXPECT_EQ(contentOf(b.get()), name == "x" ? members[1].data : members[2].data);
        }
    }
}

// A member whose only checksum is the BLAKE2sp hash record is checked by it.
TEST(RarBlake2Test, HashRecordIsChecked)
{
    const std::vector<RarMember> members = {
        RarMember("good.bin", std::string(5000, 'g')).withBlake2(),
        RarMember("flipped.bin", std::string(5000, 'f')).withBlake2(),
        RarMember("lying.bin", "its hash is another's").withBlake2(true),
        RarMember("empty.bin", "").withBlake2(),
    };
    std::string bytes = buildRar5(members);
    const size_t at = bytes.find(members[1].data);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 4321] ^= 0x10;
    TempDir dir;
    RarFileSystem rar(writeFile(dir / "blake2.rar", bytes));
    ASSERT_TRUE(rar.isOk());
    for (const RarMember& m : members) {
        std::unique_ptr<DataBuffer> b(rar.getFile(m.name));
        const bool damaged = m.name == "flipped.bin" || m.name == "lying.bin";
        ASSERT_EQ(b == nullptr, damaged) << m.name;
        if (b) {
            EXPECT_EQ(contentOf(b.get()), m.data);
        }
    }
}

// Every member of a solid archive in shuffled order reads the archive about
// once, as reading them in order does: the members passed on the way are
// kept, not unpacked again.
TEST(RarSolidTest, RandomOrderCostsAboutOnePass)
{
    std::vector<RarMember> members = numberedRarMembers(80, 20000);
    TempDir dir;
    // At rest, and within the two seconds after a write (each source is
    // opened anew, with the modification time an hour ahead): either way
    // the lookups go through the one kept reader.
    for (const bool atRest : {true, false}) {
        SCOPED_TRACE(atRest ? "at rest" : "just written, time in the future");
        const std::string path = writeFile(dir / "solid.rar", buildRar5(members, true));
        if (atRest) {
            waitUntilSettled(path);
        } else {
            struct timespec times[2];
            clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec += 3600;
            times[1] = times[0];
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        const auto readAll = [&](const std::vector<size_t>& order) {
            RarFileSystem rar(path);
            EXPECT_TRUE(rar.isOk());
            const long before = bytesRead();
            for (size_t i : order) {
                std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
                EXPECT_NE(b, nullptr) << i;
                if (b) {
                    EXPECT_EQ(contentOf(b.get()), members[i].data) << i;
                }
            }
            return bytesRead() - before;
        };
        std::vector<size_t> order(members.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const long inOrder = readAll(order);
        std::shuffle(order.begin(), order.end(), std::mt19937(99));
        const long shuffled = readAll(order);
        std::reverse(order.begin(), order.end());
        order.insert(order.end(), {79, 0, 40, 0, 79});  // repeats: from what is kept
        const long backwards = readAll(order);
        EXPECT_GT(inOrder, 80 * 20000);
        EXPECT_LE(shuffled, inOrder * 3 / 2);
        EXPECT_LE(backwards, inOrder * 3 / 2);
    }
}

struct ThreadCase {
    const char* name;
    std::string (*build)(const std::vector<RarMember>&);
};

// Eight threads at once on one source: some read every member in archive
// order, some in shuffled orders, and all of them keep coming back to one
// shared member. Every buffer must hold the member's own bytes.
TEST(RarThreadsTest, ConcurrentLookupsGiveTheRightBytes)
{
    const std::vector<ThreadCase> cases = {
        {"rar4", buildRar4},
        {"rar5", [](const std::vector<RarMember>& m) { return buildRar5(m); }},
        {"rar5 solid", [](const std::vector<RarMember>& m) { return buildRar5(m, true); }},
    };
    std::vector<RarMember> members = numberedRarMembers(60, 0);
    for (size_t i = 0; i < members.size(); ++i)
        members[i].data = std::string(200 + i * 53 % 3000, static_cast<char>(i));
    TempDir dir;
    std::vector<std::string> paths;
    for (const ThreadCase& c : cases)
        paths.push_back(writeFile(dir / (std::string(c.name) + ".rar"), c.build(members)));
    waitUntilSettled(paths.back());  // at rest: lookups share the pooled readers
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const ThreadCase& c = cases[ci];
        SCOPED_TRACE(c.name);
        const std::string& path = paths[ci];
        RarFileSystem rar(path);
        ASSERT_TRUE(rar.isOk());
        constexpr int kThreads = 8;
        std::vector<int> wrong(kThreads, 0), missing(kThreads, 0), served(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<size_t> order(members.size());
                for (size_t i = 0; i < order.size(); ++i)
                    order[i] = i;
                if (t % 2)
                    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
                for (int round = 0; round < 3; ++round) {
                    for (size_t k = 0; k < order.size(); ++k) {
                        const size_t i = k % 7 == 3 ? 17 : order[k];
                        std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
                        if (!b) {
                            ++missing[t];
                            continue;
                        }
                        ++served[t];
                        if (contentOf(b.get()) != members[i].data)
                            ++wrong[t];
                    }
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(wrong[t], 0) << "thread " << t;
            EXPECT_EQ(missing[t], 0) << "thread " << t;
            EXPECT_EQ(served[t], static_cast<int>(3 * members.size())) << "thread " << t;
        }
    }
}

}  // namespace

// A RAR 4.x name whose Unicode form cannot be decoded: only that member is
// refused; the members after it are listed and read (bsdtar reads on too).
TEST(RarUnicodeNameTest, UndecodableUnicodeFormRefusesOnlyItsMember)
{
    const struct {
        const char* what;
        std::string field;  // the 8-bit part "a.txt", a zero byte, the encoded part
    } cases[] = {
        {"a lone surrogate", std::string("a.txt\0\x00\x80\x00\xD8", 10)},
        {"a unit 0", std::string("a.txt\0\x00\x00\x00", 9)},
        {"no encoded part", std::string("a.txt\0", 6)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::vector<RarMember> members = {
            {"first.txt", "before it"},
            RarMember("a.txt", "undecodable").withNameField(c.field),
            {"b.txt", "the member after it"},
        };
        const std::string path = writeFile(dir / "names.rar", buildRar4(members));
        Refusals refusals;
        RarFileSystem rar(path);
        ASSERT_TRUE(rar.isOk()) << c.what;
        ASSERT_EQ(rar.getDirectory().size(), 2u) << c.what;
        EXPECT_EQ(rar.getDirectory()[1].name, "b.txt") << c.what;
        EXPECT_NE(refusals.text.find("a.txt: the Unicode form of the name cannot be decoded"), std::string::npos)
            << c.what;
        for (size_t i : {0, 2}) {
            std::unique_ptr<DataBuffer> b(rar.getFile(members[i].name));
            ASSERT_NE(b, nullptr) << c.what << ": " << members[i].name;
            EXPECT_EQ(contentOf(b.get()), members[i].data);
        }
        EXPECT_EQ(rar.getFile("a.txt"), nullptr) << c.what;
    }
}

// Names equal once '\' is read as '/': a lookup takes the member stored
// under exactly its name, else the first whose name folds to it, in either
// order of the members. RAR 4.x names separate with '\' and list with '/'.
TEST(RarIdentityTest, ExactStoredNameBeatsAFoldedOne)
{
    TempDir dir;
    for (const bool slashFirst : {true, false}) {
        std::vector<RarMember> members = {{"dir/a.txt", "slash"}, {"dir\\a.txt", "backslash"}, {"x\\b.txt", "only"}};
        if (!slashFirst)
            std::swap(members[0], members[1]);
        SCOPED_TRACE(slashFirst ? "slash first" : "backslash first");
        RarFileSystem rar5(writeFile(dir / "names5.rar", buildRar5(members)));
        ASSERT_EQ(rar5.getDirectory().size(), 3u);
        const struct {
            const char* asked;
            std::string gives;
        } lookups[] = {{"dir/a.txt", "slash"}, {"dir\\a.txt", "backslash"}, {"x/b.txt", "only"}, {"x\\b.txt", "only"}};
        for (const auto& l : lookups) {
            std::unique_ptr<DataBuffer> b(rar5.getFile(l.asked));
            ASSERT_NE(b, nullptr) << l.asked;
            EXPECT_EQ(contentOf(b.get()), l.gives) << l.asked;
        }
        RarFileSystem rar4(writeFile(dir / "names4.rar", buildRar4(members)));
        ASSERT_EQ(rar4.getDirectory().size(), 2u) << "one name once listed with '/'";
        for (const char* asked : {"dir/a.txt", "dir\\a.txt"}) {
            std::unique_ptr<DataBuffer> b(rar4.getFile(asked));
            ASSERT_NE(b, nullptr) << asked;
            EXPECT_EQ(contentOf(b.get()), members[0].data) << asked << ": the first of one name";
        }
    }
}
