// RAR lookups side by side with libarchive's one pass over the same archive:
// a miss, every member in archive order, every member in random order, and
// the listing made at open (header reads, with the UTF-8 name asked of every
// header as well, to show what the conversion costs). Ratios matter, not the
// times. DRIFTGLOW_BENCH_SMOKE=1 registers only the smallest archive.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>


#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/internal/name_hash.h>
#include "tests/support/archive_writers.h"

using namespace driftglow;

namespace {

struct Fixture {
    std::string path;
    std::vector<std::string> names;
};

TempDir& scratch()
{
    static TempDir dir;
    return dir;
}

// An archive at rest: one written within the last seconds is read on fresh
// readers, since a rewrite could not show in its identity yet.
void backdate(const std::string& path) { waitUntilSettled(path); }

// One archive per (format, members, bytes), written on first use.
const Fixture& fixture(int format, size_t count, size_t bytes)
{
    static std::map<std::vector<size_t>, Fixture> made;
    Fixture& f = made[{static_cast<size_t>(format), count, bytes}];
    if (f.path.empty()) {
        const std::vector<RarMember> members = numberedRarMembers(count, bytes);
        const std::string name =
            "rar" + std::to_string(format) + "_" + std::to_string(count) + "_" + std::to_string(bytes) + ".rar";
        f.path = writeFile(scratch() / name, format == 4 ? buildRar4(members) : buildRar5(members));
        backdate(f.path);
        for (const RarMember& m : members)
            f.names.push_back(m.name);
    }
    return f;
}

struct Closer {
    void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive's single pass: every header, and every member's data into a
// block of its own when `readData` (as a caller that keeps the bytes).
bool libarchivePass(const std::string& path, bool readData, bool utf8Names, size_t& seen)
{
    std::unique_ptr<archive, Closer> a(archive_read_new());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK)
        return false;
    archive_entry* e;
    int status;
    while ((status = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        const char* name = utf8Names ? archive_entry_pathname_utf8(e) : archive_entry_pathname(e);
        benchmark::DoNotOptimize(name);
        if (readData) {
            const auto size = static_cast<size_t>(archive_entry_size(e));
            std::unique_ptr<unsigned char, decltype(&std::free)> block(
                static_cast<unsigned char*>(std::malloc(size ? size : 1)), &std::free);
            size_t used = 0;
            la_ssize_t n;
            while ((n = archive_read_data(a.get(), block.get() + used, size - used)) > 0)
                used += static_cast<size_t>(n);
            if (n < 0 || used != size)
                return false;
            benchmark::DoNotOptimize(block.get());
        }
        ++seen;
    }
    return status == ARCHIVE_EOF;
}

void libarchiveRead(benchmark::State& state, int format)
{
    const Fixture& f = fixture(format, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        size_t seen = 0;
        if (!libarchivePass(f.path, true, false, seen) || seen != f.names.size()) {
            state.SkipWithError("libarchive pass failed");
            return;
        }
    }
}

void libarchiveList(benchmark::State& state, int format, bool utf8Names)
{
    const Fixture& f = fixture(format, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        size_t seen = 0;
        if (!libarchivePass(f.path, false, utf8Names, seen) || seen != f.names.size()) {
            state.SkipWithError("libarchive pass failed");
            return;
        }
    }
}

// Reads each name once; false, with the benchmark told, where one is
// missing.
bool readEach(benchmark::State& state, RarFileSystem& rar, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        std::unique_ptr<DataBuffer> b(rar.getFile(name));
        if (!b) {
            state.SkipWithError("lookup failed");
            return false;
        }
        benchmark::DoNotOptimize(b->getPtr(0));
    }
    return true;
}

void ourOpen(benchmark::State& state, int format)
{
    const Fixture& f = fixture(format, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        RarFileSystem rar(f.path);
        if (!rar.isOk() || rar.getDirectory().size() != f.names.size()) {
            state.SkipWithError("open failed");
            return;
        }
    }
}

const Fixture& craftedFixture(size_t count);

// Opens the archive and reads every member once in archive order: what a
// program that loads a whole archive pays, the open counted.
void ourOpenAndReadAll(benchmark::State& state, int format, bool crafted)
{
    const Fixture& f = crafted ? craftedFixture(static_cast<size_t>(state.range(0)))
                               : fixture(format, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        RarFileSystem rar(f.path);
        if (!readEach(state, rar, f.names))
            return;
    }
    state.counters["per_member"] = benchmark::Counter(static_cast<double>(f.names.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// Reads every member once, in archive order or shuffled, from a source
// opened before the clock starts.
void ourReadAll(benchmark::State& state, int format, bool shuffled)
{
    const Fixture& f = fixture(format, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    RarFileSystem rar(f.path);
    std::vector<std::string> order = f.names;
    if (shuffled)
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    for (auto _ : state) {
        if (!readEach(state, rar, order))
            return;
    }
}

// A solid RAR5 archive at rest, or with its modification time an hour ahead
// (from a machine whose clock runs fast), which a source opened anew reads
// within the two seconds in which the status alone cannot tell versions apart.
const Fixture& solidFixture(size_t count, size_t bytes, bool future)
{
    static std::map<std::vector<size_t>, Fixture> made;
    Fixture& f = made[{count, bytes, future ? 1u : 0u}];
    if (f.path.empty()) {
        const std::vector<RarMember> members = numberedRarMembers(count, bytes);
        f.path = writeFile(scratch() / ("solid_" + std::to_string(count) + (future ? "_future" : "") + ".rar"),
                           buildRar5(members, true));
        if (future) {
            struct timespec times[2];
            clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec += 3600;
            times[1] = times[0];
            utimensat(AT_FDCWD, f.path.c_str(), times, 0);
        } else {
            backdate(f.path);
        }
        for (const RarMember& m : members)
            f.names.push_back(m.name);
    }
    return f;
}

// Every member once in shuffled order, each pass on a source opened anew.
void ourSolidReadRandom(benchmark::State& state, bool future)
{
    const Fixture& f = solidFixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)), future);
    std::vector<std::string> order = f.names;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    for (auto _ : state) {
        RarFileSystem rar(f.path);
        if (!readEach(state, rar, order))
            return;
    }
}

// A name the archive does not hold, against the full pass that finding
// out would take without the listing.
void ourMiss(benchmark::State& state, int format)
{
    const Fixture& f = fixture(format, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    RarFileSystem rar(f.path);
    if (!rar.isOk()) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(rar.getFile("dir/not-in-the-archive.bin"));
}

// A RAR5 archive of `count` 64-byte members whose names all fall on one
// slot of the name index under a fixed key: names a writer would choose if
// it knew the key. Under the process's own key they are ordinary names.
const Fixture& craftedFixture(size_t count)
{
    static std::map<size_t, Fixture> made;
    Fixture& f = made[count];
    if (f.path.empty()) {
        const NameHash hash(NameHashKey{42, 4242});
        size_t slots = 16;
        while (slots < count * 2)
            slots *= 2;
        std::vector<RarMember> members = numberedRarMembers(count, 64);
        size_t next = 0;
        for (uint64_t i = 0; next < count; ++i) {
            std::string name = "dir/member" + std::to_string(i) + ".bin";
            if ((hash(name) & (slots - 1)) == 5)
                members[next++].name = std::move(name);
        }
        f.path = writeFile(scratch() / ("crafted_" + std::to_string(count) + ".rar"), buildRar5(members));
        backdate(f.path);
        for (const RarMember& m : members)
            f.names.push_back(m.name);
    }
    return f;
}

void registerAll(bool smoke)
{
    std::vector<std::pair<long, long>> sizes = {{100, 1024}};
    if (!smoke)
        sizes.insert(sizes.end(), {{2000, 1024}, {20000, 256}, {100000, 64}, {64, 262144}});
    for (int format : {4, 5}) {
        const std::string group = "rar" + std::to_string(format) + "/";
        auto add = [&](const std::string& name, auto fn) {
            auto* b = benchmark::RegisterBenchmark((group + name).c_str(), fn);
            for (const auto& s : sizes)
                b->Args({s.first, s.second});
            b->Unit(benchmark::kMicrosecond);
        };
        add("miss/driftglow", [format](benchmark::State& s) { ourMiss(s, format); });
        add("miss/libarchive", [format](benchmark::State& s) { libarchiveList(s, format, false); });
        add("open_read_in_order/driftglow", [format](benchmark::State& s) { ourOpenAndReadAll(s, format, false); });
        add("open_read_in_order/libarchive", [format](benchmark::State& s) { libarchiveRead(s, format); });
        add("read_in_order/driftglow", [format](benchmark::State& s) { ourReadAll(s, format, false); });
        add("read_in_order/libarchive", [format](benchmark::State& s) { libarchiveRead(s, format); });
        add("read_random/driftglow", [format](benchmark::State& s) { ourReadAll(s, format, true); });
        add("read_random/libarchive", [format](benchmark::State& s) { libarchiveRead(s, format); });
        add("open/driftglow", [format](benchmark::State& s) { ourOpen(s, format); });
        add("open/libarchive", [format](benchmark::State& s) { libarchiveList(s, format, false); });
        add("open/libarchive_utf8", [format](benchmark::State& s) { libarchiveList(s, format, true); });
    }
    // Solid, read in random order within the two seconds after a change,
    // against the same at rest.
    for (bool future : {true, false})
        benchmark::RegisterBenchmark(future ? "rar5/solid_read_random_unsettled/driftglow"
                                            : "rar5/solid_read_random_unsettled/settled",
                                     [future](benchmark::State& s) { ourSolidReadRandom(s, future); })
            ->Args({smoke ? 100 : 500, 4096})
            ->Unit(benchmark::kMillisecond);
    // Names crafted to collide under a fixed key, against ordinary names of
    // the same count and sizes (reported as the peer): open and every lookup.
    for (long count : smoke ? std::vector<long>{100} : std::vector<long>{2000, 20000}) {
        benchmark::RegisterBenchmark("rar5/crafted_names/driftglow",
                                     [](benchmark::State& s) { ourOpenAndReadAll(s, 5, true); })
            ->Args({count, 64})
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("rar5/crafted_names/ordinary_names",
                                     [](benchmark::State& s) { ourOpenAndReadAll(s, 5, false); })
            ->Args({count, 64})
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* smoke = std::getenv("DRIFTGLOW_BENCH_SMOKE");
    registerAll(smoke && std::string(smoke) == "1");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
