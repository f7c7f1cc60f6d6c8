// What a loader's loadForUpload gives for a file against its load: with
// `padded`, load's R, G, B pixels each followed by 255 (4 components);
// otherwise the same format and bytes. Reports through gtest's EXPECTs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_loader.h>
#include "tests/support/image_fixtures.h"

inline void expectUploadLayoutMatchesLoad(driftglow::TextureLoader& loader, const std::string& file, bool padded)
{
    auto first = bufferOf(file);
    auto second = bufferOf(file);
    std::unique_ptr<Texture> rgb(loader.load(first.get()));
    std::unique_ptr<Texture> ours(loader.loadForUpload(second.get()));
    ASSERT_NE(rgb, nullptr);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(rgb->getFormat(), rgb->getNumComponents() == 4 ? GL_RGBA : GL_RGB);
    const auto bytesOf = [](const Texture& t) {
        return std::vector<int>(t.getData(),
                                t.getData() + static_cast<size_t>(t.getWidth()) * t.getHeight() * t.getNumComponents());
    };
    if (padded) {
        EXPECT_EQ(rgb->getNumComponents(), 3);
        EXPECT_EQ(ours->getNumComponents(), 4);
        std::vector<int> expected;
        const unsigned char* p = rgb->getData();
        for (int i = 0; i < rgb->getWidth() * rgb->getHeight(); ++i, p += 3)
            expected.insert(expected.end(), {p[0], p[1], p[2], 255});
        EXPECT_EQ(bytesOf(*ours), expected);
    } else {
        EXPECT_EQ(ours->getFormat(), rgb->getFormat());
        EXPECT_EQ(bytesOf(*ours), bytesOf(*rgb));
    }
}
