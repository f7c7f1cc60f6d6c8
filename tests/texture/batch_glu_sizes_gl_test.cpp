// The batch loader with GLU's mipmaps on images whose height GLU rescales:
// GLU reads a pixel past each of them, on the calling thread, while the
// workers allocate and free blocks of the same sizes. Under ThreadSanitizer,
// whose allocator packs blocks tightly, blocks without room for that pixel
// ended on an unmapped page and the uploads died there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/texture_batch.h>
#include "tests/support/archive_writers.h"
#include "tests/support/encoders.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/image_fixtures.h"

using namespace driftglow;

namespace {

class BatchGluSizesGlTest : public GlTest {};

TEST_F(BatchGluSizesGlTest, RescaledImagesUploadWhole)
{
    TempDir dir;
    const struct {
        const char* name;
        int w, h;
        bool jpeg;  // 3 components; a 24-bit BMP goes to GL as 4
    } images[] = {{"a.bmp", 512, 384, false}, {"b.jpg", 512, 384, true}, {"c.bmp", 1024, 768, false},
                  {"d.jpg", 256, 96, true}};
    std::vector<std::string> paths;
    for (int round = 0; round < 4; ++round)
        for (const auto& image : images) {
            std::string bytes;
            if (image.jpeg) {
                bytes = encodeJpeg(testPattern(image.w, image.h, 3), false);
            } else {
                BmpFields f;
                f.width = image.w;
                f.height = image.h;
                f.pixels.assign(static_cast<size_t>(image.w) * image.h * 3, static_cast<char>(round * 40 + 7));
                bytes = bmpFile(f);
            }
            paths.push_back(writeFile(dir / (std::to_string(round) + image.name), bytes));
        }
    TextureBatchOptions options;
    options.threads = 4;
    options.bytesInFlight = size_t{4} << 20;
    const std::vector<unsigned> names = loadTextures(paths, options);
    ASSERT_EQ(names.size(), paths.size());
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(names[i], 0u) << paths[i];
        glBindTexture(GL_TEXTURE_2D, names[i]);
        const auto& image = images[i % 4];
        // GLU took the height to the nearest power of two; a core profile
        // has no GLU and keeps the image's own.
        const int h = glTestContextIsCore() ? image.h : image.h == 384 ? 512 : image.h == 768 ? 1024 : 128;
        EXPECT_EQ(texLevelSize(GL_TEXTURE_2D, 0), (std::vector<int>{image.w, h})) << paths[i];
        if (!image.jpeg) {
            std::vector<unsigned char> texel(static_cast<size_t>(image.w) * h * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texel.data());
            EXPECT_EQ(texel.back(), static_cast<unsigned char>(i / 4 * 40 + 7)) << paths[i];
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

}  // namespace
