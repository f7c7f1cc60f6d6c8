// Things that are not regular files, made at a given path: a program handed
// one of them must neither block in open() nor read for ever.
#pragma once

#include <string>
#include <vector>

enum class SpecialFile { Fifo, NullDevice, ZeroDevice, Socket, Directory };

struct SpecialFileCase {
    const char* name;
    SpecialFile kind;
};

// Every kind above, named for the test output.
const std::vector<SpecialFileCase>& specialFileCases();

// Creates it at path (devices as a symbolic link to /dev/null or /dev/zero,
// so that it can carry any name and extension). Returns path.
std::string makeSpecialFile(SpecialFile kind, const std::string& path);
