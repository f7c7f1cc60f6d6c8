// What the thread tests of the sources share: threads started together,
// members of many sizes, and every thread reading every member.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/block_pool.h>

namespace source_threads {

using driftglow::DataBuffer;
namespace block_pool = driftglow::block_pool;

inline constexpr int threadCount = 8;
inline constexpr int rounds = 6;

// Starts every thread before any of them runs, so that they really overlap.
inline void onThreads(const std::function<void(int)>& work)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threadCount)
                std::this_thread::yield();
            work(t);
        });
    for (std::thread& th : threads)
        th.join();
}

// Bytes that differ for every member and every offset; the first half of
// each member repeats, so deflate really compresses it.
inline std::string memberBytes(size_t n, int seed)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = i < n / 2 ? static_cast<char>("level"[i % 5] + seed % 7) : static_cast<char>(x);
    }
    return s;
}

// Sizes on both sides of the block pool's smallest kept block.
inline const size_t threshold = block_pool::minCachedBlock;
inline const std::vector<size_t> sizes = {0, 1, 4096, threshold - 1, threshold, threshold + 1, 3 * threshold, 1 << 20};

struct Member {
    std::string name;
    std::string bytes;
};

inline std::vector<Member> members()
{
    std::vector<Member> out;
    for (size_t i = 0; i < sizes.size(); ++i)
        out.push_back({"level/member" + std::to_string(i) + ".bin", memberBytes(sizes[i], static_cast<int>(i))});
    return out;
}

inline std::string contentOf(const DataBuffer& b)
{
    if (b.getLength() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(b.getPtr(0)), static_cast<size_t>(b.getLength()));
}

// Every thread reads every member, each starting at another one (different
// members at once), and then all of them read member 0 together (the same
// member at once). Returns the number of reads that gave wrong bytes.
inline int readConcurrently(const std::function<std::unique_ptr<DataBuffer>(const std::string&)>& read,
                     const std::vector<Member>& expected)
{
    std::atomic<int> wrong{0};
    onThreads([&](int t) {
        for (int r = 0; r < rounds; ++r) {
            for (size_t k = 0; k < expected.size(); ++k) {
                const Member& m = expected[(k + static_cast<size_t>(t)) % expected.size()];
                const std::unique_ptr<DataBuffer> b = read(m.name);
                if (!b || !b->isOk() || contentOf(*b) != m.bytes)
                    wrong.fetch_add(1);
            }
            const std::unique_ptr<DataBuffer> same = read(expected.back().name);
            if (!same || contentOf(*same) != expected.back().bytes)
                wrong.fetch_add(1);
        }
    });
    return wrong.load();
}

}  // namespace source_threads
