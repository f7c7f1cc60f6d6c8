// Lists the input as a RAR archive and extracts every member listed: once
// each through the one-shot calls, then through one open archive in archive
// order and backwards, which must agree with them byte for byte.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include <driftglow/resource/rar_extract.h>

using namespace driftglow;

namespace {

// The whole block is ours to touch; null means the member gave nothing.
std::string take(int ok, unsigned char* block, unsigned long length)
{
    if (!ok) {
        if (block || length)
            __builtin_trap();
        return std::string("\0refused", 8);
    }
    if (length > 0)
        block[length - 1] ^= 1;
    std::string bytes(reinterpret_cast<char*>(block), length);
    std::free(block);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputFile file(data, size);
    RarEntryRecord* list = nullptr;
    const int count = rarListEntries(file.path().c_str(), &list);
    std::vector<std::string> names, oneShot;
    for (RarEntryRecord* r = list; r; r = r->next) {
        unsigned char* block = nullptr;
        unsigned long length = 0;
        const int ok = rarExtractEntry(&block, &length, r->name, file.path().c_str(), "");
        names.push_back(r->name);
        oneShot.push_back(take(ok, block, length));
    }
    rarFreeEntryList(list);
    if (static_cast<int>(names.size()) != count)
        __builtin_trap();

    const auto rar = RarArchive::open(file.path());
    if (!rar != (count == 0) || (rar && rar->members().size() != names.size()))
        __builtin_trap();
    for (size_t pass = 0; rar && pass < 2; ++pass) {
        for (size_t k = 0; k < names.size(); ++k) {
            const size_t i = pass == 0 ? k : names.size() - 1 - k;
            const long index = rar->find(names[i]);
            if (index < 0 || static_cast<size_t>(index) > i)
                __builtin_trap();
            unsigned char* block = nullptr;
            unsigned long length = 0;
            const int ok = rar->extract(static_cast<size_t>(index), &block, &length) ? 1 : 0;
            if (take(ok, block, length) != oneShot[static_cast<size_t>(index)])
                __builtin_trap();
        }
    }
    return 0;
}
