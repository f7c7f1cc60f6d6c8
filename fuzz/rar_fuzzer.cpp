// Lists the input as a RAR archive and extracts every member listed.
#include <cstdlib>

#include "fuzz/fuzz_input_file.h"
#include "resource/rar_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputFile file(data, size);
    RarEntryRecord* list = nullptr;
    const int count = rarListEntries(file.path().c_str(), &list);
    int seen = 0;
    for (RarEntryRecord* r = list; r; r = r->next, ++seen) {
        unsigned char* block = nullptr;
        unsigned long length = 0;
        if (rarExtractEntry(&block, &length, r->name, file.path().c_str(), "")) {
            if (length > 0)
                block[length - 1] ^= 1;  // the whole block is ours to touch
            std::free(block);
        } else if (block || length) {
            __builtin_trap();
        }
    }
    if (seen != count)
        __builtin_trap();
    rarFreeEntryList(list);
    return 0;
}
