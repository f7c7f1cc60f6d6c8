// Every file in tests/data/malformed must be refused cleanly by the decoder
// its extension picks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "texture/loader_registry.h"
#include "texture/texture.h"

namespace {

TEST(MalformedFilesTest, EachIsRefused)
{
    const std::filesystem::path folder = DRIFTGLOW_MALFORMED_DIR;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md")
            continue;
        testing::internal::CaptureStderr();
        std::unique_ptr<Texture> t(loadTextureImage(entry.path().c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr) << entry.path();
        EXPECT_EQ(err, "No loader for " + entry.path().string() + " !!!\n");
        ++count;
    }
    EXPECT_GE(count, 20);
}

}  // namespace
