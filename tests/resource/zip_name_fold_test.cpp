#include <gtest/gtest.h>

#include <string>

#include <driftglow/resource/internal/zip_directory.h>

using namespace driftglow;

// Every byte at every position of a 16-byte block, of its last overlapping
// block, of the 8-byte halves and of the byte-by-byte tail folds as one byte
// alone does.
TEST(ZipNameFoldTest, BlocksFoldAsSingleBytes)
{
    for (size_t n : {1, 5, 7, 8, 12, 15, 16, 17, 31, 32, 40})
        for (int c = 0; c < 256; ++c)
            for (size_t at = 0; at < n; ++at) {
                std::string in(n, 'q');
                in[at] = static_cast<char>(c);
                std::string out(n + 1, '#');
                foldZipName(in.data(), n, out.data());
                ASSERT_EQ(out[at], foldZipName(static_cast<char>(c))) << n << " " << c << " " << at;
                ASSERT_EQ(out[n], '#');
                ASSERT_EQ(out.find_first_not_of('q'), out[at] == 'q' ? n : at) << n << " " << c << " " << at;
            }
}
