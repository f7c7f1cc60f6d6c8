// A binding made before the first load (or resource lookup) wins over the
// built-in loader of the same extension. This binary must do nothing else.
#include <gtest/gtest.h>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_loader.h>
#include "tests/support/archive_writers.h"
#include "tests/support/image_fixtures.h"

using namespace driftglow;

namespace {

struct Marker : TextureLoader {
    int calls = 0;
    Texture* load(DataBuffer*) override
    {
        ++calls;
        return new Texture(7, 1, 3);
    }
};

TEST(LoaderPrecedenceTest, EarlyRegistrationWins)
{
    static Marker marker;
    ASSERT_TRUE(registerTextureLoader("Bmp", &marker));
    TempDir dir;
    BmpFields f;
    f.width = 1;
    f.height = 1;
    f.pixels = std::string(4, '\0');
    const std::string path = writeFile(dir / "x.bmp", bmpFile(f));
    std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), 7);
    EXPECT_EQ(marker.calls, 1);
}

}  // namespace
