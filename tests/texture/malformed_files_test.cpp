// Every file in tests/data/malformed must be refused cleanly by the decoder
// its extension picks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

namespace {

TEST(MalformedFilesTest, EachIsRefused)
{
    const std::filesystem::path folder = DRIFTGLOW_MALFORMED_DIR;
    std::map<std::string, int> perFormat;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md")
            continue;
        testing::internal::CaptureStderr();
        std::unique_ptr<Texture> t(loadTextureImage(entry.path().c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr) << entry.path();
        // The refusal, after what libpng says of the damage.
        const std::string refusal = "No loader for " + entry.path().string() + " !!!\n";
        ASSERT_GE(err.size(), refusal.size()) << err;
        EXPECT_EQ(err.substr(err.size() - refusal.size()), refusal);
        std::istringstream before(err.substr(0, err.size() - refusal.size()));
        for (std::string line; std::getline(before, line);)
            EXPECT_EQ(line.rfind("libpng ", 0), 0u) << line;
        ++perFormat[entry.path().extension().string()];
    }
    // Each format's files are there, as many as were put in (more may
    // come): one lost to an ignore rule shows here, not as a smaller count
    // that the other formats make up for.
    const std::map<std::string, int> atLeast = {{".bmp", 14}, {".tga", 10}, {".dds", 4},
                                                {".cube", 1}, {".jpg", 2},  {".png", 1}};
    for (const auto& [extension, count] : atLeast)
        EXPECT_GE(perFormat[extension], count) << extension;
    EXPECT_TRUE(std::filesystem::exists(folder / "png-pcal-claims-1.3gb.png"));
}

}  // namespace
