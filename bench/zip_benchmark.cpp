// The ZIP source side by side with libzip and with zlib (or libdeflate)
// called directly on the same archive files: lookups in small and large
// archives, opening a large directory against one read-and-parse of it, and
// reading stored and deflated members. Ratios matter, not the times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/file_identity.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/resource/internal/name_hash.h>
#include <driftglow/resource/zip_file_system.h>
#include "tests/support/archive_writers.h"

using namespace driftglow;

namespace {

// The source announces itself on standard output, where the benchmark
// writes its results: the line goes to /dev/null while a case runs.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

TempDir& tempDir()
{
    static TempDir dir;
    return dir;
}

struct Archive {
    std::string path;
    ZipLayout layout;
    std::vector<ZipMember> members;
};

// The source compares an archive's bytes at each lookup while its last
// change is too recent to tell versions apart (two seconds): every fixture
// is written before the first case runs, and the cases wait until the last
// one is older than that, as an archive shipped with a program is.
std::chrono::steady_clock::time_point lastWrite;

std::string writeFixture(const std::string& name, const std::string& bytes)
{
    lastWrite = std::chrono::steady_clock::now();
    return writeFile(tempDir() / name, bytes);
}

void waitUntilSettled()
{
    std::this_thread::sleep_until(lastWrite + std::chrono::seconds(FileIdentity::settleSeconds) +
                                  std::chrono::milliseconds(200));
}

// Members named like a game's data files, each a few bytes, stored.
const Archive& manyMembers(int count)
{
    static std::map<int, Archive> made;
    auto found = made.find(count);
    if (found != made.end())
        return found->second;
    Archive a;
    a.members.reserve(count);
    for (int i = 0; i < count; ++i)
        a.members.emplace_back("data/levels/part" + std::to_string(i) + ".dat", std::to_string(i), 0);
    a.layout = buildZip(a.members, {}, count > 65535 ? ZipEnd::zip64 : ZipEnd::plain);
    a.path = writeFixture("many" + std::to_string(count) + ".zip", a.layout.bytes);
    return made.emplace(count, std::move(a)).first->second;
}

// Texture-like bytes: smooth ramps with noise in the low bits, which
// deflate to about a third.
std::string textureBytes(size_t n)
{
    std::string s(n, '\0');
    uint32_t seed = 7;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(((i / 64) + (i % 1024) / 8 + ((seed >> 16) & 7)) & 0xFF);
    }
    return s;
}

const Archive& oneMember(size_t size, uint16_t method)
{
    static std::map<std::pair<size_t, uint16_t>, Archive> made;
    const auto key = std::make_pair(size, method);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    Archive a;
    a.members.emplace_back("textures/member.bin", textureBytes(size), method);
    a.layout = buildZip(a.members);
    a.path = writeFixture("one" + std::to_string(size) + "m" + std::to_string(method) + ".zip", a.layout.bytes);
    return made.emplace(key, std::move(a)).first->second;
}

// A level's small files: 2,000 members of 300 to 3,000 bytes, every other
// one deflated.
const Archive& smallMembers()
{
    static Archive a;
    if (!a.path.empty())
        return a;
    for (int i = 0; i < 2000; ++i)
        a.members.emplace_back("level/part" + std::to_string(i) + ".dat",
                               textureBytes(300 + static_cast<size_t>(i * 1361) % 2700).substr(i % 7),
                               i % 2 ? 0 : 8);
    a.layout = buildZip(a.members);
    a.path = writeFixture("small2000.zip", a.layout.bytes);
    return a;
}

// `count` one-byte members whose names agree in the low 10 bits of their
// hash under a fixed key, so that in the index's table they pile up in a
// few hundred runs (what a writer who knew the key would choose; a full
// collision costs too much to make for 100,000 names), or ordinary names of
// the same lengths.
const Archive& namedMembers(size_t count, bool crafted)
{
    static std::map<std::pair<size_t, bool>, Archive> made;
    Archive& a = made[{count, crafted}];
    if (!a.path.empty())
        return a;
    const NameHash hash(NameHashKey{42, 4242});
    for (uint64_t i = 0; a.members.size() < count; ++i) {
        std::string name = "data/n" + std::to_string(i) + ".dat";
        if (!crafted || (hash(name) & 1023) == 5)
            a.members.emplace_back(std::move(name), "x", 0);
    }
    if (!crafted) {
        // The same name lengths as the crafted set.
        const Archive& other = namedMembers(count, true);
        for (size_t i = 0; i < count; ++i)
            a.members[i].name = "data/o" + std::to_string(i) + std::string(other.members[i].name.size() - 6 -
                                std::to_string(i).size() - 4, '0') + ".dat";
    }
    a.layout = buildZip(a.members, {}, count > 65535 ? ZipEnd::zip64 : ZipEnd::plain);
    a.path = writeFixture(std::string(crafted ? "crafted" : "ordinary") + std::to_string(count) + ".zip",
                          a.layout.bytes);
    return a;
}

std::unique_ptr<ZipFileSystem> openQuietly(const std::string& path)
{
    QuietStdout quiet;
    return std::make_unique<ZipFileSystem>(path);
}

// Lookups: a name the archive lacks (the index alone), and the last member
// read whole.
void lookupMissOurs(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    auto zip = openQuietly(a.path);
    if (!zip->isOk() || zip->getDirectory().size() != a.members.size())
        return state.SkipWithError("open failed");
    for (auto _ : state) {
        DataBuffer* b = zip->getFile("data/levels/absent.dat");
        benchmark::DoNotOptimize(b);
    }
}

void lookupMissLibzip(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    int error = 0;
    zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, &error);
    if (!z)
        return state.SkipWithError("zip_open failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(zip_name_locate(z, "data/levels/absent.dat", 0));
    zip_discard(z);
}

void lookupHitOurs(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    auto zip = openQuietly(a.path);
    const std::string& name = a.members.back().name;
    for (auto _ : state) {
        std::unique_ptr<DataBuffer> b(zip->getFile(name));
        if (!b)
            return state.SkipWithError("member missing");
        benchmark::DoNotOptimize(b->getPtr(0));
    }
}

// A member found by name and read whole, as a caller of libzip reads one;
// false when it is missing.
bool libzipLookupRead(zip_t* z, const char* name)
{
    const zip_int64_t i = zip_name_locate(z, name, 0);
    zip_stat_t st;
    zip_file_t* f = i < 0 || zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0
                        ? nullptr
                        : zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f)
        return false;
    char* out = static_cast<char*>(std::malloc(st.size + 1));
    benchmark::DoNotOptimize(zip_fread(f, out, st.size));
    zip_fclose(f);
    std::free(out);
    return true;
}

void lookupHitLibzip(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    int error = 0;
    zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, &error);
    if (!z)
        return state.SkipWithError("zip_open failed");
    const std::string& name = a.members.back().name;
    for (auto _ : state) {
        if (!libzipLookupRead(z, name.c_str())) {
            zip_discard(z);
            return state.SkipWithError("member missing");
        }
    }
    zip_discard(z);
}

// Members in no order, as a game asks for them: each lookup another
// member, far from the one before in an archive of many. The names are
// copied in that order, so that the caller's strings are at hand as a
// program's own name is, and only the lookup's memory is far.
std::vector<std::string> shuffledNames(const Archive& a)
{
    std::vector<size_t> order(a.members.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    uint32_t seed = 12345;
    for (size_t i = order.size(); i > 1; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(order[i - 1], order[seed % i]);
    }
    std::vector<std::string> names;
    names.reserve(order.size());
    for (size_t i : order)
        names.push_back(a.members[i].name);
    return names;
}

void lookupAnyOurs(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    auto zip = openQuietly(a.path);
    const std::vector<std::string> names = shuffledNames(a);
    size_t next = 0;
    for (auto _ : state) {
        std::unique_ptr<DataBuffer> b(zip->getFile(names[next]));
        if (!b)
            return state.SkipWithError("member missing");
        benchmark::DoNotOptimize(b->getPtr(0));
        next = next + 1 == names.size() ? 0 : next + 1;
    }
}

void lookupAnyLibzip(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    int error = 0;
    zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, &error);
    if (!z)
        return state.SkipWithError("zip_open failed");
    const std::vector<std::string> names = shuffledNames(a);
    size_t next = 0;
    for (auto _ : state) {
        if (!libzipLookupRead(z, names[next].c_str())) {
            zip_discard(z);
            return state.SkipWithError("member missing");
        }
        next = next + 1 == names.size() ? 0 : next + 1;
    }
    zip_discard(z);
}

// The same archive as manyMembers with its modification time an hour ahead
// (unpacked from a tar made on a machine whose clock runs fast): opened
// anew for each case, so that every lookup falls within the two seconds in
// which its status alone cannot tell versions apart.
std::string futureCopy(int count)
{
    static std::map<int, std::string> made;
    auto found = made.find(count);
    if (found != made.end())
        return found->second;
    const std::string path = writeFixture("future" + std::to_string(count) + ".zip", manyMembers(count).layout.bytes);
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return made.emplace(count, path).first->second;
}

void lookupUnsettledOurs(benchmark::State& state, bool hit)
{
    const int count = static_cast<int>(state.range(0));
    auto zip = openQuietly(futureCopy(count));
    const std::string name = hit ? manyMembers(count).members.back().name : "data/levels/absent.dat";
    for (auto _ : state) {
        std::unique_ptr<DataBuffer> b(zip->getFile(name));
        if (hit && !b)
            return state.SkipWithError("member missing");
        benchmark::DoNotOptimize(b.get());
    }
}

// Opening: the whole construction against one read of the directory and a
// walk over its records that makes the list every reader needs (each
// member's name in lower case and its fixed 46 bytes), with nothing checked.
void openOurs(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    QuietStdout quiet;
    const std::string& last = a.members.back().name;
    for (auto _ : state) {
        ZipFileSystem zip(a.path);
        // The last member found tells the whole directory was read, without
        // copying it out.
        std::unique_ptr<DataBuffer> b(zip.getFile(last));
        if (!b)
            return state.SkipWithError("open failed");
    }
}

void openReadParse(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    const size_t offset = a.layout.directoryOffset;
    const size_t size = a.layout.endRecordOffset - offset;
    struct Listed {
        std::string name;
        uint8_t header[46];
    };
    for (auto _ : state) {
        const int fd = ::open(a.path.c_str(), O_RDONLY);
        std::unique_ptr<uint8_t[]> dir(new uint8_t[size]);
        if (pread(fd, dir.get(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
            return state.SkipWithError("read failed");
        close(fd);
        std::vector<Listed> list;
        list.reserve(a.members.size());
        size_t at = 0;
        while (at + 46 <= size && readLe32(dir.get() + at) == 0x02014B50) {
            Listed& l = list.emplace_back();
            std::memcpy(l.header, dir.get() + at, 46);
            l.name.assign(reinterpret_cast<const char*>(dir.get() + at + 46), readLe16(dir.get() + at + 28));
            for (char& c : l.name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            at += 46 + readLe16(dir.get() + at + 28) + readLe16(dir.get() + at + 30) + readLe16(dir.get() + at + 32);
        }
        if (list.size() != a.members.size())
            return state.SkipWithError("parse failed");
    }
}

void openLibzip(benchmark::State& state)
{
    const Archive& a = manyMembers(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int error = 0;
        zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, &error);
        if (!z || zip_get_num_entries(z, 0) != static_cast<zip_int64_t>(a.members.size()))
            return state.SkipWithError("zip_open failed");
        zip_discard(z);
    }
}

// Every member of a level's archive by name, in archive order, with the
// archive open already or the open counted.
void readAllSmallOurs(benchmark::State& state, bool withOpen)
{
    const Archive& a = smallMembers();
    std::unique_ptr<ZipFileSystem> open = withOpen ? nullptr : openQuietly(a.path);
    for (auto _ : state) {
        std::unique_ptr<ZipFileSystem> opened = withOpen ? openQuietly(a.path) : nullptr;
        ZipFileSystem& zip = withOpen ? *opened : *open;
        for (const ZipMember& m : a.members) {
            std::unique_ptr<DataBuffer> b(zip.getFile(m.name));
            if (!b)
                return state.SkipWithError("member missing");
            benchmark::DoNotOptimize(b->getPtr(0));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.members.size()));
}

void readAllSmallLibzip(benchmark::State& state, bool withOpen)
{
    const Archive& a = smallMembers();
    int error = 0;
    zip_t* open = withOpen ? nullptr : zip_open(a.path.c_str(), ZIP_RDONLY, &error);
    for (auto _ : state) {
        zip_t* z = withOpen ? zip_open(a.path.c_str(), ZIP_RDONLY, &error) : open;
        if (!z)
            return state.SkipWithError("zip_open failed");
        for (const ZipMember& m : a.members) {
            const size_t size = m.data.size();
            zip_file_t* f = zip_fopen(z, m.name.c_str(), 0);
            char* out = static_cast<char*>(std::malloc(size + 1));
            // Reading on to the end makes libzip compare the CRC.
            char probe;
            const bool ok = f && zip_fread(f, out, size) == static_cast<zip_int64_t>(size) && zip_fread(f, &probe, 1) == 0;
            if (f)
                zip_fclose(f);
            benchmark::DoNotOptimize(out);
            std::free(out);
            if (!ok)
                return state.SkipWithError("zip_fread failed");
        }
        if (withOpen)
            zip_discard(z);
    }
    if (open)
        zip_discard(open);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.members.size()));
}

// Open and look up every name, for names crafted to collide under a fixed
// key (ours) and for ordinary names (the "peer", the same archive otherwise):
// the process's own key makes both cost alike.
void openLookupAllOurs(benchmark::State& state, bool crafted)
{
    const Archive& a = namedMembers(static_cast<size_t>(state.range(0)), crafted);
    QuietStdout quiet;
    for (auto _ : state) {
        ZipFileSystem zip(a.path);
        for (const ZipMember& m : a.members) {
            std::unique_ptr<DataBuffer> b(zip.getFile(m.name));
            if (!b)
                return state.SkipWithError("member missing");
        }
    }
}

// Reading one member whole into a new block, as a user of each does.
void readOurs(benchmark::State& state, uint16_t method)
{
    const Archive& a = oneMember(static_cast<size_t>(state.range(0)), method);
    auto zip = openQuietly(a.path);
    for (auto _ : state) {
        std::unique_ptr<DataBuffer> b(zip->getFile(a.members[0].name));
        if (!b)
            return state.SkipWithError("member missing");
        benchmark::DoNotOptimize(b->getPtr(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void readLibzip(benchmark::State& state, uint16_t method)
{
    const Archive& a = oneMember(static_cast<size_t>(state.range(0)), method);
    int error = 0;
    zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, &error);
    if (!z)
        return state.SkipWithError("zip_open failed");
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        zip_file_t* f = zip_fopen(z, a.members[0].name.c_str(), 0);
        char* out = static_cast<char*>(std::malloc(size + 1));
        if (!f || zip_fread(f, out, size) != static_cast<zip_int64_t>(size)) {
            std::free(out);
            zip_discard(z);
            return state.SkipWithError("zip_fread failed");
        }
        // Reading on to the end makes libzip compare the CRC.
        char probe;
        if (zip_fread(f, &probe, 1) != 0) {
            std::free(out);
            zip_discard(z);
            return state.SkipWithError("zip CRC check failed");
        }
        zip_fclose(f);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    zip_discard(z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The member's bytes at their known place, inflated (when deflated) in one
// call and checked by CRC-32: zlib or libdeflate with no archive logic.
template <bool useLibdeflate>
void readDirect(benchmark::State& state, uint16_t method)
{
    const Archive& a = oneMember(static_cast<size_t>(state.range(0)), method);
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t dataStart = 30 + a.members[0].name.size();
    const size_t compressed = a.layout.directoryOffset - dataStart;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(a.members[0].data.data()), static_cast<uInt>(size)));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        const int fd = ::open(a.path.c_str(), O_RDONLY);
        uint8_t* out = static_cast<uint8_t*>(std::malloc(size + 1));
        bool ok;
        if (method == 0) {
            ok = pread(fd, out, size, static_cast<off_t>(dataStart)) == static_cast<ssize_t>(size);
        } else {
            std::unique_ptr<uint8_t[]> in(new uint8_t[compressed]);
            ok = pread(fd, in.get(), compressed, static_cast<off_t>(dataStart)) == static_cast<ssize_t>(compressed);
            if (useLibdeflate) {
                ok = ok && libdeflate_deflate_decompress(d, in.get(), compressed, out, size, nullptr) == LIBDEFLATE_SUCCESS;
            } else {
                z_stream z{};
                inflateInit2(&z, -MAX_WBITS);
                z.next_in = in.get();
                z.avail_in = static_cast<uInt>(compressed);
                z.next_out = out;
                z.avail_out = static_cast<uInt>(size);
                ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
                inflateEnd(&z);
            }
        }
        close(fd);
        const uint32_t got = useLibdeflate ? libdeflate_crc32(0, out, size)
                                           : static_cast<uint32_t>(crc32_z(0, out, size));
        std::free(out);
        if (!ok || got != crc) {
            libdeflate_free_decompressor(d);
            return state.SkipWithError("direct read failed");
        }
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool smoke = std::getenv("DRIFTGLOW_BENCH_SMOKE") != nullptr &&
                       std::string(std::getenv("DRIFTGLOW_BENCH_SMOKE")) == "1";
    const std::vector<int64_t> lookupSizes = smoke ? std::vector<int64_t>{100} : std::vector<int64_t>{100, 100000};
    const int64_t openSize = smoke ? 1000 : 20000;
    const std::vector<int64_t> readSizes = smoke ? std::vector<int64_t>{65536}
                                                 : std::vector<int64_t>{65536, 1048576, 16777216};
    auto add = [](const std::string& name, auto fn, const std::vector<int64_t>& sizes, benchmark::TimeUnit unit) {
        auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
        for (int64_t s : sizes)
            b->Arg(s);
        b->Unit(unit);
    };
    add("zip/lookup_miss/driftglow", lookupMissOurs, lookupSizes, benchmark::kNanosecond);
    add("zip/lookup_miss/libzip", lookupMissLibzip, lookupSizes, benchmark::kNanosecond);
    add("zip/lookup_hit/driftglow", lookupHitOurs, lookupSizes, benchmark::kMicrosecond);
    add("zip/lookup_hit/libzip", lookupHitLibzip, lookupSizes, benchmark::kMicrosecond);
    add("zip/lookup_any/driftglow", lookupAnyOurs, lookupSizes, benchmark::kMicrosecond);
    add("zip/lookup_any/libzip", lookupAnyLibzip, lookupSizes, benchmark::kMicrosecond);
    // Within the two seconds after a change, against the same lookups at rest.
    add("zip/lookup_hit_unsettled/driftglow", [](benchmark::State& s) { lookupUnsettledOurs(s, true); }, lookupSizes,
        benchmark::kMicrosecond);
    add("zip/lookup_hit_unsettled/settled", lookupHitOurs, lookupSizes, benchmark::kMicrosecond);
    add("zip/lookup_miss_unsettled/driftglow", [](benchmark::State& s) { lookupUnsettledOurs(s, false); },
        lookupSizes, benchmark::kNanosecond);
    add("zip/lookup_miss_unsettled/settled", lookupMissOurs, lookupSizes, benchmark::kNanosecond);
    add("zip/open/driftglow", openOurs, {openSize}, benchmark::kMicrosecond);
    add("zip/open/read_parse", openReadParse, {openSize}, benchmark::kMicrosecond);
    add("zip/open/libzip", openLibzip, {openSize}, benchmark::kMicrosecond);
    for (uint16_t method : {0, 8}) {
        const std::string group = method == 0 ? "zip/read_stored/" : "zip/read_deflated/";
        add(group + "driftglow", [method](benchmark::State& s) { readOurs(s, method); }, readSizes,
            benchmark::kMicrosecond);
        add(group + "libzip", [method](benchmark::State& s) { readLibzip(s, method); }, readSizes,
            benchmark::kMicrosecond);
        add(group + "zlib_crc", [method](benchmark::State& s) { readDirect<false>(s, method); }, readSizes,
            benchmark::kMicrosecond);
        add(group + "libdeflate", [method](benchmark::State& s) { readDirect<true>(s, method); }, readSizes,
            benchmark::kMicrosecond);
    }
    add("zip/read_all_small/driftglow", [](benchmark::State& s) { readAllSmallOurs(s, false); }, {2000},
        benchmark::kMillisecond);
    add("zip/read_all_small/libzip", [](benchmark::State& s) { readAllSmallLibzip(s, false); }, {2000},
        benchmark::kMillisecond);
    add("zip/open_read_all_small/driftglow", [](benchmark::State& s) { readAllSmallOurs(s, true); }, {2000},
        benchmark::kMillisecond);
    add("zip/open_read_all_small/libzip", [](benchmark::State& s) { readAllSmallLibzip(s, true); }, {2000},
        benchmark::kMillisecond);
    const int64_t namedSize = smoke ? 1000 : 100000;
    add("zip/crafted_names/driftglow", [](benchmark::State& s) { openLookupAllOurs(s, true); },
        {namedSize}, benchmark::kMillisecond);
    add("zip/crafted_names/ordinary_names", [](benchmark::State& s) { openLookupAllOurs(s, false); },
        {namedSize}, benchmark::kMillisecond);

    // Every fixture before the first case, then the wait.
    for (int64_t n : lookupSizes)
        futureCopy(static_cast<int>(n));
    manyMembers(static_cast<int>(openSize));
    for (uint16_t method : {0, 8})
        for (int64_t n : readSizes)
            oneMember(static_cast<size_t>(n), method);
    smallMembers();
    namedMembers(static_cast<size_t>(namedSize), true);
    namedMembers(static_cast<size_t>(namedSize), false);
    waitUntilSettled();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
