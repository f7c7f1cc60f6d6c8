// Shared by the image benchmarks: the sizes to register (only the smallest
// under DRIFTGLOW_BENCH_SMOKE=1), a scratch folder whose files stay in the
// page cache, and the test images every binary measures.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

bool smoke();
// 256, 1024, 4096; only 256 in smoke mode.
std::vector<int> sides();

// A folder under /tmp made on first use and removed at exit.
const std::string& scratchDir();
// Writes bytes to scratchDir()/name and returns the path.
std::string writeScratch(const std::string& name, const std::string& bytes);
// The whole file, or empty.
std::string slurp(const std::string& path);

// The images, by case name; each made once per side and kept.
// bmp8 bmp24 bmp32 tga_raw24 tga_rle24 png_rgb png_rgba png_palette png_grey
// (8-bit PNGs as libpng writes them) jpeg_baseline jpeg_progressive dds_dxt1
// dds_dxt5 hdr_rle (a Radiance picture of RLE scanlines)
const std::vector<std::string>& caseNames();
struct CaseFile {
    std::string bytes;
    std::string path;      // the same bytes on disk, with the case's extension
    size_t outputBytes;    // decoded pixel bytes (the compressed chain for DDS)
};
const CaseFile& caseFile(const std::string& name, int side);

}  // namespace bench
