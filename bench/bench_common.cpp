/*
 * Makes the benchmarks' input images and keeps them until the process ends. A request enters
 * through caseFile, which looks in a map keyed by name and side and calls make on a miss. make
 * fills in pixel data, encodes it in the format the name selects, records the decoded size and
 * stores the file through writeScratch, which creates the temporary folder on first use. The map
 * has no lock, so requests must come from one thread at a time.
 */
#include "bench/bench_common.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/dds_writer.h"
#include "tests/support/hdr_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"

namespace bench {

bool smoke()
{
    // Only the exact value 1 turns smoke mode on; unset, 0 or true leave it off.
    const char* v = std::getenv("DRIFTGLOW_BENCH_SMOKE");
    return v && std::strcmp(v, "1") == 0;
}

std::vector<int> sides()
{
    if (smoke())
        return {256};
    return {256, 1024, 4096};
}

namespace {

struct Scratch {
    std::string dir;
    Scratch()
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array. If it fails, dir
        // stays empty and the destructor removes nothing.
        char name[] = "/tmp/driftglow-bench-XXXXXX";
        if (mkdtemp(name))
            dir = name;
    }
    ~Scratch()
    {
        if (!dir.empty()) {
            // With an error_code, a file system failure does not throw; an exception leaving a
            // destructor would end the program.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};

// Smooth gradients with some noise, so RLE finds runs of a few pixels
// rather than whole rows, as in a photo.
std::string noisyPattern(int side, int components, int runLength)
{
    std::string p(static_cast<size_t>(side) * side * components, '\0');
    unsigned seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; x += runLength) {
            // One noise value serves a whole run, and x stays at the run's start, so its pixels
            // are identical: with runLength 4, pixels 8 to 11 all use 8 / 4 = 2.
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15);
            for (int k = 0; k < runLength && x + k < side; ++k)
                for (int c = 0; c < components; ++c)
                    p[(static_cast<size_t>(y) * side + x + k) * components + c] =
                        static_cast<char>((x / 4 + y / 3 + c * 60 + noise) & 0xFF);
        }
    return p;
}

std::string rle24(const std::string& raw)
{
    std::string out;
    const size_t n = raw.size() / 3;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && raw.compare(i * 3, 3, raw, (i + run) * 3, 3) == 0)
            ++run;
        // A run packet is a count byte with the high bit set, then one pixel: four equal pixels
        // give 0x83 and three bytes. Seven bits hold the count minus one, hence the limit of 128.
        if (run > 1) {
            out += static_cast<char>(0x80 | (run - 1));
            out += raw.substr(i * 3, 3);
            i += run;
            continue;
        }
        // Literals extend while neighbours differ, so the first pixel of a following run is taken
        // too: A B C C C gives a literal of A B C, then a run of two.
        size_t lit = 1;
        while (i + lit < n && lit < 128 && raw.compare((i + lit - 1) * 3, 3, raw, (i + lit) * 3, 3) != 0)
            ++lit;
        out += static_cast<char>(lit - 1);
        out += raw.substr(i * 3, lit * 3);
        i += lit;
    }
    return out;
}

std::string dds(int side, bool dxt1, size_t& chain)
{
    DdsFields f;
    f.width = f.height = static_cast<uint32_t>(side);
    int levels = 1;
    for (int s = side; s > 1; s /= 2)
        ++levels;
    f.flags |= 0x20000;
    f.mipCount = static_cast<uint32_t>(levels);
    f.formatFlags = 0x4;
    f.fourCC = dxt1 ? "DXT1" : "DXT5";
    f.caps1 = 0x1000 | 0x400000 | 0x8;
    // Blocks cover 4x4 pixels, so sizes round up and the 2x2 and 1x1 levels still take one block
    // each. Side 256 as DXT1 has 9 levels and 5463 blocks, 43704 bytes.
    chain = 0;
    for (int i = 0; i < levels; ++i) {
        const size_t s = static_cast<size_t>(std::max(1, side >> i));
        chain += ((s + 3) / 4) * ((s + 3) / 4) * (dxt1 ? 8 : 16);
    }
    f.data = countingBytes(chain, 1);
    return ddsFile(f);
}

CaseFile make(const std::string& name, int side)
{
    CaseFile c;
    const size_t pixels = static_cast<size_t>(side) * static_cast<size_t>(side);
    std::string ext;
    if (name == "bmp8" || name == "bmp24" || name == "bmp32") {
        BmpFields f;
        f.width = f.height = side;
        f.bits = name == "bmp8" ? 8 : name == "bmp24" ? 24 : 32;
        if (f.bits == 8) {
            // The mask drops the carry out of 24 bits: entry 255 is 0x010100FD before it and
            // 0x0100FD after.
            for (uint32_t i = 0; i < 256; ++i)
                f.palette.push_back((i * 0x010203u) & 0xFFFFFF);
            f.pixels = noisyPattern(side, 1, 1);
        } else {
            f.pixels = noisyPattern(side, f.bits / 8, 1);
        }
        c.bytes = bmpFile(f);
        // Palette images count as three bytes a pixel, since they decode to colours and not to
        // indices.
        c.outputBytes = pixels * (f.bits == 32 ? 4 : 3);
        ext = "bmp";
    } else if (name == "tga_raw24" || name == "tga_rle24") {
        TgaFields f;
        f.width = f.height = side;
        f.depth = 24;
        const bool rle = name == "tga_rle24";
        f.type = rle ? 10 : 2;
        // The RLE case repeats pixels in fours to give the packets runs; the raw case has new
        // noise at each pixel.
        f.pixels = rle ? rle24(noisyPattern(side, 3, 4)) : noisyPattern(side, 3, 1);
        c.bytes = tgaFile(f);
        c.outputBytes = pixels * 3;
        ext = "tga";
    } else if (name.rfind("png_", 0) == 0) {
        const int type = name == "png_rgba"      ? PNG_COLOR_TYPE_RGBA
                         : name == "png_palette" ? PNG_COLOR_TYPE_PALETTE
                         : name == "png_grey"    ? PNG_COLOR_TYPE_GRAY
                                                 : PNG_COLOR_TYPE_RGB;
        c.bytes = encodePng(patternPng(side, side, type, 8));
        c.outputBytes = pixels * (type == PNG_COLOR_TYPE_RGBA ? 4 : type == PNG_COLOR_TYPE_GRAY ? 1 : 3);
        ext = "png";
    } else if (name == "jpeg_baseline" || name == "jpeg_progressive") {
        c.bytes = encodeJpeg(testPattern(side, side, 3), name == "jpeg_progressive", 90);
        c.outputBytes = pixels * 3;
        ext = "jpg";
    } else if (name == "hdr_rle") {
        // A sky-like picture: smooth, with bright spots, as RLE scanlines.
        HdrFields f;
        f.width = f.height = side;
        const std::string noise = noisyPattern(side, 3, 8);
        f.pixels.reserve(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            // Every 997th pixel has its red scaled by 50. The casts below keep bytes above 127
            // from turning negative where char is signed.
            const float spot = (i % 997 == 0) ? 50.0f : 1.0f;
            f.pixels += rgbe(spot * static_cast<unsigned char>(noise[3 * i]) / 64.0f,
                             static_cast<unsigned char>(noise[3 * i + 1]) / 128.0f,
                             static_cast<unsigned char>(noise[3 * i + 2]) / 255.0f + 0.5f);
        }
        c.bytes = hdrFile(f);
        c.outputBytes = pixels * 3 * sizeof(float);
        ext = "hdr";
    } else {
        // Any name not matched above ends here, and dds sets outputBytes through its reference
        // parameter.
        c.bytes = dds(side, name == "dds_dxt1", c.outputBytes);
        ext = "dds";
    }
    c.path = writeScratch(name + "_" + std::to_string(side) + "." + ext, c.bytes);
    return c;
}

}  // namespace

const std::string& scratchDir()
{
    static Scratch scratch;
    return scratch.dir;
}

std::string writeScratch(const std::string& name, const std::string& bytes)
{
    const std::string path = scratchDir() + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::vector<std::string>& caseNames()
{
    // A name added here needs its own branch in make.
    static const std::vector<std::string> names = {
        "bmp8",     "bmp24",         "bmp32",         "tga_raw24",        "tga_rle24", "png_rgb",
        "png_rgba", "png_palette",   "png_grey",      "jpeg_baseline",    "jpeg_progressive", "dds_dxt1",
        "dds_dxt5", "hdr_rle"};
    return names;
}

const CaseFile& caseFile(const std::string& name, int side)
{
    static std::map<std::pair<std::string, int>, CaseFile> made;
    const auto key = std::make_pair(name, side);
    auto it = made.find(key);
    // Map nodes do not move on insertion, so references handed out earlier stay valid.
    if (it == made.end())
        it = made.emplace(key, make(name, side)).first;
    return it->second;
}

}  // namespace bench
