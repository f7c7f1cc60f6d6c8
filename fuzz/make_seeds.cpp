// Writes the fuzzers' seed inputs, made by the same writers the tests use:
//   make_fuzz_seeds DIR   ->  DIR/zip/*, DIR/rar/*
#include <filesystem>
#include <string>

#include "tests/support/archive_writers.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::filesystem::path root(argv[1]);
    std::filesystem::create_directories(root / "zip");
    std::filesystem::create_directories(root / "rar");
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
    return 0;
}
