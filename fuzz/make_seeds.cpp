// Writes the fuzzers' seed inputs, made by the same writers the tests use:
//   make_fuzz_seeds DIR   ->  DIR/zip/*, DIR/rar/*
#include <filesystem>
#include <string>

#include "tests/support/archive_writers.h"
#include "tests/support/image_fixtures.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::filesystem::path root(argv[1]);
    std::filesystem::create_directories(root / "zip");
    std::filesystem::create_directories(root / "rar");
    std::filesystem::create_directories(root / "bmp");
    std::filesystem::create_directories(root / "tga");
    const auto put = [&](const std::string& sub, const std::string& name, const std::string& bytes) {
        writeFile((root / sub / name).string(), bytes);
    };
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "driftglow soft particles " + std::to_string(i) + "\n";
    put("zip", "mixed.zip", buildZip({{"a.txt", text}, {"Dir/B.bin", "stored", 0}, {"empty", ""}}).bytes);
    put("zip", "comment.zip", buildZip({{"x", "y"}}, std::string(100, 'c')).bytes);
    put("zip", "extra.zip", buildZip({{"n", "v", 0, "EXTRA", "comment"}}).bytes);
    put("zip", "badcrc.zip", buildZip({ZipMember("m", text).withCrc(1)}).bytes);
    const std::vector<RarMember> members = {{"a.txt", text}, {"b/c.bin", "stored bytes"}, {"empty", ""}};
    put("rar", "stored4.rar", buildRar4(members));
    put("rar", "stored5.rar", buildRar5(members));

    // Images: every depth and encoding the decoders read.
    std::string pixels;
    for (int i = 0; i < 16 * 9 * 4; ++i)
        pixels += static_cast<char>(i * 37);
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 256; ++i)
        palette.push_back(i * 0x010203);
    for (int bits : {1, 2, 4, 8, 24, 32}) {
        BmpFields f;
        f.width = 13;
        f.height = 9;
        f.bits = bits;
        f.pixels = pixels;
        if (bits <= 8)
            f.palette.assign(palette.begin(), palette.begin() + (1 << bits));
        put("bmp", "bits" + std::to_string(bits) + ".bmp", bmpFile(f));
    }
    BmpFields rle;
    rle.width = 8;
    rle.height = 4;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = palette;
    rle.pixels = std::string("\x03\x07\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x02\x01\x04\x09\x00\x01", 18);
    put("bmp", "rle8.bmp", bmpFile(rle));
    rle.compression = 2;
    rle.bits = 4;
    rle.palette.resize(16);
    put("bmp", "rle4.bmp", bmpFile(rle));
    for (int type : {1, 2, 3, 9, 10, 11})
        for (int depth : {8, 16, 24, 32}) {
            if ((type == 3 || type == 11) && depth > 16)
                continue;
            TgaFields f;
            f.type = type;
            f.width = 11;
            f.height = 7;
            f.depth = depth;
            f.descriptor = type == 10 ? 0x20 : 0;
            if (type == 1 || type == 9) {
                f.mapLength = 256;
                f.mapBits = 24;
                f.map = pixels.substr(0, 768);
            }
            f.pixels = type >= 9 ? std::string("\x85\x01\x02\x03\x04\x03\x09\x08\x07\x06\x05\x04\x03\x02\x01\x00\x09\x08\x07\x06", 20) : pixels;
            put("tga", "type" + std::to_string(type) + "-" + std::to_string(depth) + ".tga", tgaFile(f));
        }
    return 0;
}
