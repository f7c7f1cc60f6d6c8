// The loader registry's first fill and every built-in loader on eight
// threads at once. A process of its own: the first load of the process is
// the one under test, so no load may come before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/level_images.h"

using namespace driftglow;

namespace {

constexpr int threadCount = 8;

size_t byteSize(const Texture& t)
{
    if (!t.isCompressed())
        return static_cast<size_t>(t.getWidth()) * static_cast<size_t>(t.getHeight()) *
               static_cast<size_t>(t.getNumComponents());
    size_t bytes = 0;
    for (int i = 0, w = t.getWidth(), h = t.getHeight(); i < t.getNumLevels(); ++i, w = std::max(1, w / 2),
             h = std::max(1, h / 2))
        bytes += CompressedTexture::levelSize(t.getFormat(), w, h);
    return bytes;
}

std::string bytesOf(const Texture& t)
{
    return std::string(reinterpret_cast<const char*>(t.getData()), byteSize(t));
}

TEST(LoaderThreadsTest, FirstLoadsOnEightThreadsBindEveryLoaderAndDecodeAlike)
{
    TempDir dir;
    mkdir((dir / "level").c_str(), 0755);
    std::vector<LevelImage> images = levelImages(10, {64, 130, 257});
    // The second JPEG extension has a loader of its own.
    images.push_back({"level/copy.jpeg", images[3].bytes});
    std::vector<std::string> paths;
    for (const LevelImage& image : images)
        paths.push_back(writeFile(dir / image.name, image.bytes));

    // Every thread starts at once, each at another file, so that the first
    // calls of the process race for the registry.
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> decoded(threadCount, std::vector<std::string>(paths.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threadCount)
                std::this_thread::yield();
            for (int round = 0; round < 3; ++round)
                for (size_t k = 0; k < paths.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % paths.size();
                    const std::unique_ptr<Texture> texture(loadTextureImage(paths[i].c_str()));
                    decoded[static_cast<size_t>(t)][i] = texture ? bytesOf(*texture) : std::string("failed");
                }
        });
    for (std::thread& th : threads)
        th.join();

    for (size_t i = 0; i < paths.size(); ++i) {
        const std::unique_ptr<Texture> alone(loadTextureImage(paths[i].c_str()));
        ASSERT_TRUE(alone) << paths[i];
        for (int t = 0; t < threadCount; ++t)
            EXPECT_TRUE(decoded[static_cast<size_t>(t)][i] == bytesOf(*alone))
                << paths[i] << " on thread " << t << " differs from its load on one thread";
    }
}

}  // namespace
